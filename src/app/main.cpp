// Process entry: socket library, command line, then host or sniffer mode. The
// only place that owns the settings, the logger and the console's reader.
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "app/ban_file.h"
#include "app/championship_report.h"
#include "app/loop_figures.h"
#include "app/meeting_hookup.h"
#include "app/options.h"
#include "app/replay_export.h"
#include "commands/interpreter.h"
#include "host/clock.h"
#include "host/event_file.h"
#include "host/host_loop.h"
#include "host/host_state.h"
#include "host/replay_files.h"
#include "host/results_files.h"
#include "platform/command_queue.h"
#include "platform/console.h"
#include "platform/descriptor_limit.h"
#include "platform/log.h"
#include "platform/net.h"
#include "platform/service_notify.h"
#include "platform/stop_signal.h"
#include "platform/whole_write.h"
#include "proxy/proxy.h"
#include "web/admin_auth.h"
#include "web/join_kit.h"
#include "web/live_timing.h"
#include "web/web_server.h"

namespace {

// With the web server the idle loop still runs this often, so that /livez
// sees it alive (the server's own thread wakes ten times as often).
constexpr std::int64_t web_idle_wake_ns = 1000000000;
// The join kit's facts from the options: the address players dial (or a
// placeholder), the game's port and the telnet mode.
JoinKitInput join_kit_input(const Options& options, const std::string& address) {
    const JoinLinkMode mode = options.telnet_dosbox ? JoinLinkMode::DosboxTelnet
                              : options.telnet      ? JoinLinkMode::Telnet
                                                    : JoinLinkMode::Plain;
    return {address, options.port, mode};
}

// Descriptors the host needs besides the web server's connections: the cars,
// the listening sockets, the loop's poller and wake-up, log, event and
// results files.
constexpr std::int64_t descriptors_besides_web = 64;

// Every live viewer holds a descriptor: the soft limit is raised for them
// when it is too low, and the viewers are fewer when even the hard limit is.
std::size_t viewers_within_descriptor_limit(Logger& log, const Options& options, std::size_t other_connections) {
    const auto viewers = static_cast<std::int64_t>(options.max_viewers);
    const std::int64_t besides =
        static_cast<std::int64_t>(other_connections) + options.max_cars + descriptors_besides_web;
    const DescriptorLimit limit = raise_descriptor_limit(viewers + besides);
    if (limit.now < 0) return options.max_viewers;
    if (limit.now != limit.before)
        log.print(1, "open files limit raised from %lld to %lld for %lld live viewers",
                  static_cast<long long>(limit.before), static_cast<long long>(limit.now),
                  static_cast<long long>(viewers));
    if (limit.now >= viewers + besides) return options.max_viewers;
    const std::int64_t room = std::max<std::int64_t>(1, limit.now - besides);
    log.print(0, "web: the open files limit (%lld) leaves room for %lld live viewers, not %lld (--max-viewers)",
              static_cast<long long>(limit.now), static_cast<long long>(room), static_cast<long long>(viewers));
    return static_cast<std::size_t>(room);
}

// --http: the page, the admin API and the token. False (reason logged) when
// it cannot start.
bool start_web(HostState& host, Logger& log, const Options& options, WebServer& web, LiveTiming& live,
               RaceEventCounts& counts, const Clock& clock, std::shared_ptr<const ResultsArchive> archive,
               const ChampionshipSettings& championship) {
    const std::string default_path =
        (std::filesystem::current_path() / ("ovalhub-admin-" + std::to_string(options.http_port) + ".token")).string();
    const AdminToken token =
        options.admin_token_file.empty() ? make_admin_token(default_path) : load_admin_token(options.admin_token_file);
    if (!token.error.empty()) {
        log.line(0, token.error);
        return false;
    }
    if (!token.warning.empty()) log.line(0, token.warning);
    WebServerConfig config;
    config.address = options.http_address;
    config.port = options.http_port;
    config.token = token.token;
    config.commands = host.commands;
    config.command_list = command_list();
    config.archive = std::move(archive);
    config.championship = std::make_shared<const ChampionshipSettings>(championship);
    config.join = join_kit_input(options, options.public_address);
    config.max_viewers = viewers_within_descriptor_limit(log, options, config.max_connections);
    if (const std::string error = web.start(std::move(config)); !error.empty()) {
        log.line(0, error);
        return false;
    }
    host.race.events.subscribe([&live](const Event& e) { live.on_event(e); });
    host.race.events.subscribe([&counts](const Event& e) { counts.on_event(e); });
    wake_idle_loop_every(host, web_idle_wake_ns);
    host.after_tick = [&live, &web, &host, &counts, &clock] {
        if (auto snapshot = live.build()) web.publish(std::move(snapshot));
        web.publish_figures(loop_figures(host, counts, clock.now_ns()));
    };
    host.each_pass = [&web, &log] {
        for (const std::string& line : web.take_notices()) log.line(0, line);
    };
    const std::string address =
        options.http_address.find(':') != std::string::npos ? "[" + options.http_address + "]" : options.http_address;
    const std::string url = "http://" + address + ":" + std::to_string(web.port());
    host.banner_notes.push_back("live timing on " + url + "/ - admin on " + url + "/admin");
    host.banner_notes.push_back(token.written ? "admin token written to " + token.path + " (readable by its owner only)"
                                              : "admin token read from " + token.path);
    return true;
}

}  // namespace

