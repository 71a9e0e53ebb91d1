// The events a race publishes and the lines of --events: what tools read.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <algorithm>
#include <nlohmann/json.hpp>

#include <cstdio>
#include <string>
#include <vector>

#include "host/event_file.h"
#include "host/host_loop.h"
#include "support/host_fixture.h"

namespace {

// Builds events by hand or lets a host fixture publish them, then checks the text that comes out.
// A row goes straight through event_json, while the other writer tests call an EventFile as a
// function on a temporary file, or subscribe one to a race, and look at what was written. The
// writer keeps state between calls, such as when standings last went out and how many repeats it
// held back, so the ticks and the order of the events fed to it decide the result. One test leaves
// the file out and compares the host's CarLeft events with its log lines.
TEST(EventFile, EachEventIsOneVersionedJsonLine) {
    struct Row {
        EventData data;
        std::string json;
    };
    // The texts are compared byte for byte, so key order counts: keys stand in alphabetical order
    // at both levels, and a new field has to be slotted in that way. Empty optional values give no
    // key at all, as with the nullopt in CarLeft. Flags may become words: the false in CarBanned
    // is written as "by":"name".
    const Row rows[] = {
        {event::CarConnected{3, "10.0.0.1:5000"},
         R"({"car":3,"event":"car_connected","peer":"10.0.0.1:5000","tick":90,"time_ms":1700000000123,"v":1})"},
        {event::CarLeft{3, event::LeaveReason::QueueBacklog, "10.0.0.1:5000", std::nullopt},
         R"({"car":3,"event":"car_left","peer":"10.0.0.1:5000","reason":"queue backlog",)"
         R"("tick":90,"time_ms":1700000000123,"v":1})"},
        {event::LapCompleted{4, 2, 75, 2500},
         R"({"car":4,"event":"lap","lap":2,"lap_ms":2500,"lap_ticks":75,"tick":90,"time_ms":1700000000123,"v":1})"},
        {event::CarFinished{4, 1},
         R"({"car":4,"event":"finished","position":1,"tick":90,"time_ms":1700000000123,"v":1})"},
        {event::SessionInitialised{6, 20, {2, 5}},
         R"({"cars":[2,5],"event":"session_initialised","laps":20,"session":6,)"
         R"("tick":90,"time_ms":1700000000123,"v":1})"},
        // A driver name is client bytes: what is not UTF-8 is replaced, never fatal.
        {event::CarIdentified{2, "R\xe9my", "R", "10.0.0.2:5002"},
         "{\"car\":2,\"event\":\"car_identified\",\"name\":\"R\xef\xbf\xbdmy\",\"nick\":\"R\",\"peer\":\"10.0.0.2:"
         "5002\","
         "\"tick\":90,\"time_ms\":1700000000123,\"v\":1}"},
        {event::HelloNotSlave{2, "10.0.0.2:5002"},
         R"({"car":2,"event":"hello_not_slave","peer":"10.0.0.2:5002","tick":90,"time_ms":1700000000123,"v":1})"},
        {event::Pit{2, true}, R"({"car":2,"event":"pit","start":true,"tick":90,"time_ms":1700000000123,"v":1})"},
        {event::CarCommand{2, 7, -1},
         R"({"car":2,"code":7,"event":"car_command","param":-1,"tick":90,"time_ms":1700000000123,"v":1})"},
        {event::CarExit{2, -1}, R"({"car":2,"code":-1,"event":"car_exit","tick":90,"time_ms":1700000000123,"v":1})"},
        {event::UnhandledMessage{2, 1005, 3},
         R"({"car":2,"event":"unhandled_message","id":1005,"length":3,"tick":90,"time_ms":1700000000123,"v":1})"},
        {event::HostClaim{2, "10.0.0.2:5002"},
         R"({"car":2,"event":"host_claim","peer":"10.0.0.2:5002","tick":90,"time_ms":1700000000123,"v":1})"},
        {event::HostPositionPacket{2, "10.0.0.2:5002"},
         R"({"car":2,"event":"host_position_packet","peer":"10.0.0.2:5002","tick":90,"time_ms":1700000000123,"v":1})"},
        // The car's last position and the ticks since only mean something when it was out of reach.
        {event::PositionIgnored{2, event::PositionFault::BeyondAnyTrack, 600000000, 0, 1},
         R"({"car":2,"dlong":600000000,"event":"position_ignored","reason":"beyond any track",)"
         R"("tick":90,"time_ms":1700000000123,"v":1})"},
        {event::PositionIgnored{2, event::PositionFault::OutOfReach, 9000, 100, 2},
         R"({"car":2,"dlong":9000,"event":"position_ignored","last_dlong":100,"reason":"out of reach",)"
         R"("tick":90,"ticks":2,"time_ms":1700000000123,"v":1})"},
        {event::CarTimedOut{2}, R"({"car":2,"event":"car_timed_out","tick":90,"time_ms":1700000000123,"v":1})"},
        {event::MessageTooLong{2, 1002, 12536},
         R"({"car":2,"event":"message_too_long","id":1002,"length":12536,"tick":90,"time_ms":1700000000123,"v":1})"},
        {event::CarBanned{2, "Rammer", "10.0.0.2:5002", false, "wrecks"},
         R"({"by":"name","car":2,"event":"car_banned","name":"Rammer","peer":"10.0.0.2:5002","reason":"wrecks",)"
         R"("tick":90,"time_ms":1700000000123,"v":1})"},
        {event::TrackNotListed{2, "OVAL"},
         R"({"car":2,"event":"track_not_listed","tick":90,"time_ms":1700000000123,"track":"OVAL","v":1})"},
        {event::Standings{6, 3000, {{4, 2, 1500, 2500, 5000, false}}},
         R"({"event":"standings","rows":[{"best_lap_ms":2500,"car":4,"dlong":1500,"finished":false,"laps":2,)"
         R"("line_time_ms":5000}],"session":6,)"
         R"("tick":90,"time_ms":1700000000123,"track_length":3000,"v":1})"},
    };
    // One tick and one time serve all rows, so the lines differ only through their data. The text
    // has no line feed at its end; the file writer adds that.
    for (const Row& r : rows) EXPECT_EQ(event_json(Event{90, 1700000000123, r.data}), r.json);
}

TEST(EventFile, StandingsAreWrittenAtMostOnceASecond) {
    std::FILE* f = std::tmpfile();
    ASSERT_NE(f, nullptr);
    EventFile file(f);
    // Ninety standings, one a tick, give three lines: tick 0 is written, 1 to 29 are dropped, and
    // 30 and 60 are the next to pass.
    for (std::int64_t tick = 0; tick < 90; ++tick) file(Event{tick, 0, event::Standings{6, 0, {}}});
    // A finish is not held to the standings' pace and adds a line of its own.
    file(Event{90, 0, event::CarFinished{2, 1}});
    // C requires a reposition between writing and reading the same stream; this also flushes what
    // is still buffered.
    std::rewind(f);
    int lines = 0;
    for (int c; (c = std::fgetc(f)) != EOF;) lines += c == '\n';
    std::fclose(f);
    EXPECT_EQ(lines, 3 + 1);  // ticks 0, 30 and 60, then the finish
}

// A client that says HELLO without end must not fill the disk: a few lines a
// window, then one line counting the rest; laps, which are outcomes, all go.
TEST(EventFile, WhatAClientProvokesAtWillIsCountedNotWrittenEachTime) {
    std::FILE* f = std::tmpfile();
    ASSERT_NE(f, nullptr);
    EventFile file(f);
    // All of these share tick 10 and so one window: the first 3 are written and the other 997 only
    // counted.
    for (int i = 0; i < 1000; ++i) file(Event{10, 0, event::CarIdentified{3, "x", "x", "10.0.0.3:1"}});
    // Laps come from the same car within the same window, which shows that the limit goes by kind
    // of event and leaves outcomes alone.
    for (int lap = 1; lap <= 20; ++lap) file(Event{20, 0, event::LapCompleted{3, lap, 30, 1000}});
    // The first event of the next window makes the writer put out the count of 997, and is itself
    // written as the first of that window's three.
    file(Event{10 + EventFile::window_ticks, 0, event::CarIdentified{3, "x", "x", "10.0.0.3:1"}});
    // Two of these five fill up the window's three lines; the remaining 3 are held back with no
    // later window to report them.
    for (int i = 0; i < 5; ++i) file(Event{200, 0, event::CarIdentified{3, "x", "x", "10.0.0.3:1"}});
    // A leaving car has its pending count written first, otherwise the last 3 would be lost. The
    // car_left line therefore stays last.
    file(Event{210, 0, event::CarLeft{3, event::LeaveReason::Closed, "10.0.0.3:1", std::nullopt}});
    std::rewind(f);
    std::vector<nlohmann::json> lines;
    std::string line;
    // Only text ended by a line feed becomes an entry, and parse throws on a broken line, which
    // fails the test.
    for (int c; (c = std::fgetc(f)) != EOF;) {
        if (c != '\n') {
            line += static_cast<char>(c);
            continue;
        }
        lines.push_back(nlohmann::json::parse(line));
        line.clear();
    }
    std::fclose(f);
    auto count = [&](const char* name) {
        return std::count_if(lines.begin(), lines.end(), [&](const auto& j) { return j["event"] == name; });
    };
    EXPECT_EQ(count("car_identified"), 3 + 3);
    EXPECT_EQ(count("lap"), 20);
    ASSERT_EQ(count("repeated"), 2);
    std::vector<std::int64_t> repeated;
    for (const auto& j : lines)
        if (j["event"] == "repeated") {
            EXPECT_EQ(j["of"], "car_identified");
            repeated.push_back(j["count"].get<std::int64_t>());
        }
    EXPECT_EQ(repeated, (std::vector<std::int64_t>{997, 3}));  // at the next window, and when the car left
    EXPECT_EQ(lines.back()["event"], "car_left");
}

// The host publishes why every car left, and the log prints its lines from
// those events, exactly as before.
TEST(EventFile, CarsLeaveWithTheirReasonAsEventsAndAsLines) {
    HostFixture f;
    std::vector<event::CarLeft> left;
    // Subscribed before the first drop, so no departure is missed whichever call publishes it.
    f.host.race.events.subscribe([&](const Event& e) {
        if (auto* d = std::get_if<event::CarLeft>(&e.data)) left.push_back(*d);
    });
    // Index i belongs to car 2 + i here and in the expected list below. None is a plain hang-up
    // and comes out as Closed.
    const DropReason reasons[] = {DropReason::None, DropReason::TimedOut, DropReason::Kicked, DropReason::OutputBacklog,
                                  DropReason::QueueBacklog};
    for (int i = 0; i < 5; ++i) drop(add_car(f.host, 2 + i).link, reasons[i]);
    sweep_dead_cars(f.host);
    // An assertion that stops the test, because the loop below indexes five entries.
    ASSERT_EQ(left.size(), 5u);
    const event::LeaveReason want[] = {event::LeaveReason::Closed, event::LeaveReason::TimedOut,
                                       event::LeaveReason::Kicked, event::LeaveReason::OutputBacklog,
                                       event::LeaveReason::QueueBacklog};
    for (int i = 0; i < 5; ++i) {
        EXPECT_EQ(left[i].car, 2 + i);
        EXPECT_EQ(left[i].reason, want[i]);
    }
    // Eight lines for five cars: each gets "disconnected", and the three the host dropped for a
    // stated reason get a "dropped" line just before it. A timeout adds no such line here,
    // although its event carries the reason.
    EXPECT_THAT(f.log.lines, ::testing::ElementsAre(
                                 "[car 2] disconnected", "[car 3] disconnected",
                                 "[car 4] dropped: kicked by the operator", "[car 4] disconnected",
                                 "[car 5] dropped: output backlog over the limit (the client stopped reading)",
                                 "[car 5] disconnected", "[car 6] dropped: messages waiting to be sent over the limit",
                                 "[car 6] disconnected"));
}

TEST(EventFile, WritesNoLinePerTick) {
    RaceFixture f;
    std::FILE* file = std::tmpfile();
    ASSERT_NE(file, nullptr);
    // The subscription holds the writer, while the test keeps the raw handle to measure and close
    // it. Subscribing before the car is added means that anything written for its arrival would
    // count too.
    f.race.events.subscribe(EventFile(file));
    add_car(f.race, 2, TrackMenu);
    // A hundred ticks span more than three of the 30-tick standings intervals, so a line written
    // once a second would show up as well.
    for (int i = 0; i < 100; ++i) {
        ++f.race.tick;
        f.race.run_tick();
    }
    // The position includes bytes still in the stream's buffer, so no flush is needed to trust the
    // zero.
    EXPECT_EQ(std::ftell(file), 0);
    std::fclose(file);
}

}  // namespace
