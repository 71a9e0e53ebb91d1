// What one hostile client can do to the host, each hole with the attack that
// opened it: queues that grow with every question a client asks, a listener
// that spins when descriptors run out, lines a client can make the host write
// at will, and a single position report that stops lap counting for the field.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#if !defined(_WIN32)
#include <sys/resource.h>
#include <unistd.h>
#endif

#include "host/connection.h"
#include "host/host_loop.h"
#include "platform/command_queue.h"
#include "protocol/layouts.h"
#include "protocol/messages.h"
#include "race/intake.h"
#include "support/host_fixture.h"

namespace {

using ::testing::ElementsAre;

std::size_t held_for(const CarConnection& car) { return car.link.sender.waiting_bytes() + car.link.output.size(); }

Bytes flood_hello() { return hello_payload("SLAVE", 0, "Flood", ""); }

// The largest track list a client can send: the host echoes it whole.
Bytes largest_track_list() {
    Bytes p(max_message_payload, 'A');
    write_u32(p, tracklist_layout::count_at, 1);
    return p;
}

struct FloodCase {
    const char* label;
    std::uint32_t id;
    Bytes payload;
    bool acknowledges;  // the client acknowledges every block the host sends
};

TEST(HostileClient, AskingFasterThanTheHostCanAnswerDropsTheCarWithItsReason) {
    const FloodCase cases[] = {
        {"HELLOs, never acknowledged", Hello, flood_hello(), false},
        {"track lists, never acknowledged", TrackList, largest_track_list(), false},
        {"track lists, every block acknowledged", TrackList, largest_track_list(), true},
    };
    for (const FloodCase& c : cases) {
        SCOPED_TRACE(c.label);
        HostFixture f;
        CarConnection& car = add_car(f.host, 2);
        std::size_t most_held = 0;
        int asked = 0;
        for (; asked < 100000 && !car.link.dead; ++asked) {
            f.host.race.handle_message(car, Message{c.id, c.payload});
            car.last_rx_tick = f.host.race.tick;  // it keeps talking
            ++f.host.race.tick;
            f.host.race.run_tick();
            most_held = std::max(most_held, held_for(car));
            if (c.acknowledges) {
                // The socket took everything; every block is answered at once.
                for (const Bytes& p : take_packets(car))
                    if (p[0] == 4 || p[0] == 5) on_packet(f.host.race, car, make_packet({6, p[1], p[2], p[2]}));
            }
            car.link.output.clear();
        }
        EXPECT_TRUE(car.link.dead) << "still connected after " << asked << " questions";
        EXPECT_EQ(car.link.drop_reason, DropReason::QueueBacklog);
        // The bound, and at most what one tick frames on top: three blocks and a position packet.
        EXPECT_LE(most_held, max_pending_output + 4 * (full_packet_length + 3));
        f.log.lines.clear();
        sweep_dead_cars(f.host);
        ASSERT_GE(f.log.lines.size(), 2u);
        EXPECT_THAT(std::vector(f.log.lines.end() - 2, f.log.lines.end()),
                    ElementsAre("[car 2] dropped: messages waiting to be sent over the limit", "[car 2] disconnected"));
    }
}

TEST(HostileClient, EveryDropNamesItsReasonBeforeTheDisconnectLine) {
    struct Case {
        DropReason reason;
        std::vector<std::string> lines;
    };
    const Case cases[] = {
        {DropReason::None, {"[car 2] disconnected"}},
        {DropReason::TimedOut, {"[car 2] disconnected"}},  // "timed out" was logged when it happened
        {DropReason::Kicked, {"[car 2] dropped: kicked by the operator", "[car 2] disconnected"}},
        {DropReason::OutputBacklog,
         {"[car 2] dropped: output backlog over the limit (the client stopped reading)", "[car 2] disconnected"}},
    };
    for (const Case& c : cases) {
        HostFixture f;
        CarConnection& car = add_car(f.host, 2);
        drop(car.link, c.reason);
        drop(car.link, DropReason::Kicked);  // a later reason does not replace the first
        sweep_dead_cars(f.host);
        EXPECT_EQ(f.log.lines, c.lines) << static_cast<int>(c.reason);
    }
}

// ---- log lines a client can provoke ------------------------------------------

struct LineFlood {
    const char* label;
    Bytes packet;
    std::string line;
};

TEST(HostileClient, LinesAClientProvokesAtWillAreSummarisedNotRepeated) {
    const LineFlood cases[] = {
        {"host position packets", make_packet({2}),
         "[10.0.0.2:50002] received a host position packet - both sides are hosts?"},
        {"NULLs claiming to be a host", make_packet({1, 0, 0, 1}),
         "[10.0.0.2:50002] remote also claims to be the host - is it set to dial (client)?"},
    };
    for (const LineFlood& c : cases) {
        SCOPED_TRACE(c.label);
        HostFixture f;
        CarConnection& car = add_car(f.host, 2);
        constexpr int flood = 20000;
        for (int i = 0; i < flood; ++i) on_packet(f.host.race, car, c.packet);
        const std::size_t written = f.log.lines.size();
        EXPECT_LE(written, 3u);
        EXPECT_EQ(f.log.lines.front(), c.line);
        // The window closes: one summary with the count of the lines held back.
        for (int i = 0; i < 200; ++i) {
            ++f.host.race.tick;
            f.host.race.run_tick();
        }
        ASSERT_EQ(f.log.lines.size(), written + 1);
        EXPECT_EQ(f.log.lines.back(), c.line + " (repeated " + std::to_string(flood - written) + " times)");
        // A later line opens a new window and is written again.
        on_packet(f.host.race, car, c.packet);
        EXPECT_EQ(f.log.lines.back(), c.line);
    }
}

TEST(HostileClient, RepeatedHellosAreAnsweredButTheirLinesAreBounded) {
    HostFixture f;
    CarConnection& car = add_car(f.host, 2);
    for (int i = 0; i < 1000; ++i) f.host.race.handle_message(car, Message{Hello, flood_hello()});
    EXPECT_LE(f.log.lines.size(), 3u);
    // A car that goes takes its summary with it.
    drop(car.link, DropReason::None);
    sweep_dead_cars(f.host);
    ASSERT_GE(f.log.lines.size(), 2u);
    EXPECT_EQ(f.log.lines[f.log.lines.size() - 2],
              "[car 2] Flood ('') connected from 10.0.0.2:50002 (repeated " + std::to_string(1000 - 3) + " times)");
}

TEST(HostileClient, VerboseLinesTheOperatorAskedForAreNeverLimited) {
    HostFixture f;
    f.logger.verbosity = 2;
    CarConnection& car = add_car(f.host, 2);
    for (int i = 0; i < 500; ++i) f.host.race.handle_message(car, Message{GridReady, {}});
    EXPECT_EQ(std::count(f.log.lines.begin(), f.log.lines.end(), "[car 2] ready in track menu"), 500);
}

// ---- one absurd position ------------------------------------------------------

// A race of five cars on a track whose length the host learns, driven a report
// every second tick; one car sends a single report no car could make.
TEST(HostileClient, OneAbsurdPositionDoesNotStopTheRace) {
    HostFixture f;
    f.settings.laps = 3;
    constexpr std::uint32_t length = 60000;
    constexpr std::uint32_t speed = 400;  // per tick: a lap in five seconds
    std::vector<CarConnection*> field;
    for (int n = 2; n <= 6; ++n) field.push_back(&add_car(f.host, n, TrackSelected));
    f.host.race.init_session(Race);
    f.host.race.start_session();
    std::vector<std::uint64_t> travelled(field.size());
    // Grid behind the line, then driving; car k a little faster than car k+1.
    for (std::size_t k = 0; k < field.size(); ++k) travelled[k] = length - 1000 * (k + 1);
    bool poisoned_sent = false;
    for (int t = 0; t < 30 * 60 && f.host.race.timing.finish_count() < static_cast<int>(field.size()); t += 2) {
        f.host.race.tick += 2;
        for (std::size_t k = 0; k < field.size(); ++k) {
            CarConnection& car = *field[k];
            travelled[k] += 2 * (speed - 10 * k);
            std::uint32_t dlong = static_cast<std::uint32_t>(travelled[k] % length);
            if (k == 2 && f.host.race.green_given && !poisoned_sent) {
                dlong = 0xFFFFFFF0u;
                poisoned_sent = true;
            }
            Bytes packet = make_packet({3});
            write_u32(packet, 4, dlong);
            write_u16(packet, packet.size() - 2, crc16(packet.data(), packet.size() - 2));
            f.host.race.take_position(car, packet);
        }
    }
    ASSERT_TRUE(poisoned_sent);
    EXPECT_LT(f.host.race.learned_track_length, length);
    EXPECT_EQ(f.host.race.timing.finish_count(), 5);
    for (std::size_t k = 0; k < field.size(); ++k)
        EXPECT_EQ(f.host.race.timing.finish_position(field[k]->car_number), static_cast<int>(k) + 1)
            << "car " << field[k]->car_number;
    EXPECT_TRUE(f.log.contains("[car 4] position ignored: dlong 4294967280 is beyond any track"));
}

TEST(HostileClient, APositionOutOfReachIsIgnoredUntilTheCarIsStale) {
    HostFixture f;
    f.settings.tracklen = 600000;  // an eighth of it a tick is the reach
    CarConnection& car = add_car(f.host, 2, InSession);
    f.host.race.session = Practice;
    auto report = [&](std::uint32_t dlong) {
        Bytes packet = make_packet({3});
        write_u32(packet, 4, dlong);
        write_u16(packet, packet.size() - 2, crc16(packet.data(), packet.size() - 2));
        f.host.race.take_position(car, packet);
    };
    report(1000);
    f.host.race.tick += 2;
    report(1000 + 200000);  // a third of a lap in two ticks
    EXPECT_EQ(car.state.dlong, 1000u);
    f.host.race.tick += 2;
    report(599000);  // back over the line the short way: 2000 units
    EXPECT_EQ(car.state.dlong, 599000u);
    EXPECT_EQ(std::count_if(f.log.lines.begin(), f.log.lines.end(),
                            [](const std::string& l) { return l.find("position ignored") != std::string::npos; }),
              1);
    // Reports that keep being out of reach let the car go stale; its next report
    // is then a first position, as after any gap (a car towed to the pits).
    for (int i = 0; i < 60; ++i) {
        f.host.race.tick += 2;
        report(300000);
        f.host.race.run_tick();
    }
    EXPECT_EQ(car.state.dlong, 300000u);
}

// ---- the console ----------------------------------------------------------------

TEST(HostileClient, AnOverlongConsoleLineIsRefusedWithoutBeingHeld) {
    CommandQueue queue;
    std::istringstream input("list\n" + std::string(10 * max_console_line, 'x') + "\nhelp\n" +
                             std::string(max_console_line, 'y') + "\n" + std::string(max_console_line + 1, 'z'));
    read_lines(input, queue);
    const auto lines = queue.take_all();
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[0].line, "list");
    EXPECT_EQ(lines[1].line, "help");
    EXPECT_EQ(lines[2].line.size(), max_console_line);  // exactly at the limit is still a line
    EXPECT_EQ(queue.take_refused(), 2u);

