// The classification built from a race's events: finishing order, lapped and
// disconnected cars, ties, practice by best lap; and the files it becomes.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "host/results_files.h"
#include "race/messages.h"
#include "race/results.h"

namespace {

// Feeds a ResultsBook events at chosen ticks.
struct Feed {
    ResultsBook book;
    std::int64_t tick = 0;
    std::int64_t wall_ms = 1765000000000;  // a December afternoon

    void at(std::int64_t t, EventData d) {
        tick = t;
        book.on_event(Event{tick, wall_ms + tick * 1000 / 30, std::move(d)});
    }
    void identify(std::int32_t car, const std::string& name) { at(tick, event::CarIdentified{car, name, name.substr(0, 3), "10.0.0.1:5000"}); }
    void lap(std::int64_t t, std::int32_t car, std::int32_t n, std::int64_t lap_ticks) {
        at(t, event::LapCompleted{car, n, lap_ticks});
    }
};

// A three-lap race of four cars: car 2 wins, car 3 is second on the same lap,
// car 4 is lapped, car 5 leaves on lap 1.
Feed race_with_every_kind_of_ending() {
    Feed f;
    for (int car : {2, 3, 4, 5}) f.identify(car, "Driver" + std::to_string(car));
    f.at(0, event::TrackSelected{"SPEEDWY"});
    f.at(0, event::SessionInitialised{Race, 3, {2, 3, 4, 5}});
    f.at(100, event::SessionGreen{Race, 2});
    // Lap 0 crossings (from the grid), untimed.
    for (int car : {2, 3, 4, 5}) f.lap(110, car, 0, -1);
    f.lap(200, 2, 1, 90);
    f.lap(203, 3, 1, 93);
    f.lap(205, 5, 1, 95);
    f.lap(215, 4, 1, 105);
    f.at(220, event::CarLeft{5, event::LeaveReason::TimedOut, "10.0.0.5:1"});
    f.lap(290, 2, 2, 90);
    f.lap(294, 3, 2, 91);
    f.lap(330, 4, 2, 115);
    f.lap(380, 2, 3, 90);
    f.at(380, event::CarFinished{2, 1});
    f.lap(385, 3, 3, 91);
    f.at(385, event::CarFinished{3, 2});
    f.lap(440, 4, 3, 110);  // the race is won: its next crossing ends it a lap down
    f.at(440, event::CarFinished{4, 3});
    return f;
}

TEST(Results, RaceByFinishingOrderWithLappedAndDisconnectedCars) {
    Feed f = race_with_every_kind_of_ending();
    // Every car that is still there has finished: the session ended by itself.
    ASSERT_EQ(f.book.open_session(), nullptr);
    const SessionResult* s = f.book.ended_session();
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(s->number, 1);
    EXPECT_EQ(s->track, "SPEEDWY");
    ASSERT_EQ(s->rows.size(), 4u);

    struct Want {
        std::int32_t car;
        std::int32_t laps;
        std::int64_t total_ticks, gap_ticks;
        std::int32_t gap_laps;
        std::int64_t best;
        std::int32_t best_lap;
        ResultStatus status;
        std::int32_t status_lap;
    };
    const Want want[] = {
        {2, 3, 280, 0, 0, 90, 1, ResultStatus::Finished, 0},
        {3, 3, 285, 5, 0, 91, 2, ResultStatus::Finished, 0},
        {4, 3, 340, 60, 0, 105, 1, ResultStatus::Finished, 0},
        {5, 1, 105, 0, 2, 95, 1, ResultStatus::Disconnected, 1},
    };
    for (std::size_t i = 0; i < 4; ++i) {
        const ResultRow& r = s->rows[i];
        SCOPED_TRACE(r.car);
        EXPECT_EQ(r.position, static_cast<std::int32_t>(i + 1));
        EXPECT_EQ(r.car, want[i].car);
        EXPECT_EQ(r.laps, want[i].laps);
        EXPECT_EQ(r.total_ticks, want[i].total_ticks);
        EXPECT_EQ(r.gap_ticks, want[i].gap_ticks);
        EXPECT_EQ(r.gap_laps, want[i].gap_laps);
        EXPECT_EQ(r.best_lap_ticks, want[i].best);
        EXPECT_EQ(r.best_lap_number, want[i].best_lap);
        EXPECT_EQ(r.status, want[i].status);
        EXPECT_EQ(r.status_lap, want[i].status_lap);
    }
    EXPECT_EQ(s->rows[0].name, "Driver2");
    EXPECT_EQ(s->rows[0].lap_ticks, (std::vector<std::int64_t>{90, 90, 90}));
    // Lap chart: the place each car held when it completed each lap.
    EXPECT_EQ(s->rows[0].position_at_lap, (std::vector<std::int32_t>{1, 1, 1}));
    EXPECT_EQ(s->rows[1].position_at_lap, (std::vector<std::int32_t>{2, 2, 2}));
    EXPECT_EQ(s->rows[2].position_at_lap, (std::vector<std::int32_t>{4, 3, 3}));
    EXPECT_EQ(s->rows[3].position_at_lap, (std::vector<std::int32_t>{3}));
}

TEST(Results, RunningCarsTiedOnLapsGoByDistanceAndTheTableShowsGaps) {
    Feed f;
    f.identify(2, "Alpha");
    f.identify(3, "Bravo");
    f.at(0, event::SessionInitialised{Race, 10, {2, 3}});
    f.at(30, event::SessionGreen{Race, 0});
    f.lap(60, 3, 1, -1);
    f.lap(62, 2, 1, -1);
    f.at(70, event::Standings{Race, 6000, {{3, 1, 900, 0, 0, false}, {2, 1, 800, 0, 0, false}}});
    const SessionResult live = f.book.live();
    ASSERT_EQ(live.rows.size(), 2u);
    EXPECT_EQ(live.rows[0].car, 3);  // same laps, further along
    EXPECT_EQ(live.rows[1].car, 2);
    const auto table = results_table(live);
    ASSERT_EQ(table.size(), 4u);
    EXPECT_EQ(table[0], "results 1: race at (no track), 10 laps");
    EXPECT_THAT(table[2], ::testing::StartsWith("    1   3  Bravo"));
    EXPECT_THAT(table[3], ::testing::HasSubstr("+0:00.066"));  // crossed two ticks earlier
    EXPECT_THAT(table[3], ::testing::EndsWith("running"));
}

TEST(Results, PracticeByBestLapWithUntimedCarsLast) {
    Feed f;
    f.at(0, event::SessionInitialised{Practice, 20, {2, 3, 4}});
    f.lap(100, 2, 1, -1);
    f.lap(190, 2, 2, 90);
    f.lap(280, 2, 3, 95);
    f.lap(120, 3, 1, -1);
    f.lap(205, 3, 2, 85);
    f.lap(300, 4, 1, -1);  // no timed lap yet
    f.at(310, event::CarLeft{3, event::LeaveReason::Kicked, ""});
    f.book.end_session(0);
    const SessionResult* s = f.book.ended_session(1);
    ASSERT_NE(s, nullptr);
    std::vector<std::int32_t> order;
    for (const auto& r : s->rows) order.push_back(r.car);
    EXPECT_EQ(order, (std::vector<std::int32_t>{3, 2, 4}));
    EXPECT_EQ(s->rows[0].status, ResultStatus::Kicked);  // a kicked car keeps its best lap and its row
    EXPECT_EQ(s->rows[1].gap_ticks, 5);
    EXPECT_EQ(s->rows[1].last_lap_ticks, 95);
    EXPECT_EQ(f.book.ended_session(2), nullptr);
}

TEST(Results, ASessionEndsWithTheNextOneOrWhenTheCarsLeaveIt) {
    Feed f;
    std::vector<std::int32_t> ended;
    f.book.subscribe_end([&](const SessionResult& s) { ended.push_back(s.number); });
    f.at(0, event::SessionInitialised{Practice, 20, {2}});
    f.at(10, event::SessionInitialised{Qualifying, 20, {2}});
    f.at(20, event::SessionClosed{Qualifying});
    f.book.end_session(0);  // nothing open: nothing more
    EXPECT_EQ(ended, (std::vector<std::int32_t>{1, 2}));
}

TEST(Results, TimesAreMinutesSecondsAndMilliseconds) {
    EXPECT_EQ(format_ticks(-1), "-");
    EXPECT_EQ(format_ticks(0), "0:00.000");
    EXPECT_EQ(format_ticks(1), "0:00.033");
    EXPECT_EQ(format_ticks(30 * 61 + 15), "1:01.500");
    EXPECT_EQ(format_ticks(30 * 3600), "60:00.000");
}

// ---- files ----------------------------------------------------------------

TEST(ResultsFiles, JsonFollowsTheDocumentedSchemaAndCsvHasALineACar) {
    Feed f = race_with_every_kind_of_ending();
    const SessionResult& s = *f.book.ended_session();
    const auto doc = nlohmann::json::parse(results_json(s));
    EXPECT_EQ(doc["schema"], 1);
    EXPECT_EQ(doc["number"], 1);
    EXPECT_EQ(doc["session"], 6);
    EXPECT_EQ(doc["session_name"], "race");
    EXPECT_EQ(doc["track"], "SPEEDWY");
    EXPECT_EQ(doc["race_laps"], 3);
    ASSERT_EQ(doc["rows"].size(), 4u);
    const auto& first = doc["rows"][0];
    for (const char* key : {"position", "car", "name", "nick", "laps", "total_ms", "gap_ms", "gap_laps", "best_lap_ms",
                            "best_lap_number", "last_lap_ms", "lap_ms", "position_at_lap", "status", "status_lap"})
        EXPECT_TRUE(first.contains(key)) << key;
    EXPECT_EQ(first["total_ms"], 280 * 1000 / 30);
    EXPECT_EQ(first["lap_ms"], (std::vector<int>{3000, 3000, 3000}));
    EXPECT_EQ(doc["rows"][3]["status"], "disconnected");
    EXPECT_EQ(doc["rows"][3]["gap_laps"], 2);

    std::istringstream csv(results_csv(s));
    std::vector<std::string> lines;
    for (std::string line; std::getline(csv, line);) lines.push_back(line);
    ASSERT_EQ(lines.size(), 5u);
    EXPECT_EQ(lines[0],
              "position,car,name,nick,laps,total,gap,best_lap,best_lap_number,last_lap,status,status_lap,lap_times");
    EXPECT_EQ(lines[1], "1,2,Driver2,Dri,3,0:09.333,,0:03.000,1,0:03.000,finished,,0:03.000 0:03.000 0:03.000");
    EXPECT_EQ(lines[4], "4,5,Driver5,Dri,1,0:03.500,+2 laps,0:03.166,1,0:03.166,disconnected,1,0:03.166");
}

TEST(ResultsFiles, NamesAreSafeWhateverTheTrackIsCalled) {
    SessionResult s;
    s.number = 3;
    s.session = Race;
    s.start_ms = 0;
    s.track = "../../etc/x y";
    const std::string stem = results_file_stem(s);
    EXPECT_EQ(stem.find('/'), std::string::npos);
    EXPECT_EQ(stem.find(".."), std::string::npos);
    EXPECT_THAT(stem, ::testing::EndsWith("-s3-race-______etc_x_y"));
}

TEST(ResultsFiles, ACrashBeforeTheRenameLeavesTheEarlierFileWhole) {
    const auto dir = std::filesystem::temp_directory_path() / "ovalhub-results-test";
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
    const auto path = dir / "session.json";
    std::string error;
    ASSERT_TRUE(write_file_atomically(path, "first version\n", error)) << error;
    struct Crash {};
    EXPECT_THROW(write_file_atomically(path, "second, never finished\n", error, [] { throw Crash{}; }), Crash);
    std::ifstream in(path);
    const std::string text((std::istreambuf_iterator<char>(in)), {});
    EXPECT_EQ(text, "first version\n");
    in.close();

    // A whole session writes both its files, and nothing is left behind.
    Feed f = race_with_every_kind_of_ending();
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
    ASSERT_TRUE(write_results(dir, *f.book.ended_session(), error)) << error;
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(dir)) names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    ASSERT_EQ(names.size(), 2u);
    EXPECT_THAT(names[0], ::testing::EndsWith("-s1-race-SPEEDWY.csv"));
    EXPECT_THAT(names[1], ::testing::EndsWith("-s1-race-SPEEDWY.json"));
    std::filesystem::remove_all(dir);
}

}  // namespace

namespace {

// The crossings of a race's pace lap are not laps of the race: the lap chart
// and the lap times start at the green.
TEST(Results, ARaceCountsFromTheGreen) {
    Feed f;
    f.at(0, event::SessionInitialised{Race, 2, {2, 3}});
    f.lap(40, 2, 1, -1);  // pace lap
    f.lap(42, 3, 1, -1);
    f.lap(80, 2, 2, 40);
    f.at(90, event::SessionGreen{Race, 2});
    f.lap(100, 2, 0, -1);
    f.lap(102, 3, 0, -1);
    f.lap(160, 2, 1, 60);
    f.lap(163, 3, 1, 61);
    const SessionResult live = f.book.live();
    ASSERT_EQ(live.rows.size(), 2u);
    for (const ResultRow& r : live.rows) {
        SCOPED_TRACE(r.car);
        EXPECT_EQ(r.laps, 1);
        EXPECT_EQ(r.lap_ticks.size(), 1u);
        EXPECT_EQ(r.position_at_lap, (std::vector<std::int32_t>{r.car == 2 ? 1 : 2}));
    }
}

}  // namespace
