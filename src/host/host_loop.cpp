#include "host/host_loop.h"

#include <algorithm>
#include <array>
#include <thread>

#include "console/command_queue.h"
#include "console/interpreter.h"
#include "host/log.h"
#include "host/options.h"
#include "link/intake.h"

std::int64_t tick_target(std::int64_t elapsed_ns) {
    return ((elapsed_ns / 1000000) * ticks_per_second) / 1000;
}

std::int64_t wait_budget_us(const HostState& host, std::int64_t now_ns) {
    // Tick n falls due at the first whole millisecond m with m * 30 / 1000 >= n.
    const std::int64_t next = host.tick + 1;
    const std::int64_t due_ms = (next * 1000 + ticks_per_second - 1) / ticks_per_second;
    const std::int64_t until_due_us = (host.start_time + due_ms * 1000000 - now_ns) / 1000;
    return std::clamp<std::int64_t>(until_due_us, 0, max_wait_us);
}

std::int64_t pass_wait_us(const HostState& host, std::int64_t now_ns, bool ran_ticks) {
    // What the ticks just queued (every car's position packet) goes out in this
    // pass's sends; waiting for input first would hold it back by up to the
    // whole wait and make the packets' spacing as uneven as the input.
    return ran_ticks ? 0 : wait_budget_us(host, now_ns);
}

net::Socket open_listener(std::int32_t port) {
    net::Socket s = net::tcp_socket();
    if (s == net::invalid_socket) return s;
    net::set_reuse_address(s);
    if (!net::bind_any(s, static_cast<std::uint16_t>(port)) || !net::listen_on(s, 8)) {
        net::close_socket(s);
        return net::invalid_socket;
    }
    net::set_nonblocking(s);
    return s;
}

void run_tick(HostState& host) {
    for (auto& owned : host.cars) {
        CarConnection& car = *owned;
        if (car.dead) continue;
        const std::int64_t interval = car.lag < 4 ? 8 : car.lag + 4;
        for (int i = 0; i < 3; ++i) {
            auto block = car.sender.next_block(host.tick, static_cast<std::uint8_t>(host.tick), interval);
            if (!block) break;
            send_packet(car, *block);
        }
        if (host.tick % 2 == 0) host.send_position_packet(car);
        car.repeats.flush(host.tick, false);
        if (host.tick - car.last_rx_tick > silence_timeout_ticks) {
            log_print(0, "[car %d] timed out", car.car_number);
            drop(car, DropReason::TimedOut);
        }
        if (car.has_position && host.tick - car.position_tick > stale_position_ticks) car.has_position = false;
    }
}

std::int64_t catch_up_ticks(HostState& host, std::int64_t now_ns) {
    const std::int64_t target = tick_target(now_ns - host.start_time);
    const std::int64_t first = host.tick;
    while (host.tick < target) {
        ++host.tick;
        run_tick(host);
    }
    return host.tick - first;
}

void run_console_lines(HostState& host) {
    for (std::size_t n = command_queue().take_refused(); n > 0; --n)
        log_print(0, "console line longer than %zu bytes refused", max_console_line);
    for (const std::string& line : command_queue().take_all()) execute_command(host, line);
}

namespace {

void read_car(HostState& host, CarConnection& car) {
    // One buffer for every read of the loop's thread: no allocation per pass.
    thread_local Bytes received;
    received.clear();
    std::array<std::uint8_t, 4096> chunk;
    while (received.size() < max_read_per_pass) {
        auto result = net::receive(car.socket, chunk);
        if (result.status == net::IoStatus::Ok) {
            received.insert(received.end(), chunk.begin(), chunk.begin() + static_cast<std::ptrdiff_t>(result.bytes));
            continue;
        }
        if (result.status != net::IoStatus::WouldBlock) car.dead = true;  // closed or failed
        break;
    }
    if (!received.empty()) receive_bytes(host, car, received);
}

}  // namespace

void service_network(HostState& host, std::int64_t wait_us) {
    // Listener first, then each car's socket once; at most 64, as a Winsock set
    // holds. slot[i] is where car i's socket sits in the set (none: left out).
    constexpr std::size_t none = static_cast<std::size_t>(-1);
    thread_local std::vector<net::Socket> sockets;
    thread_local std::vector<std::size_t> slot;
    sockets.clear();
    slot.clear();
    // While accepting fails for want of descriptors the listener stays readable;
    // it sits out the back-off, or every wait would return at once.
    const bool listening = host.tick >= host.accept_resume_tick;
    if (listening) sockets.push_back(host.listen_socket);
    for (const auto& car : host.cars) {
        const net::Socket s = car->socket;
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
    const std::vector<bool> ready = net::wait_readable(sockets, wait_us);
    if (listening && ready[0]) accept_cars(host);
    // By index: a car's packet handling never adds cars, but keep it robust.
    // Cars accepted just now were not waited for and are not read this pass.
    for (std::size_t i = 0; i < host.cars.size(); ++i) {
        CarConnection& car = *host.cars[i];
        if (i < slot.size() && slot[i] != none && ready[slot[i]]) read_car(host, car);
        flush_output(car);
    }
}

void sweep_dead_cars(HostState& host) {
    std::size_t i = 0;
    while (i < host.cars.size()) {
        CarConnection& car = *host.cars[i];
        if (!car.dead) {
            ++i;
            continue;
        }
        car.repeats.flush(host.tick, true);
        if (const char* reason = drop_reason_text(car.drop_reason))
            log_print(0, "[car %d] dropped: %s", car.car_number, reason);
        log_print(0, "[car %d] disconnected", car.car_number);
        net::close_socket(car.socket);
        host.cars.erase(host.cars.begin() + static_cast<std::ptrdiff_t>(i));
    }
}

void run_pass(HostState& host, const Clock& clock) {
    const bool ran_ticks = catch_up_ticks(host, clock.now_ns()) > 0;
    run_console_lines(host);
    service_network(host, pass_wait_us(host, clock.now_ns(), ran_ticks));
    sweep_dead_cars(host);
}

int run_host(HostState& host, const Clock& clock) {
    host.listen_socket = open_listener(options().port);
    if (host.listen_socket == net::invalid_socket) {
        log_print(0, "cannot listen on port %d", options().port);
        return 1;
    }
    log_print(0, "ovalhub host listening on port %d%s - type 'help'", options().port,
              options().telnet ? " (telnet mode)" : "");
    std::thread(read_console).detach();
    for (;;) run_pass(host, clock);
}
