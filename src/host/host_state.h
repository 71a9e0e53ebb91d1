// The host's record: a race (`race`) and what the loop needs around it,
// the log, the listener, the clock origin, the back-off of accepting and the poller.
// Owned and touched only by the loop's thread.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "link/traffic_tally.h"
#include "platform/command_queue.h"
#include "platform/duration_histogram.h"
#include "platform/log.h"
#include "platform/net.h"
#include "platform/service_notify.h"
#include "race/event_log.h"
#include "race/race.h"

// What the loop needs of the program's options, and its race's.
struct HostOptions {
    std::int32_t port = 2323;
    std::string listen_address;  // an IPv4 address; empty: every address
    bool telnet = false;
    bool telnet_dosbox = false;  // telnet as DOSBox's modem speaks it (telnet is set too)
    RaceOptions race;
    // Callers past either limit are closed as soon as they are accepted.
    std::int32_t max_cars = 38;          // cars at a time, also past the free car numbers
    std::int32_t calls_per_address = 4;  // calls from one IPv4 address at a time
};

// A program that types lines of its own (the meeting program, which stands
// beside the host; the entry joins them). The loop asks it after the
// operator's lines at every pass and runs what it gives through the same path
// as theirs, logged with its caller; unset functions stand for no program.
struct CommandProgram {
    std::string caller;
    // The next line due now; none when nothing is due.
    std::function<std::optional<std::string>()> next_line;
    // The reply of each of its lines.
    std::function<void(const std::string& line, const CommandReply& reply)> answered;
    // Each line an operator ran (the console, the web admin), with its reply.
    std::function<void(const std::string& line, const CommandReply& reply)> operator_ran;
    // When it next needs asking if nothing happens (steady clock, ns;
    // INT64_MAX: only when something does). An idle loop sleeps no longer.
    std::function<std::int64_t()> next_ask_ns;
};

struct HostState {
    HostState(const HostOptions& options_in, RaceSettings& settings_in, Logger& log_in, std::int64_t start_time_ns = 0)
        : options(options_in),
          race(options_in.race, settings_in),
          log(log_in),
          event_log(log_in),
          start_time(start_time_ns) {
        event_log.attach(race.events);
    }
    HostState(const HostState&) = delete;
    HostState& operator=(const HostState&) = delete;

    const HostOptions& options;
    RaceControl race;

    // The host's own lines (the banner, accept failures, the console's echo)
    // and, through event_log, everything the race reports.
    Logger& log;
    EventLog event_log;

    net::Socket listen_socket = net::invalid_socket;
    std::int64_t start_time;  // steady clock, ns
    // Accepting is paused until this tick after it failed for want of
    // descriptors or memory; the failed attempts of the episode are counted.
    std::int64_t accept_resume_tick = 0;
    std::int64_t accept_failures = 0;
    // Calls turned away by a limit: the log says so once per burst (the
    // address or the limit changes, or the limit has been quiet a while).
    struct TurnedAway {
        std::string what;             // the limit and the address
        std::int64_t last_tick = -1;  // of the last call turned away
        std::int64_t since_line = 0;  // calls turned away since the line
    } turned_away;
    // When each calling address's burst of calls is whole again (tick), for
    // the call rate (connection.cpp).
    std::unordered_map<std::string, std::int64_t> call_due;
    net::Poller poller;
    // The wait between ticks watches only the wake signal: a poller of its
    // own keeps both sets as they are instead of changing them twice a tick.
    net::Poller tick_sleeper;
    // Reused by every pass: no allocation per pass.
    std::vector<net::Socket> socket_scratch;
    std::vector<std::size_t> slot_scratch;
    std::vector<std::uint8_t> read_scratch;
    // Operator lines waiting for the loop (shared with the reader thread, which
    // may outlive the loop), and what runs each one: the console's
    // interpreter, handed in by the entry, whose reply the loop prints and
    // hands to the line's caller.
    std::shared_ptr<CommandQueue> commands = std::make_shared<CommandQueue>();
    std::function<CommandReply(RaceControl&, const std::string&)> run_command;
    CommandProgram program;
    // Called at the end of the first pass of each new tick (at most once a
    // tick, on the loop's thread), e.g. to publish a snapshot for the web page.
    // Must return at once, like an event subscriber.
    std::function<void()> after_tick;
    std::int64_t observed_tick = -1;
    // Called every pass, after the operator's lines were taken (which clears
    // the queue's wake signal), on the loop's thread: what another thread has
    // for the log and woke the loop for is written now, not at the next tick,
    // which an idle loop may not reach for a long time. Must return at once.
    std::function<void()> each_pass;
    // Lines printed right after the banner (e.g. where the web page is).
    std::vector<std::string> banner_notes;
    // Raised by Ctrl+C or SIGTERM (handed in by the entry): the loop stops as on quit.
    const std::atomic<bool>* stop_signal = nullptr;

    // What the host counts for its metrics, on the loop's thread: the calls,
    // and how late each tick started against its due time (ticks slept
    // through by an idle host are not late). The cars' traffic is counted by
    // each car's link; what cars that left had is kept here (host_traffic).
    TrafficTally departed_traffic;
    std::uint64_t calls_accepted = 0;
    std::uint64_t calls_turned_away = 0;  // by a limit, or no free car number
    DurationHistogram tick_lateness;
    std::uint64_t late_ticks = 0;  // started more than late_tick_ns after their due time
    // An idle pass sleeps at most this long (0: until called), so that those
    // who watch the loop (the watchdog, the web server's health check) see it
    // run; the entry sets it.
    std::int64_t idle_wake_ns = 0;
    // The service manager (handed in by the entry; none: not run by one):
    // told READY once the host listens, pinged by the loop, told STOPPING
    // when the loop returns.
    ServiceNotifier* service = nullptr;
};

// The host's traffic with all its cars: the cars here now and those that left.
inline TrafficTally host_traffic(const HostState& host) {
    TrafficTally sum = host.departed_traffic;
    for (const auto& car : host.race.cars)
        if (car->link.meter != nullptr) sum += car->link.meter->total;
    return sum;
}
