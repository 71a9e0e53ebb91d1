#include "host/host_loop.h"

#include <algorithm>
#include <array>
#include <deque>
#include <limits>
#include <string>

#include "host/connection.h"
#include "race/intake.h"

std::int64_t tick_target(std::int64_t elapsed_ns) { return ((elapsed_ns / 1000000) * ticks_per_second) / 1000; }

std::int64_t tick_due_ns(std::int64_t tick) {
    // Tick n falls due at the first whole millisecond m with m * 30 / 1000 >= n.
    return (tick * 1000 + ticks_per_second - 1) / ticks_per_second * 1000000;
}

std::int64_t wait_until_tick_us(const HostState& host, std::int64_t now_ns) {
    // Rounded up: a wait that ended a few hundred nanoseconds early would find
    // the tick not yet due and take another pass for nothing.
    const std::int64_t until_due_ns = host.start_time + tick_due_ns(host.race.tick + 1) - now_ns;
    return until_due_ns <= 0 ? 0 : (until_due_ns + 999) / 1000;
}

bool tick_due(const HostState& host, std::int64_t now_ns) {
    return tick_target(now_ns - host.start_time) > host.race.tick;
}

std::int64_t catch_up_ticks(HostState& host, std::int64_t now_ns, bool timed) {
    const std::int64_t target = tick_target(now_ns - host.start_time);
    const std::int64_t first = host.race.tick;
    while (host.race.tick < target) {
        ++host.race.tick;
        if (timed) {
            // Ticks run back to back after a stall are each as late as their
            // own due time makes them; the time the ticks themselves take is
            // well under a millisecond and left out.
            const std::int64_t late_ns = now_ns - host.start_time - tick_due_ns(host.race.tick);
            host.tick_lateness.add(late_ns);
            if (late_ns > late_tick_ns) ++host.late_ticks;
        }
        host.race.run_tick();
    }
    return host.race.tick - first;
}

void run_console_lines(HostState& host) {
    // Lines first: taking them clears the wake signal, so a refusal counted
    // after that still wakes the next wait.
    std::deque<QueuedCommand> lines = host.commands->take_all();
    for (std::size_t n = host.commands->take_refused(); n > 0; --n)
        host.log.print(0, "console line longer than %zu bytes refused", max_console_line);
    for (QueuedCommand& command : lines) {
        if (host.race.stop_requested) break;  // nothing after quit
        CommandReply reply = run_command_line(host, command.line, command.caller);
        if (host.program.operator_ran) host.program.operator_ran(command.line, reply);
        if (command.reply) command.reply(std::move(reply));
    }
    if (host.commands->take_closed())
        host.log.print(0,
                       "console input closed - the host runs on; to keep it controllable, use the web admin "
                       "(--http) or run it in a terminal multiplexer such as tmux or screen");
}

CommandReply run_command_line(HostState& host, const std::string& line, const std::string& caller) {
    // A line from elsewhere than the console is logged as the operator
    // would have seen it typed, with who sent it; a stamped log is a
    // record of the meeting and shows what was typed too.
    if (!caller.empty())
        host.log.print(0, "> %s (%s)", printable_text(line).c_str(), caller.c_str());
    else if (host.log.timestamps && line.find_first_not_of(" \t\r") != std::string::npos)
        host.log.print(0, "> %s", printable_text(line).c_str());
    CommandReply reply = host.run_command ? host.run_command(host.race, line) : CommandReply{};
    // The console shows the answer as it always has, whoever asked, and
    // the caller gets it too.
    for (const std::string& answer : reply.lines) host.log.line(0, answer);
    if (!reply.ok) host.log.line(0, reply.error);
    return reply;
}

void run_program_lines(HostState& host) {
    if (!host.program.next_line) return;
    for (int n = 0; n < max_program_lines_per_pass && !host.race.stop_requested; ++n) {
        const std::optional<std::string> line = host.program.next_line();
        if (!line) break;
        const CommandReply reply = run_command_line(host, *line, host.program.caller);
        if (host.program.answered) host.program.answered(*line, reply);
    }
}

