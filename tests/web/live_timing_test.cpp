#include "web/live_timing.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <nlohmann/json.hpp>

#include "protocol/layouts.h"
#include "protocol/messages.h"
#include "race/setting_table.h"
#include "support/race_fixture.h"
#include "web/state_json.h"

namespace {

// A race driven through the host's own paths (sessions, flags, positions);
// the live table must show what the session's timing decided.
struct Live {
    RaceFixture f;
    LiveTiming live{f.race};

    Live() {
        f.race.events.subscribe([this](const Event& e) { live.on_event(e); });
    }

    CarConnection& car(std::int32_t number, const char* name) {
        CarConnection& c = add_car(f.race, number, TrackSelected);
        c.driver_name = name;
        return c;
    }
    void drive(CarConnection& c, std::uint32_t dlong) {
        using namespace slavepos_layout;
        Bytes p = make_packet({static_cast<std::uint8_t>(PacketType::SlavePos)});
        write_u32(p, dlong_at, dlong);
        write_u16(p, p.size() - 2, crc16(p.data(), p.size() - 2));
        f.race.take_position(c, p);
    }
    // Round a 3000-unit track from the far side, crossing the line at `tick`.
    void cross_at(CarConnection& c, std::int64_t tick) {
        f.race.tick = tick - 2;
        drive(c, 1500);
        f.race.tick = tick - 1;
        drive(c, 2800);
        f.race.tick = tick;
        drive(c, 100);
    }
    std::shared_ptr<const LiveSnapshot> snap() { return live.build(); }
};

TEST(LiveTiming, ARaceFromInitialisationToTheChequeredFlag) {
    Live l;
    l.f.settings.tracklen = 3000;
    l.f.settings.laps = 3;
    l.f.race.autogreen = false;
    CarConnection& anna = l.car(2, "Anna");
    CarConnection& ben = l.car(3, "Ben");
    l.f.race.tick = 3;
    l.f.race.init_session(Race);
    auto s = l.snap();
    ASSERT_TRUE(s);
    EXPECT_EQ(s->flag, "none");
    EXPECT_EQ(s->laps_to_go, 3);
    EXPECT_FALSE(l.snap()) << "nothing new: no snapshot";

    l.f.race.tick = 10;
    l.f.race.start_session();
    EXPECT_EQ(l.snap()->flag, "pace");
    l.f.race.tick = 40;
    l.drive(anna, 200);  // both past the line at the green
    l.drive(ben, 100);
    l.f.race.show_flag(GreenFlag);
    l.cross_at(anna, 100);
    l.cross_at(ben, 130);
    s = l.snap();
    EXPECT_EQ(s->flag, "green");
    EXPECT_EQ(s->clock_ticks, 90);
    EXPECT_EQ(s->laps_to_go, 2);
    ASSERT_EQ(s->standings.size(), 2u);
    EXPECT_EQ(s->standings[0].name, "Anna");
    EXPECT_EQ(s->standings[0].gap_ms, -1) << "the leader has no gap";
    EXPECT_EQ(s->standings[1].gap_ms, 1000);  // at the line of lap 1
    EXPECT_EQ(s->standings[1].gap_laps, 0);

    // Anna's last lap: the white flag.
    l.cross_at(anna, 190);
    s = l.snap();
    EXPECT_EQ(s->flag, "white");
    EXPECT_EQ(s->standings[0].last_lap_ms, 3000);
    EXPECT_EQ(s->standings[0].best_lap_ms, 3000);
    EXPECT_TRUE(s->standings[0].white);

    // Anna laps Ben before he reaches the line again: he finishes a lap down.
    l.cross_at(anna, 250);
    l.cross_at(ben, 300);
    s = l.snap();
    EXPECT_EQ(s->flag, "chequered");
    EXPECT_EQ(s->clock_ticks, 210) << "the race clock stops at the winner's line";
    EXPECT_TRUE(s->standings[0].finished);
    EXPECT_EQ(s->standings[1].finish_position, 2);
    EXPECT_EQ(s->standings[1].gap_laps, 1);
    EXPECT_EQ(s->laps_to_go, 0);
    // Every car finished: the race's result is on the list of ended sessions.
    ASSERT_EQ(s->results->size(), 1u);
    EXPECT_EQ(s->results->front().rows[1].car, 3);
}

TEST(LiveTiming, PracticeGapsAreToTheFastestLapAndTheTracksEveryCarHas) {
    Live l;
    l.f.settings.tracklen = 3000;
    CarConnection& a = l.car(2, "Anna");
    CarConnection& b = l.car(3, "Ben");
    a.track_short_names = {"OVAL", "SHORT", "SPEEDWY"};
    a.track_long_names = {"Practice Oval", "Short Track", "Grand Speedway"};
    b.track_short_names = {"SPEEDWY", "OVAL"};
    b.track_long_names = {"Grand Speedway", "Practice Oval"};
    l.f.race.publish(event::TrackListReceived{3, 2});
    auto s = l.snap();
    ASSERT_EQ(s->tracks.size(), 2u);
    EXPECT_EQ(s->tracks[0].short_name, "OVAL");
    EXPECT_EQ(s->tracks[1].long_name, "Grand Speedway");
    EXPECT_EQ(s->laps_to_go, -1);

    l.f.race.init_session(Practice);
    l.f.race.start_session();
    for (auto [car, first, second] : {std::tuple{&a, 50, 140}, std::tuple{&b, 60, 155}}) {
        l.cross_at(*car, first);
        l.cross_at(*car, second);
    }
    s = l.snap();
    EXPECT_EQ(s->flag, "green");
    EXPECT_EQ(s->standings[0].best_lap_ms, 3000);
    EXPECT_EQ(s->standings[1].gap_ms, 166);
    EXPECT_EQ(s->entrants.size(), 2u);
}

// Three cars spread out: the interval is measured at the line against the car
// ahead, not worked out from two gaps taken at different lines; a car that
// leaves keeps its row, marked out, with the laps it had.
TEST(LiveTiming, IntervalsToTheCarAheadAndACarThatLeftKeepsItsRow) {
    Live l;
    l.f.settings.tracklen = 3000;
    l.f.settings.laps = 5;
    l.f.race.autogreen = false;
    CarConnection& anna = l.car(2, "Anna");
    CarConnection& ben = l.car(3, "Ben");
    CarConnection& cleo = l.car(4, "Cleo");
    l.f.race.init_session(Race);
    l.f.race.tick = 10;
    l.f.race.start_session();
    l.f.race.tick = 40;
    for (CarConnection* c : {&anna, &ben, &cleo}) l.drive(*c, 100);
    l.f.race.show_flag(GreenFlag);
    l.cross_at(anna, 100);
    l.cross_at(ben, 130);
    l.cross_at(cleo, 145);
    auto s = l.snap();
    ASSERT_EQ(s->standings.size(), 3u);
    EXPECT_EQ(s->standings[0].interval_ms, -1) << "the leader has none";
    EXPECT_EQ(s->standings[1].interval_ms, 1000);
    EXPECT_EQ(s->standings[2].gap_ms, 1500);
    EXPECT_EQ(s->standings[2].interval_ms, 500);

    // Anna and Ben complete lap 2; Cleo is still on hers. Her gap stays the
    // one at her last line; her interval is to Ben at that same line (500),
    // not the difference of the two gaps (1500 - 1333).
    l.cross_at(anna, 190);
    l.cross_at(ben, 230);
    s = l.snap();
    EXPECT_EQ(s->standings[1].gap_ms, 1333);
    EXPECT_EQ(s->standings[1].interval_ms, 1333);
    EXPECT_EQ(s->standings[2].gap_ms, 1500);
    EXPECT_EQ(s->standings[2].interval_ms, 500);
    // Lapped: Anna completes laps 3 and 4 before Ben completes his third.
    l.cross_at(anna, 280);
    l.cross_at(anna, 370);
    l.cross_at(ben, 380);
    s = l.snap();
    EXPECT_EQ(s->standings[1].car, 3);
    EXPECT_EQ(s->standings[1].interval_laps, 1);
    EXPECT_EQ(s->standings[1].gap_laps, 1);

    // Ben's line goes dead: his row stays, out, with his 3 laps, behind the
    // cars still running.
    l.f.race.car_leaving(ben, event::LeaveReason::TimedOut);
    auto& cars = l.f.race.cars;
    cars.erase(std::find_if(cars.begin(), cars.end(), [](const auto& c) { return c->car_number == 3; }));
    s = l.snap();
    ASSERT_TRUE(s);
    ASSERT_EQ(s->standings.size(), 3u);
    EXPECT_EQ(s->standings[2].car, 3);
    EXPECT_EQ(s->standings[2].status, ResultStatus::Disconnected);
    EXPECT_EQ(s->standings[2].laps, 3);
    EXPECT_EQ(s->entrants.size(), 2u) << "connected cars are those still on the line";
    const nlohmann::json state = nlohmann::json::parse(state_json(*s));
    EXPECT_EQ(state["standings"][2]["status"], "disconnected");
    // Cleo is second now: her interval is to Anna, the leader, at her line.
    EXPECT_EQ(state["standings"][1]["interval"], nlohmann::json::parse(R"({"ms": 1500})"));
    EXPECT_EQ(state["standings"][0]["interval"], nullptr);
}

// The operator's `set` publishes no event; the snapshot follows the settings
// all the same, so the admin page's fields show what the race will use.
TEST(LiveTiming, SettingsAndSwitchesAsTheyAreNow) {
    Live l;
    l.f.settings.laps = 5;
    auto s = l.snap();
    ASSERT_TRUE(s);
    nlohmann::json state = nlohmann::json::parse(state_json(*s));
    EXPECT_EQ(state["settings"]["laps"], 5);
    EXPECT_EQ(state["switches"]["autogo"], true);
    EXPECT_FALSE(l.snap());
    l.f.settings.laps = 7;
    l.f.race.autogo = false;
    s = l.snap();
    ASSERT_TRUE(s) << "a changed setting is news";
    state = nlohmann::json::parse(state_json(*s));
    EXPECT_EQ(state["settings"]["laps"], 7);
    EXPECT_EQ(state["switches"]["autogo"], false);
    EXPECT_EQ(state["settings"].size(), setting_table().size());
}

// A steward's decision on a kept session replaces it in the page's results;
// on one no longer kept it still moves the version, so the page reads its
// archive again.
TEST(LiveTiming, APenaltyRenewsTheResultsAndTheirVersion) {
    Live l;
    SessionResult s;
    s.number = 1;
    s.session = Race;
    s.ended = true;
    s.rows = {ResultRow{}, ResultRow{}};
    s.rows[0].car = 2;
    s.rows[1].car = 3;
    l.f.race.publish(event::SessionClosed{Race, 1, std::make_shared<const SessionResult>(s)});
    const auto before = l.snap();
    ASSERT_EQ(before->results->size(), 1u);

    SessionResult decided = apply_penalties(s, {{2, "", PenaltyKind::Disqualified, 0, ""}});
    l.f.race.publish(
        event::PenaltyApplied{1, decided.penalties[0], 1, 2, std::make_shared<const SessionResult>(decided)});
    const auto after = l.snap();
    ASSERT_TRUE(after);
    EXPECT_GT(after->results_version, before->results_version);
    ASSERT_EQ(after->results->size(), 1u);
    EXPECT_EQ(after->results->front().rows[0].car, 3);
    EXPECT_TRUE(after->results->front().rows[1].disqualified);

    SessionResult older = s;
    older.number = 7;  // not kept here
    l.f.race.publish(event::PenaltyCleared{7, 2, "", {}, 2, 1, std::make_shared<const SessionResult>(older)});
    const auto later = l.snap();
    EXPECT_GT(later->results_version, after->results_version);
    EXPECT_EQ(later->results->front().rows[0].car, 3);
}

}  // namespace
