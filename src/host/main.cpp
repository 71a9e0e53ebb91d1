// Process entry: socket library, command line, then host or sniffer mode. The
// only place that owns the settings, the logger and the console's reader.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "console/interpreter.h"
#include "host/clock.h"
#include "host/event_file.h"
#include "host/host_loop.h"
#include "host/host_state.h"
#include "host/options.h"
#include "platform/command_queue.h"
#include "platform/console.h"
#include "platform/log.h"
#include "platform/net.h"
#include "proxy/proxy.h"

int main(int argc, char** argv) {
    net::startup();
    console::prepare();
    std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);
    Options options;
    RaceSettings settings;
    CommandLine cl = parse_command_line(args, options, settings);
    if (cl.exit_now) return cl.status;
    Logger log;
    log.verbosity = options.verbosity;
    log.file = options.log_file;
    if (!options.proxy_host.empty()) return run_proxy(options, log);

    SteadyClock clock;
    HostState host(options, settings, log, clock.now_ns());
    host.run_command = [](RaceControl& race, const std::string& line) { execute_command(race, line); };
    host.autogo = cl.switches.autogo;
    host.autogreen = cl.switches.autogreen;
    host.autoflags = cl.switches.autoflags;
    host.finishmsg = cl.switches.finishmsg;
    std::FILE* events_file = nullptr;
    if (!options.events_path.empty()) {
        events_file = std::fopen(options.events_path.c_str(), "a");
        if (events_file == nullptr) {
            log.print(0, "cannot open events file '%s': %s", options.events_path.c_str(), std::strerror(errno));
            return 1;
        }
        host.events.subscribe(EventFile(events_file));
    }
    // The reader holds the queue as long as it runs: it may still be waiting
    // for a line when the loop has returned and the program ends.
    std::thread([queue = host.commands] { read_lines(console::input(), *queue); }).detach();
    const int status = run_host(host, clock);
    if (events_file != nullptr) std::fclose(events_file);
    return status;
}