namespace {

// The command line as typed, for the stamped log's first line.
std::string command_line_text(int argc, char** argv) {
    std::string text;
    for (int i = 0; i < argc; ++i) {
        const std::string arg = argv[i];
        if (i > 0) text += ' ';
        text += arg.find_first_of(" \t\"") == std::string::npos ? arg : "\"" + arg + "\"";
    }
    return text;
}

}  // namespace

namespace {

void apply_switches(RaceControl& race, const StartSwitches& switches) {
    race.autogo = switches.autogo;
    race.autogreen = switches.autogreen;
    race.autoflags = switches.autoflags;
    race.finishmsg = switches.finishmsg;
}

// --events FILE: every event appended to it as a line. False (reason logged)
// when it cannot be opened.
bool open_events_file(HostState& host, Logger& log, const std::string& path, std::FILE*& file) {
    file = std::fopen(path.c_str(), "a");
    if (file == nullptr) {
        log.print(0, "cannot open events file '%s': %s", path.c_str(), std::strerror(errno));
        return false;
    }
    host.race.events.subscribe(EventFile(file, &log, path));
    return true;
}

// The stewards' decisions in the results folder: the session's files are
// written again (the first time, each is kept as it was beside it), and the
// archive lists the session as it now stands.
void keep_penalties_in(HostState& host, Logger& log, const std::shared_ptr<ResultsArchive>& archive,
                       const std::filesystem::path& dir) {
    host.race.events.subscribe([&log, archive, dir](const Event& e) {
        std::shared_ptr<const SessionResult> decided;
        if (const auto* given = std::get_if<event::PenaltyApplied>(&e.data)) decided = given->result;
        if (const auto* cleared = std::get_if<event::PenaltyCleared>(&e.data)) decided = cleared->result;
        if (!decided) return;
        const SessionResult& s = *decided;
        std::string stem = archive->id_of_this_run(s.number);
        if (stem.empty()) stem = results_file_stem(s);
        std::string error;
        if (rewrite_results(dir, stem, s, error)) {
            log.print(1, "results of session %d written again to %s", s.number,
                      (dir / (stem + ".json")).string().c_str());
            archive->add(stem, local_iso_time(s.start_ms, false), s);
        } else
            log.print(0, "results of session %d not written again: %s", s.number, error.c_str());
    });
}

// Session n of this run from its results file, for the stewards' commands
// once memory no longer keeps it.
std::function<std::optional<StoredSession>(std::int32_t, std::string&)> stored_sessions(
    std::shared_ptr<const ResultsArchive> archive, std::filesystem::path dir) {
    return [archive = std::move(archive), dir = std::move(dir)](std::int32_t n, std::string& error) {
        const std::string id = archive->id_of_this_run(n);
        if (id.empty()) {
            error = "its results were not written to the results folder";
            return std::optional<StoredSession>();
        }
        return read_stored_session(dir / (id + ".json"), error);
    };
}

// --results DIR: each ended session's results written there, each session's
// replay recorded there as it runs, and the folder read as the live page's
// archive, which each written session joins. False (reason logged) when the
// folder cannot be made.
bool write_results_into(HostState& host, Logger& log, const std::string& folder,
                        std::shared_ptr<ResultsArchive>& archive, std::unique_ptr<ReplayRecorder>& replays) {
    std::error_code ec;
    std::filesystem::create_directories(folder, ec);
    if (ec || !std::filesystem::is_directory(folder)) {
        log.print(0, "cannot use results folder '%s': %s", folder.c_str(), ec ? ec.message().c_str() : "not a folder");
        return false;
    }
    archive = std::make_shared<ResultsArchive>(folder);
    for (const std::string& line : archive->scan()) log.line(0, line);
    // Before the results: a session's replay is whole when the archive lists it.
    replays = std::make_unique<ReplayRecorder>(folder, &log);
    replays->attach(host.race.events);
    host.race.events.subscribe([&log, archive, dir = std::filesystem::path(folder)](const Event& e) {
        const auto* closed = std::get_if<event::SessionClosed>(&e.data);
        if (closed == nullptr || !closed->result) return;
        const SessionResult& s = *closed->result;
        std::string error;
        if (write_results(dir, s, error)) {
            log.print(1, "results of session %d written to %s", s.number,
                      (dir / (results_file_stem(s) + ".json")).string().c_str());
            archive->add(results_file_stem(s), local_iso_time(s.start_ms, false), s);
        } else
            log.print(0, "results of session %d not written: %s", s.number, error.c_str());
    });
    keep_penalties_in(host, log, archive, folder);
    return true;
}

// The console's lines into the loop's queue. The reader holds the queue as
// long as it runs: it may still be waiting for a line when the loop has
// returned and the program ends.
void start_console_reader(std::shared_ptr<CommandQueue> queue) {
    std::thread([queue = std::move(queue)] {
        read_lines(console::input(), *queue);
        queue->close();
    }).detach();
}

// Host mode: the race, its outputs and the web page, the loop until quit, and
// the open session's results made final.
int run_host_mode(const Options& options, RaceSettings& settings, const CommandLine& cl, Logger& log) {
    SteadyClock clock;
    const HostOptions host_options = to_host_options(options);
    HostState host(host_options, settings, log, clock.now_ns());
    CommandHooks hooks;
    host.run_command = [&log, &hooks](RaceControl& race, const std::string& line) {
        return execute_command(race, log, line, hooks);
    };
    apply_switches(host.race, cl.switches);
    if (!keep_bans_in(host.race.bans, options.bans_path.empty() ? default_bans_file : options.bans_path, log)) return 1;
    std::FILE* events_file = nullptr;
    if (!options.events_path.empty() && !open_events_file(host, log, options.events_path, events_file)) return 1;
    std::shared_ptr<ResultsArchive> archive;
    std::unique_ptr<ReplayRecorder> replays;
    if (!options.results_dir.empty() && !write_results_into(host, log, options.results_dir, archive, replays)) return 1;
    // [meeting]: the program runs the meeting through the operator's commands.
    std::optional<MeetingProgram> meeting;
    if (cl.meeting.enabled) {
        meeting.emplace(cl.meeting);
        attach_meeting(host, *meeting, clock);
        hooks = meeting_hooks(host, *meeting, clock);
    }
    if (archive) hooks.stored_session = stored_sessions(archive, options.results_dir);
    stop_signal::install();
    host.stop_signal = &stop_signal::requested();
    stop_signal::set_wake(&host.commands->wake());
    // Run by systemd as a Type=notify service: told when the host listens,
    // pinged by the loop, which then also wakes when idle to ping in time
    // (at a quarter of the watchdog's time-out: a ping is due at half).
    ServiceNotifier service = ServiceNotifier::from_environment();
    if (service.active()) {
        host.service = &service;
        wake_idle_loop_every(host, service.ping_interval_ns() / 2);
    }
    WebServer web;
    LiveTiming live(host.race);
    RaceEventCounts counts;
    if (options.http_port != 0 && !start_web(host, log, options, web, live, counts, clock, archive, cl.championship)) {
        if (events_file != nullptr) std::fclose(events_file);
        return 1;
    }
    if (meeting && options.http_port != 0) show_meeting_live(host, *meeting, clock, live);
    start_console_reader(host.commands);
    const int status = run_host(host, clock);
    web.stop();  // after the loop: an admin quit has its answer by now
    if (status == 0) {
        // quit, Ctrl+C or SIGTERM: the open session's results are final.
        host.race.wall_ms = clock.wall_ms();
        host.race.close_session();
        if (options.timestamps) log.print(0, "ovalhub stopped");
    }
    if (events_file != nullptr) std::fclose(events_file);
    if (options.log_file != nullptr) std::fclose(options.log_file);
    stop_signal::set_wake(nullptr);
    stop_signal::cleanup_done();
    return status;
}

// Sniffer mode, stopped as the host is: the console's quit, Ctrl+C or
// SIGTERM end it with status 0 once the session in progress is closed.
int run_sniffer_mode(const Options& options, Logger& log) {
    stop_signal::install();
    auto queue = std::make_shared<CommandQueue>();
    stop_signal::set_wake(&queue->wake());
    start_console_reader(queue);
    ProxyConfig config;
    config.listen_port = options.port;
    config.listen_address = options.listen_address;
    config.upstream_host = options.proxy_host;
    config.upstream_port = options.proxy_port;
    config.telnet = options.telnet;
    config.telnet_dosbox = options.telnet_dosbox;
    config.pcap_path = options.pcap_path;
    config.pcap_max_bytes = options.pcap_max_mib * 1024 * 1024;
    config.wake = queue->wake().socket();
    // Asked again and again: once quit was typed, the answer stays yes. The
    // signal's flag is read after the lines are taken: taking them clears the
    // wake signal, and a handler that ran just before may have had its byte
    // read there, so a flag read first would send the sniffer back to a wait
    // that nothing ends.
    config.stop = [queue, &log, quit = std::make_shared<bool>(false)] {
        if (*quit) return true;
        for (const QueuedCommand& c : queue->take_all()) {
            const std::size_t begin = c.line.find_first_not_of(" \t\r");
            if (begin == std::string::npos) continue;
            const std::size_t end = c.line.find_last_not_of(" \t\r");
            if (c.line.substr(begin, end - begin + 1) == "quit") {
                *quit = true;
                return true;
            }
            log.print(0, "sniffer mode takes one command: quit");
        }
        return stop_signal::requested().load();
    };
    const int status = run_proxy(config, log);
    stop_signal::set_wake(nullptr);
    stop_signal::cleanup_done();
    return status;
}

}  // namespace

