#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <limits>
#include <optional>
#include <thread>

#include "host/connection.h"
#include "host/host_loop.h"
#include "platform/command_queue.h"
#include "support/host_fixture.h"

namespace {

constexpr std::int64_t ms = 1000000;

TEST(Tick, TargetCountsWholeMillisecondsFirst) {
    const std::vector<std::pair<std::int64_t, std::int64_t>> rows = {
        {0, 0},          {33 * ms, 0},           {34 * ms - 1, 0},
        {34 * ms, 1},    {66 * ms, 1},           {67 * ms, 2},
        {1000 * ms, 30}, {1033 * ms, 30},        {1033 * ms + 999999, 30},
        {1034 * ms, 31}, {3600000 * ms, 108000},
    };
    for (auto [elapsed, ticks] : rows) EXPECT_EQ(tick_target(elapsed), ticks) << elapsed << " ns";
}

TEST(Tick, SleepEndsWhenTheNextTickIsDue) {
    HostFixture f;
    HostState host(f.options, f.settings, f.logger, 5 * ms);  // arbitrary clock origin
    struct Row {
        std::int64_t tick, elapsed_ns, wait_us;
        bool due;
    };
    const std::vector<Row> rows = {
        {0, 0, 34000, false},  // tick 1 due at 34 ms
        {0, 30 * ms, 4000, false},
        {0, 34 * ms - 1, 1, false},  // rounded up: never wakes before the tick
        {0, 34 * ms, 0, true},
        {1, 34 * ms, 33000, false},  // tick 2 due at 67 ms
        {1, 66 * ms + 500000, 500, false},
        {30, 1030 * ms, 4000, false},  // tick 31 due at 1034 ms
        {5, 1000 * ms, 0, true},       // behind: no sleeping at all
    };
    for (const Row& r : rows) {
        host.race.tick = r.tick;
        const std::int64_t now = host.start_time + r.elapsed_ns;
        EXPECT_EQ(wait_until_tick_us(host, now), r.wait_us) << r.tick << " " << r.elapsed_ns;
        EXPECT_EQ(tick_due(host, now), r.due) << r.tick << " " << r.elapsed_ns;
    }
}

struct FakeClock : Clock {
    std::int64_t now = 0;
    std::int64_t now_ns() const override { return now; }
};

TEST(Tick, CatchUpRunsMissedTicksBackToBack) {
    HostFixture f;
    f.host.start_time = 0;
    CarConnection& car = add_car(f.host, 2);
    catch_up_ticks(f.host, 1000 * ms);
    EXPECT_EQ(f.host.race.tick, 30);
    catch_up_ticks(f.host, 1033 * ms);
    EXPECT_EQ(f.host.race.tick, 30);
    catch_up_ticks(f.host, 2034 * ms);  // a one-second stall
    EXPECT_EQ(f.host.race.tick, 61);
    EXPECT_FALSE(car.link.dead);
}

TEST(Tick, SilentCarTimesOutAfter450Ticks) {
    HostFixture f;
    f.host.race.tick = 100;
    CarConnection& car = add_car(f.host, 2);  // accepted at tick 100
    while (f.host.race.tick < 550) {
        ++f.host.race.tick;
        f.host.race.run_tick();
    }
    EXPECT_FALSE(car.link.dead);
    ++f.host.race.tick;  // 551: 451 ticks after acceptance
    f.host.race.run_tick();
    EXPECT_TRUE(car.link.dead);
    sweep_dead_cars(f.host);
    EXPECT_TRUE(f.host.race.cars.empty());
    EXPECT_EQ(f.log.lines, (std::vector<std::string>{"[car 2] timed out", "[car 2] disconnected"}));
}

TEST(Tick, DeadCarsGetNoTickDuties) {
    HostFixture f;
    CarConnection& car = add_car(f.host, 2);
    car.link.dead = true;
    f.host.race.tick = 1000;
    f.host.race.run_tick();
    EXPECT_TRUE(f.log.lines.empty());  // no time-out line for a car already dead
}

TEST(Tick, PositionGoesStaleAfter90Ticks) {
    HostFixture f;
    CarConnection& car = add_car(f.host, 2);
    car.state.has_position = true;
    car.state.position_tick = 10;
    car.last_rx_tick = 10;
    f.host.race.tick = 100;
    f.host.race.run_tick();
    EXPECT_TRUE(car.state.has_position);
    f.host.race.tick = 101;
    f.host.race.run_tick();
    EXPECT_FALSE(car.state.has_position);
}

TEST(CarNumbers, LowestFreeNumberCountingUnsweptDeadCars) {
    HostFixture f;
    EXPECT_EQ(f.host.race.free_car_number(), 2);
    add_car(f.host, 2);
    CarConnection& three = add_car(f.host, 3);
    EXPECT_EQ(f.host.race.free_car_number(), 4);
    three.link.dead = true;  // still holds its number until swept
    EXPECT_EQ(f.host.race.free_car_number(), 4);
    sweep_dead_cars(f.host);
    EXPECT_EQ(f.host.race.free_car_number(), 3);  // reused once swept

    f.options.race.first_car = 39;
    EXPECT_EQ(f.host.race.free_car_number(), 39);
    add_car(f.host, 39);
    EXPECT_EQ(f.host.race.free_car_number(), 0);

    f.options.race.first_car = 1;
    EXPECT_EQ(f.host.race.free_car_number(), 1);
}

TEST(Sweep, RemovesDeadCarsKeepingTheOrderOfTheRest) {
    HostFixture f;
    for (int n = 2; n <= 6; ++n) add_car(f.host, n);
    f.host.race.cars[0]->link.dead = true;
    f.host.race.cars[1]->link.dead = true;
    f.host.race.cars[3]->link.dead = true;
    sweep_dead_cars(f.host);
    ASSERT_EQ(f.host.race.cars.size(), 2u);
    EXPECT_EQ(f.host.race.cars[0]->car_number, 4);
    EXPECT_EQ(f.host.race.cars[1]->car_number, 6);
    EXPECT_EQ(f.log.lines,
              (std::vector<std::string>{"[car 2] disconnected", "[car 3] disconnected", "[car 5] disconnected"}));
}

// Real loopback sockets through the platform layer.
struct Loopback {
    HostFixture f;
    std::uint16_t port = 0;

