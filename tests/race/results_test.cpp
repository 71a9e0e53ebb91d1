// One timing model, many views: recorded sessions are fed to SessionTiming and
// every view of its classification (the console's table, the JSON row of the
// files and the API, the CSV row, the live page's standings) must tell the same
// laps, times, gaps and places.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <numeric>
#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "host/results_files.h"
#include "protocol/wire.h"
#include "protocol/messages.h"
#include "race/result_json.h"
#include "race/results.h"
#include "race/timing.h"
#include "web/live_timing.h"
#include "web/state_json.h"

namespace {

using nlohmann::json;

// One thing that happened, at a tick.
struct Step {
    enum Op { Green, Forward, Backward, Finish, Leave, Kick, Close } op;
    std::int64_t tick = 0;
    std::int32_t car = 0;
    std::vector<std::int32_t> behind_line = {};  // Green: cars short of the line
};

SessionTiming play(std::int32_t session, std::int32_t race_laps, const std::vector<std::int32_t>& cars,
                   const std::vector<Step>& steps) {
    SessionTiming t;
    std::vector<SessionTiming::Entrant> entrants;
    for (std::int32_t car : cars) entrants.push_back({car, "Driver" + std::to_string(car), "D" + std::to_string(car)});
    t.begin(1, session, "SPEEDWY", 1765000000000, race_laps, 0, entrants);
    for (const Step& s : steps) {
        switch (s.op) {
        case Step::Green: t.green(s.tick, s.behind_line); break;
        case Step::Forward: t.cross_forward(s.car, s.tick); break;
        case Step::Backward: t.cross_backward(s.car); break;
        case Step::Finish: t.finish(s.car); break;
        case Step::Leave: t.left(s.car, false); break;
        case Step::Kick: t.left(s.car, true); break;
        case Step::Close: t.close(); break;
        }
    }
    return t;
}

std::vector<std::string> csv_lines(const SessionResult& s) {
    std::istringstream in(results_csv(s));
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

struct Case {
    const char* name;
    std::int32_t session;
    std::int32_t race_laps;
    std::vector<std::int32_t> cars;
    std::vector<Step> steps;
    std::vector<std::string> csv;  // the rows, without the header line
};

const std::vector<Case>& cases() {
    using S = Step;
    static const std::vector<Case> all = {
        {"practice: the crossing from the grid starts lap 1, untimed; a kicked car keeps its best",
         Practice, 20, {2, 3, 4},
         {{S::Green, 10}, {S::Forward, 100, 2}, {S::Forward, 120, 3}, {S::Forward, 190, 2},
          {S::Forward, 205, 3}, {S::Forward, 285, 2}, {S::Kick, 300, 3}, {S::Forward, 310, 4}, {S::Close, 320}},
         {"1,3,Driver3,D3,2,,,0:02.833,2,0:02.833,kicked,2,1,- 0:02.833",
          "2,2,Driver2,D2,3,,+0:00.167,0:03.000,2,0:03.167,finished,,1,- 0:03.000 0:03.167",
          "3,4,Driver4,D4,1,,,,,,finished,,1,-"}},
        {"race: pace lap, lapped car, a tie on the line, a car that leaves",
         Race, 3, {2, 3, 4, 5},
         {{S::Forward, 40, 2},  // the pace lap: not a lap of the race
          {S::Green, 90, 0, {2, 3}},
          {S::Forward, 100, 2}, {S::Forward, 100, 3},  // to the line: lap 0
          {S::Forward, 190, 2}, {S::Forward, 190, 3}, {S::Forward, 200, 4}, {S::Forward, 205, 5},
          {S::Leave, 250, 5},
          {S::Forward, 280, 2}, {S::Forward, 282, 3},
          {S::Forward, 370, 2}, {S::Finish, 370, 2}, {S::Forward, 370, 3}, {S::Finish, 370, 3},
          {S::Forward, 380, 4}, {S::Finish, 380, 4},
          {S::Forward, 470, 2}},  // after the flag: not the race's
         {"1,2,Driver2,D2,3,0:09.333,,0:03.000,2,0:03.000,finished,,0,0:03.333 0:03.000 0:03.000",
          "2,3,Driver3,D3,3,0:09.333,+0:00.000,0:02.933,3,0:02.933,finished,,0,0:03.333 0:03.067 0:02.933",
          "3,4,Driver4,D4,2,0:09.666,+1 lap,0:06.000,2,0:06.000,finished,,0,0:03.666 0:06.000",
          "4,5,Driver5,D5,1,0:03.833,+0:00.500,,,0:03.833,disconnected,1,0,0:03.833"}},
        {"practice: backing over the line takes the lap back; it is timed again from the crossing before",
         Practice, 20, {2},
         {{S::Green, 0}, {S::Forward, 30, 2}, {S::Forward, 120, 2}, {S::Backward, 122, 2}, {S::Forward, 124, 2},
          {S::Close, 200}},
         {"1,2,Driver2,D2,2,,,0:03.133,2,0:03.133,finished,,1,- 0:03.133"}},
    };
    return all;
}

TEST(Timing, EveryViewTellsTheModelsClassification) {
    for (const Case& c : cases()) {
        SCOPED_TRACE(c.name);
        const SessionTiming timing = play(c.session, c.race_laps, c.cars, c.steps);
        const SessionResult s = timing.classify();
        ASSERT_EQ(s.rows.size(), c.csv.size());

        // CSV: pinned whole.
        const std::vector<std::string> csv = csv_lines(s);
        ASSERT_EQ(csv.size(), c.csv.size() + 1);
        EXPECT_EQ(csv[0],
                  "position,car,name,nick,laps,total,gap,best_lap,best_lap_number,last_lap,status,status_lap,"
                  "untimed_laps,lap_times");
        for (std::size_t i = 0; i < c.csv.size(); ++i) EXPECT_EQ(csv[i + 1], c.csv[i]);

        const std::vector<std::string> table = results_table(s);
        const json doc = session_result_json(s);
        LiveSnapshot snapshot;
        snapshot.track_length = 3000;
        snapshot.standings = live_standings(s);
        const json state = json::parse(state_json(snapshot));
        for (std::size_t i = 0; i < s.rows.size(); ++i) {
            const ResultRow& r = s.rows[i];
            SCOPED_TRACE(r.car);
            const json& row = doc["rows"][i];
            const json& live = state["standings"][i];
            // Laps: as many lap times as laps; a lap without a time says so.
            EXPECT_EQ(r.lap_ms.size(), static_cast<std::size_t>(r.laps));
            EXPECT_EQ(row["laps"], r.laps);
            EXPECT_EQ(live["laps"], r.laps);
            std::int32_t nulls = 0;
            for (const json& t : row["lap_ms"]) nulls += t.is_null() ? 1 : 0;
            EXPECT_EQ(row["untimed_laps"], nulls);
            // A race's total is the sum of its lap times.
            if (s.session == Race && r.total_ms >= 0) {
                EXPECT_EQ(std::accumulate(r.lap_ms.begin(), r.lap_ms.end(), std::int64_t{0}), r.total_ms);
            }
            // Place, gap and best lap: the same in every view.
            EXPECT_EQ(row["position"], r.position);
            EXPECT_EQ(live["position"], r.position);
            EXPECT_EQ(row["car"], r.car);
            EXPECT_EQ(live["car"], r.car);
            const std::string gap = format_gap(r);
            if (r.gap_laps > 0) {
                EXPECT_TRUE(row["gap_ms"].is_null());
                EXPECT_EQ(row["gap_laps"], r.gap_laps);
                EXPECT_EQ(live["gap"]["laps"], r.gap_laps);
            } else if (r.gap_ms >= 0) {
                EXPECT_EQ(row["gap_ms"], r.gap_ms);
                EXPECT_EQ(live["gap"]["ms"], r.gap_ms);
            } else {
                EXPECT_TRUE(gap.empty());
                EXPECT_TRUE(row["gap_ms"].is_null());
                EXPECT_TRUE(live["gap"].is_null());  // the leader, or nothing to compare
            }
            EXPECT_EQ(row["best_lap_ms"], r.best_lap_ms < 0 ? json(nullptr) : json(r.best_lap_ms));
            EXPECT_EQ(live["best_lap_ms"], row["best_lap_ms"]);
            EXPECT_EQ(row["status"], result_status_name(r.status));
            // The console's line shows the same figures.
            const std::string& line = table[i + 2];
            EXPECT_THAT(line, ::testing::HasSubstr(format_ms(r.best_lap_ms)));
            EXPECT_THAT(line, ::testing::HasSubstr(gap.empty() ? "-" : gap));
            EXPECT_THAT(line, ::testing::HasSubstr(result_status_name(r.status)));
        }
        if (s.session != Race) {
            EXPECT_FALSE(doc.contains("race_laps"));
        }
    }
}

TEST(Timing, TheGamesFiguresComeFromTheSameModel) {
    // A race: car 2 behind the line at the green, car 3 past it.
    SessionTiming t = play(Race, 2, {2, 3}, {{Step::Green, 30, 0, {2}}});
    EXPECT_EQ(t.laps(2), -1);
    EXPECT_EQ(t.laps(3), 0);
    EXPECT_EQ(t.line_time_ms(2), -1);
    EXPECT_EQ(t.cross_forward(2, 60).lap, 0);
    EXPECT_EQ(t.line_time_ms(2), 1000);
    const Crossing lap1 = t.cross_forward(2, 150);
    EXPECT_EQ(lap1.lap, 1);
    EXPECT_EQ(lap1.lap_ticks, 120);  // from the green
    EXPECT_EQ(t.best_lap_ms(2), 0) << "lap 1 never counts as the best";
    EXPECT_EQ(t.cross_forward(2, 240).lap_ticks, 90);
    EXPECT_EQ(t.best_lap_ms(2), 3000);
    EXPECT_TRUE(t.before(2, 3));
    EXPECT_EQ(t.finish(2), 1);
    EXPECT_TRUE(t.is_finished(2));
    EXPECT_FALSE(t.race_complete());
    t.left(3, false);
    EXPECT_TRUE(t.race_complete());
    // After the flag the game counts on; the classification does not.
    EXPECT_EQ(t.cross_forward(2, 330).lap, 3);
    EXPECT_EQ(t.classify().rows[0].laps, 2);
}

TEST(Timing, AClosedSessionIsFrozen) {
    SessionTiming t = play(Practice, 0, {2}, {{Step::Green, 0}, {Step::Forward, 30, 2}, {Step::Close, 40}});
    EXPECT_TRUE(t.closed());
    t.cross_forward(2, 120);
    const SessionResult s = t.classify();
    EXPECT_TRUE(s.ended);
    EXPECT_EQ(s.rows[0].laps, 1);
    EXPECT_EQ(s.rows[0].status, ResultStatus::Finished) << "a timed session is over for everyone still out";
}

TEST(Results, TheBookKeepsEveryClosedSessionByNumber) {
    ResultsBook book;
    EXPECT_EQ(book.ended_session(), nullptr);
    for (std::int32_t n : {1, 2}) {
        auto s = std::make_shared<SessionResult>();
        s->number = n;
        book.on_event(Event{0, 0, event::SessionClosed{Practice, n, s}});
    }
    EXPECT_EQ(book.ended_session()->number, 2);
    EXPECT_EQ(book.ended_session(1)->number, 1);
    EXPECT_EQ(book.ended_session(3), nullptr);
}

TEST(Results, TimesAreMinutesSecondsAndMilliseconds) {
    EXPECT_EQ(format_ms(-1), "-");
    EXPECT_EQ(format_ms(0), "0:00.000");
    EXPECT_EQ(format_ms(1), "0:00.001");
    EXPECT_EQ(format_ms(61500), "1:01.500");
    EXPECT_EQ(format_ms(3600000), "60:00.000");
}

// ---- files ----------------------------------------------------------------

SessionResult finished_race() {
    const Case& c = cases()[1];
    return play(c.session, c.race_laps, c.cars, c.steps).classify();
}

TEST(ResultsFiles, JsonCarriesTheSchemaAndTheRowsOfTheOneWriter) {
    const SessionResult s = finished_race();
    const json doc = json::parse(results_json(s));
    EXPECT_EQ(doc["schema"], 2);
    EXPECT_EQ(doc["number"], 1);
    EXPECT_EQ(doc["session_name"], "race");
    EXPECT_EQ(doc["track"], "SPEEDWY");
    EXPECT_EQ(doc["race_laps"], 3);
    EXPECT_TRUE(doc.contains("start"));
    ASSERT_EQ(doc["rows"].size(), 4u);
    EXPECT_EQ(doc["rows"][0], result_row_json(s.rows[0]));
    EXPECT_EQ(doc["rows"][0]["lap_ms"], (std::vector<int>{3333, 3000, 3000}));
    EXPECT_TRUE(doc["rows"][0]["gap_ms"].is_null());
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
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
    ASSERT_TRUE(write_results(dir, finished_race(), error)) << error;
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

// The example of a results file in docs/http-api.md is this writer's output
// for a small race (its "start" is local time, so it is left out of the
// comparison).
TEST(ResultsFiles, TheDocumentedExampleIsWhatTheWriterWrites) {
    const SessionTiming t = play(Race, 2, {2},
                                 {{Step::Green, 90, 0, {2}}, {Step::Forward, 100, 2}, {Step::Forward, 190, 2},
                                  {Step::Forward, 280, 2}, {Step::Finish, 280, 2}, {Step::Close, 280}});
    const json written = json::parse(results_json(t.classify()));

    std::ifstream in(std::string(OVALHUB_SOURCE_DIR) + "/docs/http-api.md");
    const std::string doc((std::istreambuf_iterator<char>(in)), {});
    const std::string heading = "The JSON file (`\"schema\": 2`";
    const std::size_t at = doc.find("```json\n", doc.find(heading));
    ASSERT_NE(at, std::string::npos) << "no example after '" << heading << "' in docs/http-api.md";
    const std::size_t end = doc.find("```", at + 8);
    json example = json::parse(doc.substr(at + 8, end - at - 8));
    json compared = written;
    example.erase("start");
    compared.erase("start");
    EXPECT_EQ(example, compared) << "the example in docs/http-api.md should read:\n" << written.dump(2);
}

}  // namespace
