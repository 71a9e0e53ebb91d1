#include "web/live_timing.h"

#include <gtest/gtest.h>

#include "race/messages.h"
#include "support/host_fixture.h"

namespace {

struct Live {
    HostFixture f;
    LiveTiming live{f.host};

    void at(std::int64_t tick, EventData data) { live.on_event(Event{tick, 0, std::move(data)}); }
    std::shared_ptr<const LiveSnapshot> snap() { return live.build(); }
};

event::Standings standings(std::vector<event::StandingsRow> rows) { return {Race, 3000, std::move(rows)}; }

TEST(LiveTiming, ARaceFromInitialisationToTheChequeredFlag) {
    Live l;
    add_car(l.f.host, 2, InSession);
    add_car(l.f.host, 3, InSession);
    l.at(1, event::CarIdentified{2, "Anna", "ANN", "10.0.0.2:5002"});
    l.at(1, event::CarIdentified{3, "Ben", "BEN", "10.0.0.3:5003"});
    l.at(2, event::TrackSelected{"SPEEDWY"});
    l.at(3, event::SessionInitialised{Race, 2, {2, 3}});
    auto s = l.snap();
    ASSERT_TRUE(s);
    EXPECT_EQ(s->flag, "none");
    EXPECT_EQ(s->laps_to_go, 2);
    EXPECT_FALSE(l.snap()) << "nothing new: no snapshot";

    l.at(10, event::SessionStarted{Race});
    EXPECT_EQ(l.snap()->flag, "pace");
    l.at(40, event::SessionGreen{Race, 2});
    l.at(40, event::FlagShown{GreenFlag, 0});
    // Lap 1: car 2 crosses at 100, car 3 at 130, 2000 units behind on the track.
    l.at(100, event::LapCompleted{2, 1, -1});
    l.at(130, event::LapCompleted{3, 1, -1});
    l.at(131, standings({{2, 1, 2500, 0, 0, false}, {3, 1, 500, 0, 0, false}}));
    s = l.snap();
    EXPECT_EQ(s->flag, "green");
    EXPECT_EQ(s->clock_ticks, 91);
    EXPECT_EQ(s->laps_to_go, 1);
    ASSERT_EQ(s->standings.size(), 2u);
    EXPECT_EQ(s->standings[0].name, "Anna");
    EXPECT_EQ(s->standings[0].gap_ticks, 0);
    EXPECT_EQ(s->standings[1].gap_ticks, 30);  // at the line of lap 1
    EXPECT_EQ(s->standings[1].gap_laps, 0);

    // Car 2 laps car 3: a whole lap ahead on the track.
    l.at(190, event::LapCompleted{2, 2, 90});
    l.at(191, event::FlagShown{WhiteFlag, 2});
    l.at(192, standings({{2, 2, 1000, 3000, 0, false}, {3, 1, 900, 0, 0, false}}));
    s = l.snap();
    EXPECT_EQ(s->flag, "white");
    EXPECT_EQ(s->standings[0].last_lap_ticks, 90);
    EXPECT_EQ(s->standings[0].best_lap_ticks, 90);
    EXPECT_TRUE(s->standings[0].white);
    EXPECT_EQ(s->standings[1].gap_laps, 1);

    l.at(250, event::FlagShown{ChequeredFlag, 2});
    l.at(250, event::CarFinished{2, 1});
    l.at(300, standings({{2, 2, 1200, 3000, 0, true}, {3, 1, 1000, 0, 0, false}}));
    s = l.snap();
    EXPECT_EQ(s->flag, "chequered");
    EXPECT_EQ(s->clock_ticks, 210) << "the race clock stops at the winner's line";
    EXPECT_TRUE(s->standings[0].finished);
    EXPECT_EQ(s->laps_to_go, 0);
}

TEST(LiveTiming, PracticeGapsAreToTheFastestLapAndTheTracksEveryCarHas) {
    Live l;
    CarConnection& a = add_car(l.f.host, 2, TrackMenu);
    CarConnection& b = add_car(l.f.host, 3, TrackMenu);
    a.track_short_names = {"OVAL", "SHORT", "SPEEDWY"};
    a.track_long_names = {"Practice Oval", "Short Track", "Grand Speedway"};
    b.track_short_names = {"SPEEDWY", "OVAL"};
    b.track_long_names = {"Grand Speedway", "Practice Oval"};
    l.at(1, event::TrackListReceived{3, 2});
    auto s = l.snap();
    ASSERT_EQ(s->tracks.size(), 2u);
    EXPECT_EQ(s->tracks[0].short_name, "OVAL");
    EXPECT_EQ(s->tracks[1].long_name, "Grand Speedway");
    EXPECT_EQ(s->laps_to_go, -1);

    l.at(2, event::SessionInitialised{Practice, 20, {2, 3}});
    l.at(3, event::SessionStarted{Practice});
    l.at(3, event::FlagShown{GreenFlag, 0});
    l.at(50, event::LapCompleted{2, 1, 45});
    l.at(60, event::LapCompleted{3, 1, 50});
    l.at(61, event::Standings{Practice, 3000, {{2, 1, 10, 1500, 0, false}, {3, 1, 10, 1666, 0, false}}});
    s = l.snap();
    EXPECT_EQ(s->flag, "green");
    EXPECT_EQ(s->standings[1].gap_ticks, 5);
    EXPECT_EQ(s->entrants.size(), 2u);
}

}  // namespace