std::int64_t program_wait_us(const HostState& host, std::int64_t now_ns) {
    if (!host.program.next_ask_ns) return -1;
    const std::int64_t at = host.program.next_ask_ns();
    if (at == std::numeric_limits<std::int64_t>::max()) return -1;
    if (at <= now_ns) return 0;
    return (at - now_ns + 999) / 1000;
}

namespace {

void read_car(HostState& host, CarConnection& car) {
    // One buffer for every read of the loop: no allocation per pass.
    Bytes& received = host.read_scratch;
    received.clear();
    std::array<std::uint8_t, 4096> chunk;
    while (received.size() < max_read_per_pass) {
        auto result = net::receive(car.link.socket, chunk);
        if (result.status == net::IoStatus::Ok) {
            received.insert(received.end(), chunk.begin(), chunk.begin() + static_cast<std::ptrdiff_t>(result.bytes));
            // A read that did not fill the buffer took all there was: asking
            // again would only hear "would block". What comes meanwhile
            // leaves the socket readable for the next pass.
            if (result.bytes < chunk.size()) break;
            continue;
        }
        if (result.status != net::IoStatus::WouldBlock) car.link.dead = true;  // closed or failed
        break;
    }
    if (received.empty()) return;
    if (car.link.meter != nullptr) car.link.meter->total.bytes_in += received.size();
    receive_bytes(host.race, car, received);
}

}  // namespace

void read_network(HostState& host, std::int64_t wait_us) {
    // Listener first, then each car's socket once; at most 64, as a Winsock set
    // holds. slot[i] is where car i's socket sits in the set (none: left out).
    constexpr std::size_t none = static_cast<std::size_t>(-1);
    std::vector<net::Socket>& sockets = host.socket_scratch;
    std::vector<std::size_t>& slot = host.slot_scratch;
    sockets.clear();
    slot.clear();
    // While accepting fails for want of descriptors the listener stays readable;
    // it sits out the back-off, or every wait would return at once.
    const bool listening = host.race.tick >= host.accept_resume_tick;
    if (listening) sockets.push_back(host.listen_socket);
    for (const auto& car : host.race.cars) {
        const net::Socket s = car->link.socket;
        // Sockets are hardly ever shared: look at every entry (no early exit,
        // which the compiler turns into a few wide compares) and only then
        // search for the one that matched.
        bool seen = false;
        for (net::Socket t : sockets) seen |= t == s;
        std::size_t at = sockets.size();
        if (seen) {
            at = static_cast<std::size_t>(std::find(sockets.begin(), sockets.end(), s) - sockets.begin());
        } else if (sockets.size() >= 64) {
            at = none;
        } else {
            sockets.push_back(s);
        }
        slot.push_back(at);
    }
    const std::vector<bool> ready = host.poller.wait(sockets, wait_us);
    // The cars first, by index (a car's packet handling never adds cars, but
    // keep it robust); cars accepted after them were not waited for and are
    // read next time.
    const std::size_t waited_for = slot.size();
    for (std::size_t i = 0; i < waited_for && i < host.race.cars.size(); ++i)
        if (slot[i] != none && ready[slot[i]]) read_car(host, *host.race.cars[i]);
    if (listening && ready[0]) accept_cars(host);
}

void flush_cars(HostState& host) {
    for (const auto& car : host.race.cars) flush_output(car->link);
}

void service_network(HostState& host, std::int64_t wait_us) {
    read_network(host, wait_us);
    flush_cars(host);
}

void sleep_until_tick(HostState& host, std::int64_t timeout_us) {
    // Only the wake signal: a car's bytes wait in its socket for the tick.
    // Without a wake signal this is a plain sleep, still at most a tick.
    const net::Socket wake = host.commands->wake().socket();
    const std::size_t watched = host.commands->wake().usable() ? 1 : 0;
    host.tick_sleeper.wait(std::span(&wake, watched), timeout_us);
}

