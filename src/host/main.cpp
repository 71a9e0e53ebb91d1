// Process entry: socket library, command line, then host or sniffer mode.
#include <string>
#include <vector>

#include "host/clock.h"
#include "host/host_loop.h"
#include "host/host_state.h"
#include "host/options.h"
#include "platform/console.h"
#include "platform/net.h"
#include "proxy/proxy.h"

int main(int argc, char** argv) {
    net::startup();
    console::prepare();
    std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);
    CommandLine cl = parse_command_line(args);
    if (cl.exit_now) return cl.status;
    if (!options().proxy_host.empty()) return run_proxy();
    SteadyClock clock;
    HostState host(clock.now_ns());
    return run_host(host, clock);
}