    HostFixture f;
    f.host.commands->refuse();
    run_console_lines(f.host);
    EXPECT_THAT(f.log.lines, ElementsAre("console line longer than 65536 bytes refused"));
}

// ---- descriptors run out --------------------------------------------------------

#if !defined(_WIN32)
// With the descriptor limit reached a waiting caller cannot be accepted, and
// the listener stays readable. The loop must not spin on it: it leaves the
// listener out of its waits for a while and says so once.
TEST(HostileClient, NoDescriptorsLeftDoesNotMakeTheLoopRunHot) {
    HostFixture f;
    net::startup();
    f.host.listen_socket = net::open_listener("", 0);
    ASSERT_NE(f.host.listen_socket, net::invalid_socket);
    const std::uint16_t port = net::local_port(f.host.listen_socket).value();
    SteadyClock clock;
    f.host.start_time = clock.now_ns();
    // UBSan checks the object of a virtual call once per type and needs a
    // pipe for it: the clock's calls once while descriptors are still to be
    // had (a whole pass would sleep here: nobody has called yet).
    const Clock& loop_clock = clock;
    (void)loop_clock.now_ns();
    (void)loop_clock.wall_ms();
    const net::Socket caller = net::connect_loopback(port);
    ASSERT_NE(caller, net::invalid_socket);

    rlimit saved{};
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &saved), 0);
    std::vector<int> fillers;
    rlimit low = saved;
    low.rlim_cur = 64;
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &low), 0);
    for (int fd; (fd = ::dup(0)) >= 0;) fillers.push_back(fd);

    int passes = 0;
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(500);
    while (std::chrono::steady_clock::now() < until) {
        run_pass(f.host, clock);
        ++passes;
    }
    for (int fd : fillers) ::close(fd);
    ::setrlimit(RLIMIT_NOFILE, &saved);

    // A pass waits up to 10 ms when nothing is due: about 15 ticks and some
    // dozens of passes in half a second. Spinning makes hundreds of thousands.
    EXPECT_LT(passes, 1000);
    EXPECT_TRUE(f.host.race.cars.empty());
    ASSERT_FALSE(f.log.lines.empty());
    EXPECT_EQ(f.log.lines[0], "cannot accept calls: Too many open files - retrying every 266 ms");
    EXPECT_EQ(std::count_if(f.log.lines.begin(), f.log.lines.end(),
                            [](const std::string& l) { return l.rfind("cannot accept calls", 0) == 0; }),
              1);

    // With descriptors back, the caller gets its car and the episode its count.
    for (int i = 0; i < 100 && f.host.race.cars.empty(); ++i) run_pass(f.host, clock);
    ASSERT_EQ(f.host.race.cars.size(), 1u);
    const auto again = std::find_if(f.log.lines.begin(), f.log.lines.end(),
                                    [](const std::string& l) { return l.rfind("accepting calls again (", 0) == 0; });
    EXPECT_NE(again, f.log.lines.end());
    net::close_socket(caller);
    net::close_socket(f.host.listen_socket);
}
#endif

}  // namespace