void sweep_dead_cars(HostState& host) {
    host.race.sweep_dead_cars([&](CarConnection& car) {
        if (car.link.meter != nullptr) host.departed_traffic += car.link.meter->total;
        net::close_socket(car.link.socket);
    });
}

bool stopping(const HostState& host) {
    return host.race.stop_requested || (host.stop_signal != nullptr && host.stop_signal->load());
}

bool host_idle(const HostState& host) {
    return host.race.cars.empty() && !(host.race.session_started && host.race.session != NoSession) &&
           host.race.tick >= host.accept_resume_tick && host.commands->wake().usable() && !stopping(host);
}

std::int64_t idle_wait_us(const HostState& host, std::int64_t program_us) {
    if (host.idle_wake_ns <= 0) return program_us;
    const std::int64_t wake_us = host.idle_wake_ns / 1000;
    return program_us < 0 ? wake_us : std::min(program_us, wake_us);
}

void sleep_until_called(HostState& host, std::int64_t timeout_us) {
    const std::array<net::Socket, 2> sockets = {host.listen_socket, host.commands->wake().socket()};
    host.poller.wait(sockets, timeout_us);
}

void run_pass(HostState& host, const Clock& clock) {
    host.race.wall_ms = clock.wall_ms();
    // The cars' positions are taken only at ticks, so their sockets are read
    // then, once each, just before the tick runs: the tick sees the freshest
    // reports. Block ACKs, handshakes and calls wait for it too, well within
    // the game's retransmit and answer times.
    if (tick_due(host, clock.now_ns())) read_network(host, 0);
    catch_up_ticks(host, clock.now_ns());
    run_console_lines(host);
    if (host.each_pass) host.each_pass();
    run_program_lines(host);
    // What the tick and the reads queued (positions, ACKs, answers) goes out
    // at once, evenly spaced as the ticks are.
    flush_cars(host);
    if (host_idle(host)) {
        // The ticks slept through run before the call is accepted, so a new
        // car is stamped with the current tick and not timed out by them.
        // A program's next step also ends the sleep.
        sleep_until_called(host, idle_wait_us(host, program_wait_us(host, clock.now_ns())));
        host.race.wall_ms = clock.wall_ms();
        catch_up_ticks(host, clock.now_ns(), false);
        service_network(host, 0);
    }
    sweep_dead_cars(host);
    // Once per tick, after everything the pass did: observers see one whole tick.
    if (host.race.tick != host.observed_tick) {
        host.observed_tick = host.race.tick;
        if (host.after_tick) host.after_tick();
    }
    if (host.service != nullptr) host.service->ping(clock.now_ns());
    // Asleep until the next tick, unless an operator's line comes first. An
    // idle host slept above and has nothing due now.
    if (!host_idle(host) && !stopping(host)) sleep_until_tick(host, wait_until_tick_us(host, clock.now_ns()));
}

int run_host(HostState& host, const Clock& clock) {
    const std::string& address = host.options.listen_address;
    std::string reason;
    host.listen_socket = net::open_listener(address, host.options.port, &reason);
    // The address is named only when one was given: the lines stay as they were without --listen.
    const std::string at = address.empty() ? "" : " at " + address;
    if (host.listen_socket == net::invalid_socket) {
        // Then the system's reason, as the web server gives its own.
        host.log.print(0, "cannot listen on port %d%s: %s", host.options.port, at.c_str(), reason.c_str());
        return 1;
    }
    host.log.print(0, "ovalhub host listening on port %d%s%s - type 'help'", host.options.port, at.c_str(),
                   host.options.telnet ? " (telnet mode)" : "");
    for (const std::string& note : host.banner_notes) host.log.line(0, note);
    // The ticks due while the program started (the web server, the results
    // folder's scan) run untimed: they are not the loop's lateness.
    catch_up_ticks(host, clock.now_ns(), false);
    if (host.service != nullptr) host.service->ready();
    while (!stopping(host)) run_pass(host, clock);
    if (host.service != nullptr) host.service->stopping();
    return 0;
}
