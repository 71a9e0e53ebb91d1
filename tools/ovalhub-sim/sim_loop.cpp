/*
 * Dials one connection per car, serves them all from one loop until a stop condition holds, then
 * prints a summary per car and turns failures into the exit status. A pass runs the ticks that are
 * due, tests the stop conditions, writes queued output, sleeps on the sockets and feeds what
 * arrived to the cars. Bytes go from read_car into the car, and its answers collect in link.output
 * until write_car sends them. A slot without a connection stays in the list, so its car still
 * counts in the summary.
 */
#include "sim_loop.h"

#include <chrono>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "link/endpoint.h"
#include "platform/net.h"
#include "protocol/wire.h"
#include "sim_car.h"
#include "sim_pacer.h"

namespace {

// After the last car is done, keep serving a moment so its last ACKs leave.
constexpr std::int64_t linger_ms = 300;
// Keeps one busy connection from holding up the ticks of the others. The total is tested before
// each read of up to 4096 bytes, so a pass can end slightly above it.
constexpr std::size_t max_read_per_pass = 65536;

struct Slot {
    explicit Slot(CarSettings settings, int pace) : car(std::move(settings)), pacer(pace) {}
    SimCar car;
    Pacer pacer;
    bool open = false;
};

void print_lines(SimCar& car) {
    for (const auto& line : car.take_lines()) std::printf("%s\n", line.c_str());
    std::fflush(stdout);
}

// The car hears the reason before its socket is closed. Clearing open ends the loop in read_car
// and takes the slot out of later passes.
void close_slot(Slot& s, const std::string& why) {
    s.car.disconnected(why);
    net::close_socket(s.car.link.socket);
    s.car.link.socket = net::invalid_socket;
    s.open = false;
}

void read_car(Slot& s, std::int64_t tick) {
    std::uint8_t buffer[4096];
    std::size_t total = 0;
    while (s.open && total < max_read_per_pass) {
        auto r = net::receive(s.car.link.socket, buffer);
        if (r.status == net::IoStatus::Ok) {
            total += r.bytes;
            s.car.receive(std::span<const std::uint8_t>(buffer, r.bytes), tick);
        } else if (r.status == net::IoStatus::WouldBlock) {
            return;
        } else {
            close_slot(s, r.status == net::IoStatus::Closed ? "the host closed the connection" : "receive failed");
        }
    }
}

void write_car(Slot& s, std::int64_t now_ms) {
    LinkEndpoint& link = s.car.link;
    link.put_replies_first();
    if (!s.pacer.enabled()) {
        if (!link.dead && !net::send_pending(link.socket, link.output)) link.dead = true;
    } else {
        // Each due size is sent as a write of its own. written counts what the socket took, and
        // the rest stays at the front of output for a later call.
        std::size_t written = 0;
        for (std::size_t n : s.pacer.writes_due(now_ms, link.output.size())) {
            auto r = net::send(link.socket, std::span<const std::uint8_t>(link.output).subspan(written, n));
            if (r.status == net::IoStatus::Ok) {
                written += r.bytes;
                if (r.bytes < n) break;
            } else {
                if (r.status != net::IoStatus::WouldBlock) link.dead = true;
                break;
            }
        }
        link.output.erase(link.output.begin(), link.output.begin() + static_cast<std::ptrdiff_t>(written));
    }
    if (link.dead) close_slot(s, "send failed");
}

}  // namespace