    Loopback() {
        net::startup();
        f.host.listen_socket = net::open_listener("", 0);
        EXPECT_NE(f.host.listen_socket, net::invalid_socket);
        port = net::local_port(f.host.listen_socket).value_or(0);
    }
    ~Loopback() {
        for (auto& car : f.host.race.cars) net::close_socket(car->link.socket);
        net::close_socket(f.host.listen_socket);
    }
    // Runs network passes until `done` or about two seconds have gone by.
    template <class Pred>
    bool pump(Pred done) {
        for (int i = 0; i < 200 && !done(); ++i) {
            service_network(f.host, 10000);
            sweep_dead_cars(f.host);
        }
        return done();
    }
};

TEST(Accept, WaitingClientsGetRisingNumbersAndPeerText) {
    Loopback lb;
    std::vector<net::Socket> clients;
    for (int i = 0; i < 3; ++i) clients.push_back(net::connect_loopback(lb.port));
    ASSERT_TRUE(lb.pump([&] { return lb.f.host.race.cars.size() == 3; }));
    for (int i = 0; i < 3; ++i) {
        const CarConnection& car = *lb.f.host.race.cars[i];
        EXPECT_EQ(car.car_number, 2 + i);
        EXPECT_EQ(car.link.peer.rfind("127.0.0.1:", 0), 0u) << car.link.peer;
        EXPECT_TRUE(lb.f.log.contains("connection from " + car.link.peer + " -> car " + std::to_string(2 + i)));
    }
    for (auto s : clients) net::close_socket(s);
    // A peer that closes is swept in the pass that sees the end of stream.
    ASSERT_TRUE(lb.pump([&] { return lb.f.host.race.cars.empty(); }));
    EXPECT_TRUE(lb.f.log.contains("[car 2] disconnected"));
    EXPECT_TRUE(lb.f.log.contains("[car 4] disconnected"));
}

TEST(Accept, NoFreeNumberRejectsTheClient) {
    Loopback lb;
    lb.f.options.race.first_car = 39;
    net::Socket first = net::connect_loopback(lb.port);
    ASSERT_TRUE(lb.pump([&] { return lb.f.host.race.cars.size() == 1; }));
    net::Socket second = net::connect_loopback(lb.port);
    ASSERT_TRUE(lb.pump([&] { return lb.f.log.contains("rejected connection: no free car number"); }));
    EXPECT_EQ(lb.f.host.race.cars.size(), 1u);
    // The rejected client sees its connection closed.
    std::uint8_t byte;
    net::IoResult r{net::IoStatus::WouldBlock, 0};
    for (int i = 0; i < 100 && r.status == net::IoStatus::WouldBlock; ++i) {
        net::wait_readable(std::span(&second, 1), 20000);
        r = net::receive(second, std::span(&byte, 1));
    }
    EXPECT_EQ(r.status, net::IoStatus::Closed);
    net::close_socket(first);
    net::close_socket(second);
}

TEST(Flush, ClientThatStopsReadingIsDroppedPastOneMebibyte) {
    Loopback lb;
    net::Socket client = net::connect_loopback(lb.port);
    ASSERT_TRUE(lb.pump([&] { return lb.f.host.race.cars.size() == 1; }));
    CarConnection& car = *lb.f.host.race.cars[0];
    // Far more than the socket buffers take; the client never reads.
    car.link.output.assign(8 * max_pending_output, 0x42);
    flush_output(car.link);
    EXPECT_TRUE(car.link.dead);
    EXPECT_GT(car.link.output.size(), max_pending_output);
    sweep_dead_cars(lb.f.host);
    EXPECT_TRUE(lb.f.host.race.cars.empty());
    net::close_socket(client);
}

TEST(Flush, TelnetAnswersLeaveAheadOfQueuedBytesAndFailedSendMarksDead) {
    LinkEndpoint endpoint;  // no socket: the send fails
    endpoint.output = {1, 2, 3};
    endpoint.filter.replies = {255, 251, 3};
    flush_output(endpoint);
    EXPECT_TRUE(endpoint.dead);
    EXPECT_EQ(endpoint.output, (Bytes{255, 251, 3, 1, 2, 3}));
    EXPECT_TRUE(endpoint.filter.replies.empty());
}

TEST(Flush, WritesEverythingToALiveSocket) {
    Loopback lb;
    net::Socket client = net::connect_loopback(lb.port);
    ASSERT_TRUE(lb.pump([&] { return lb.f.host.race.cars.size() == 1; }));
    CarConnection& car = *lb.f.host.race.cars[0];
    car.link.output = {9, 8, 7};
    flush_output(car.link);
    EXPECT_FALSE(car.link.dead);
    EXPECT_TRUE(car.link.output.empty());
    std::uint8_t got[3] = {};
    std::size_t have = 0;
    for (int i = 0; i < 100 && have < 3; ++i) {
        net::wait_readable(std::span(&client, 1), 20000);
        auto r = net::receive(client, std::span(got + have, 3 - have));
        if (r.status == net::IoStatus::Ok) have += r.bytes;
    }
    EXPECT_EQ(have, 3u);
    EXPECT_EQ(got[0], 9);
    EXPECT_EQ(got[2], 7);
    net::close_socket(client);
}

TEST(Read, OnePassReadsABoundedAmountAndNothingIsLost) {
    Loopback lb;
    net::Socket client = net::connect_loopback(lb.port);
    ASSERT_TRUE(lb.pump([&] { return lb.f.host.race.cars.size() == 1; }));
    // 4000 one-block messages (about 228 KB), far more than one pass may read.
    constexpr int messages = 4000;
    Bytes wire;
    for (int i = 0; i < messages; ++i) {
        Bytes block = make_packet({4, 0, static_cast<std::uint8_t>(i), 0, 0, 0, 0, 0xED, 0x03});  // id 1005
        wire.insert(wire.end(), {16, 16});
        wire.insert(wire.end(), block.begin(), block.end());
        wire.push_back(16);
    }
    ASSERT_GT(wire.size(), 3 * max_read_per_pass);
    net::set_nonblocking(client);
    std::span<const std::uint8_t> left(wire);
    // Counted from the per-message lines of -vv, which are never rate-limited.
    lb.f.logger.verbosity = 2;
    auto unhandled = [&] {
        return std::count(lb.f.log.lines.begin(), lb.f.log.lines.end(), "[car 2] <- ? (1005) len 0");
    };
    // The client reads (and ignores) the ACKs, so that its close is a clean end of stream.
    auto drain_client = [&] {
        std::array<std::uint8_t, 4096> sink;
        while (net::receive(client, sink).status == net::IoStatus::Ok) {
        }
    };
    int passes_with_reading = 0;
    for (int i = 0; i < 2000 && unhandled() < messages; ++i) {
        while (!left.empty()) {
            auto r = net::send(client, left);
            if (r.status != net::IoStatus::Ok) break;
            left = left.subspan(r.bytes);
        }
        const auto before = unhandled();
        service_network(lb.f.host, 10000);
        const auto handled = unhandled() - before;
        // At most the bound plus one 4096-byte read, and a frame left over from the last pass.
        EXPECT_LE(handled, static_cast<long>((max_read_per_pass + 4096) / 57 + 2));
        passes_with_reading += handled > 0;
        drain_client();
    }
    EXPECT_EQ(unhandled(), messages);
    EXPECT_GE(passes_with_reading, 4);
    EXPECT_TRUE(lb.pump([&] { return !lb.f.host.race.cars.empty() && lb.f.host.race.cars[0]->link.output.empty(); }));
    drain_client();
    net::close_socket(client);
    EXPECT_TRUE(lb.pump([&] { return lb.f.host.race.cars.empty(); })) << "end of stream was not seen";
}

// ---- the idle host sleeps ----------------------------------------------------

TEST(IdleHost, SleepsOnlyWithoutCarsSessionAndBackOff) {
    struct Row {
        const char* what;
        std::function<void(HostState&)> set_up;
        bool idle;
    };
    const std::vector<Row> rows = {
        {"nothing going on", [](HostState&) {}, true},
        {"a session initialised, not started", [](HostState& h) { h.race.session = Race; }, true},
        {"a car", [](HostState& h) { add_car(h, 2); }, false},
        {"a dead car not yet swept", [](HostState& h) { add_car(h, 2).link.dead = true; }, false},
        {"a started session without cars",
         [](HostState& h) {
             h.race.session = Race;
             h.race.session_started = true;
         },
         false},
        {"accepting held back", [](HostState& h) { h.accept_resume_tick = h.race.tick + 8; }, false},
        {"quit given", [](HostState& h) { h.race.stop_requested = true; }, false},
    };
    for (const Row& row : rows) {
        HostFixture f;
        row.set_up(f.host);
        EXPECT_EQ(host_idle(f.host), row.idle) << row.what;
    }
}

// A clock another thread may move.
struct SharedClock : Clock {
    std::atomic<std::int64_t> now{0};
    std::int64_t now_ns() const override { return now.load(); }
};

TEST(IdleHost, AnOperatorLineEndsTheSleep) {
    Loopback lb;
    SharedClock clock;
    lb.f.host.start_time = 0;
    std::atomic<bool> pushed{false};
    std::thread typist([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        clock.now = 5000 * ms;
        pushed = true;
        lb.f.host.commands->push("nonsense");
    });
    run_pass(lb.f.host, clock);  // sleeps until the line is there
    EXPECT_TRUE(pushed.load());
    EXPECT_EQ(lb.f.host.race.tick, 150);  // the ticks slept through ran before the pass ended
    typist.join();
    std::vector<std::string> ran;
    lb.f.host.run_command = [&](RaceControl&, const std::string& line) {
        ran.push_back(line);
        return CommandReply{};
    };
    run_console_lines(lb.f.host);  // what the next pass starts with (a whole pass would sleep again)
    EXPECT_EQ(ran, std::vector<std::string>{"nonsense"});
}

// The ticks slept through must run before the caller is accepted: a car
// stamped with the tick of before the sleep would be timed out by them.
TEST(IdleHost, ACallAfterALongSleepGetsTheCurrentTick) {
    Loopback lb;
    SharedClock clock;
    lb.f.host.start_time = 0;
    net::Socket caller = net::invalid_socket;
    std::thread dialer([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        clock.now = 3600000 * ms;  // an hour
        caller = net::connect_loopback(lb.port);
    });
    run_pass(lb.f.host, clock);
    dialer.join();
    ASSERT_NE(caller, net::invalid_socket);
    for (int i = 0; i < 100 && lb.f.host.race.cars.empty(); ++i) run_pass(lb.f.host, clock);
    ASSERT_EQ(lb.f.host.race.cars.size(), 1u);
    EXPECT_EQ(lb.f.host.race.tick, 108000);
    EXPECT_EQ(lb.f.host.race.cars[0]->last_rx_tick, 108000);
    clock.now = 3601000 * ms;
    run_pass(lb.f.host, clock);  // not idle any more: a car is connected
    EXPECT_EQ(lb.f.host.race.tick, 108030);
    EXPECT_FALSE(lb.f.log.contains("[car 2] timed out"));
    net::close_socket(caller);
}

// Between ticks the loop sleeps on the operator's wake signal alone: a car's
// bytes stay in its socket until the tick that uses them, and a line ends the
// sleep at once however far off the tick is.
TEST(TickRead, CarBytesWaitForTheTickAndALineWakesTheLoop) {
    Loopback lb;
    net::Socket client = net::connect_loopback(lb.port);
    ASSERT_TRUE(lb.pump([&] { return lb.f.host.race.cars.size() == 1; }));
    const net::Socket car_socket = lb.f.host.race.cars[0]->link.socket;
    const std::uint8_t noise[] = {1, 2, 3, 4, 5};
    ASSERT_EQ(net::send(client, noise).status, net::IoStatus::Ok);
    ASSERT_TRUE(net::wait_readable(std::span(&car_socket, 1), 2000000)[0]);

    SharedClock clock;
    lb.f.host.start_time = 3600000 * ms;  // the next tick an hour away
    std::vector<std::string> ran;
    lb.f.host.run_command = [&](RaceControl&, const std::string& line) {
        ran.push_back(line);
        return CommandReply{};
    };
    std::thread typist([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        lb.f.host.commands->push("status");
    });
    run_pass(lb.f.host, clock);  // sleeps until the line is there
    typist.join();
    EXPECT_TRUE(ran.empty());
    EXPECT_TRUE(net::wait_readable(std::span(&car_socket, 1), 0)[0]) << "read before the tick";

    clock.now = lb.f.host.start_time + tick_due_ns(1);
    run_pass(lb.f.host, clock);
    EXPECT_EQ(ran, std::vector<std::string>{"status"});
    EXPECT_EQ(lb.f.host.race.tick, 1);
    EXPECT_FALSE(net::wait_readable(std::span(&car_socket, 1), 0)[0]) << "not read at the tick";
    EXPECT_FALSE(lb.f.host.race.cars[0]->link.dead);
    net::close_socket(client);
}

TEST(Listener, PortInUseFails) {
    net::startup();
    net::Socket first = net::open_listener("", 0);
    ASSERT_NE(first, net::invalid_socket);
    std::uint16_t port = net::local_port(first).value();
    EXPECT_EQ(net::open_listener("", port), net::invalid_socket);
    // Only the low 16 bits of the setting reach the socket.
    EXPECT_EQ(net::open_listener("", port + 65536), net::invalid_socket);
    net::close_socket(first);
}

}  // namespace