int main(int argc, char** argv) {
    net::startup();
    // A file grown past the size limit (ulimit -f) is a failed write, counted
    // and told like a full disk, not the end of the meeting.
    ignore_file_size_signal();
    console::prepare();
    std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);
    Options options;
    RaceSettings settings;
    CommandLine cl = parse_command_line(args, options, settings);
    if (cl.exit_now) return cl.status;
    if (options.join_kit) {
        const std::string address = options.public_address.empty() ? "<your address>" : options.public_address;
        std::fputs(join_kit_text(join_kit_input(options, address)).c_str(), stdout);
        return 0;
    }
    Logger log;
    log.verbosity = options.verbosity;
    log.file = options.log_file;
    log.timestamps = options.timestamps;
    if (options.timestamps)
        log.print(0, "ovalhub %s started: %s", OVALHUB_VERSION, printable_text(command_line_text(argc, argv)).c_str());
    if (!options.export_replay_from.empty())
        return export_replay(options.export_replay_from, options.export_replay_to, stdout, stderr);
    if (!options.championship_dir.empty())
        return print_championship(options.championship_dir, cl.championship, options.championship_json, stdout, stderr);
    if (!options.proxy_host.empty()) return run_sniffer_mode(options, log);
    return run_host_mode(options, settings, cl, log);
}