int run_sim(const SimOptions& options, const volatile std::sig_atomic_t& stop) {
    std::vector<std::unique_ptr<Slot>> slots;
    for (int i = 0; i < options.cars; ++i) {
        auto slot = std::make_unique<Slot>(car_settings(options, i), options.pace_bytes_per_ms);
        net::Socket s = net::connect_first_ipv4(options.host, options.port);
        if (s == net::invalid_socket) {
            std::printf("[%s] cannot connect to %s:%d\n", slot->car.settings().name.c_str(), options.host.c_str(),
                        options.port);
        } else {
            net::set_nonblocking(s);
            net::set_nodelay(s);
            slot->car.link.socket = s;
            slot->open = true;
            slot->car.start();
            print_lines(slot->car);
        }
        slots.push_back(std::move(slot));
    }
    std::fflush(stdout);

    using Clock = std::chrono::steady_clock;
    // Time starts after all the connects, so slow dialling uses up none of --seconds.
    const auto start = Clock::now();
    auto elapsed_ms = [&] {
        return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
    };
    const bool race = options.laps.has_value();
    std::int64_t next_tick = 0;
    std::int64_t done_since_ms = -1;
    bool time_up = false;

    for (;;) {
        const std::int64_t now_ms = elapsed_ms();
        const std::int64_t due = now_ms * ticks_per_second / 1000;
        // Catches up on missed ticks after a slow pass, so no tick number is skipped. At 30 ticks
        // a second, 100 ms makes tick 3 due.
        for (; next_tick <= due; ++next_tick)
            for (auto& s : slots)
                if (s->open) s->car.on_tick(next_tick);
        const std::int64_t tick = next_tick - 1;

        bool any_open = false;
        // Without a race this starts false, so such a run ends by stop, time limit or lost
        // connections.
        bool all_done = race;
        for (auto& s : slots) {
            any_open = any_open || s->open;
            // A car that is gone cannot finish any more; it fails in the summary.
            if (s->open && !s->car.race_done(tick)) all_done = false;
        }
        if (stop || !any_open) break;
        if (options.seconds > 0 && now_ms >= static_cast<std::int64_t>(options.seconds) * 1000) {
            time_up = true;
            break;
        }
        if (all_done) {
            if (done_since_ms < 0) done_since_ms = now_ms;
            if (now_ms - done_since_ms >= linger_ms) break;
        }

        for (auto& s : slots)
            if (s->open) write_car(*s, now_ms);

        // Sleep until the next tick is due, or a millisecond while paced output waits.
        std::int64_t wait_us = ((next_tick * 1000 + ticks_per_second - 1) / ticks_per_second - now_ms) * 1000;
        std::vector<net::Socket> sockets;
        // Runs parallel to sockets, so ready[i] belongs to owners[i].
        std::vector<Slot*> owners;
        for (auto& s : slots) {
            if (!s->open) continue;
            sockets.push_back(s->car.link.socket);
            owners.push_back(s.get());
            if (s->pacer.enabled() && !s->car.link.output.empty()) wait_us = std::min<std::int64_t>(wait_us, 1000);
        }
        // The wait is rounded up to a whole millisecond: tick 1 falls due at 34 ms, since 33 * 30
        // / 1000 is still 0. A late pass gives a negative value, cut here to no wait.
        if (wait_us < 0) wait_us = 0;
        auto ready = net::wait_readable(sockets, wait_us);
        for (std::size_t i = 0; i < owners.size(); ++i) {
            if (ready[i]) read_car(*owners[i], tick);
            // read_car may have closed the slot, hence the new test of open. Writing here sends
            // answers to what was just read without another pass, and the clock is read again
            // because the wait took time.
            if (owners[i]->open) write_car(*owners[i], elapsed_ms());
            print_lines(owners[i]->car);
        }
    }

    const std::int64_t last_tick = next_tick - 1;
    if (time_up) std::printf("time is up after %d seconds\n", options.seconds);
    if (stop) std::printf("stopped\n");
    int failed = 0;
    for (auto& s : slots) {
        if (time_up) s->car.stop_driving(last_tick);
        // Closes without calling disconnected, so the car does not record the run's own end as a
        // lost connection.
        if (s->open) {
            net::close_socket(s->car.link.socket);
            s->open = false;
        }
        print_lines(s->car);
    }
    for (auto& s : slots) {
        std::printf("%s\n", s->car.summary(race).c_str());
        if (!s->car.succeeded(race)) ++failed;
    }
    if (failed == 0)
        std::printf("all %d cars ok\n", options.cars);
    else
        std::printf("%d of %d cars failed\n", failed, options.cars);
    std::fflush(stdout);
    return failed == 0 ? 0 : 1;
}