namespace {

// An idle host sleeps until the program's next step is due, not for ever.
TEST(HostLoopProgram, TheIdleSleepEndsWhenTheProgramIsDue) {
    struct Case {
        std::optional<std::int64_t> next_ask;  // none: no program
        std::int64_t wait_us;
    };
    const std::int64_t now = 1000 * ms;
    const std::vector<Case> cases = {
        {std::nullopt, -1},    {std::numeric_limits<std::int64_t>::max(), -1},
        {now - 5, 0},          {now, 0},
        {now + 1500000, 1500}, {now + 1, 1},
    };
    for (const Case& c : cases) {
        HostFixture f;
        if (c.next_ask) f.host.program.next_ask_ns = [at = *c.next_ask] { return at; };
        EXPECT_EQ(program_wait_us(f.host, now), c.wait_us);
    }

    Loopback lb;
    SharedClock clock;
    lb.f.host.start_time = 0;
    int asked = 0;
    lb.f.host.program.next_line = [&]() -> std::optional<std::string> { return ++asked, std::nullopt; };
    lb.f.host.program.next_ask_ns = [] { return 0; };  // due at once, while the host is idle
    ASSERT_TRUE(host_idle(lb.f.host));
    run_pass(lb.f.host, clock);  // returns: no call and no line needed
    run_pass(lb.f.host, clock);
    EXPECT_EQ(asked, 2);
}

}  // namespace
