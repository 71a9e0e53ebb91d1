// One timing model, many views: recorded sessions are fed to SessionTiming and
// every view of its classification (the console's table, the JSON row of the
// files and the API, the CSV row, the live page's standings) must tell the same
// laps, times, gaps and places. The views live in race, host and web: the
// program joins them.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <numeric>
#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "host/results_files.h"
#include "race/result_json.h"
#include "race/results.h"
#include "support/recorded_sessions.h"
#include "web/live_timing.h"
#include "web/state_json.h"

namespace {

using nlohmann::json;
using recorded::Case;
using recorded::cases;
using recorded::play;

std::vector<std::string> csv_lines(const SessionResult& s) {
    std::istringstream in(results_csv(s));
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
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
                  "untimed_laps,lap_times,total_ms,gap_ms,best_lap_ms,last_lap_ms,lap_times_ms,penalty_ms,disqualified,"
                  "penalties,link_packets_in,link_packets_out,link_damaged_frames,link_resent_blocks,"
                  "link_duplicate_blocks,link_round_trip_median_ms,link_round_trip_p95_ms");
        // The times again in whole ms after the pinned columns, for spreadsheets.
        for (std::size_t i = 0; i < c.csv.size(); ++i) {
            const ResultRow& r = s.rows[i];
            const auto ms = [](std::int64_t t) { return t < 0 ? std::string() : std::to_string(t); };
            std::string laps;
            for (std::int64_t t : r.lap_ms) (laps += laps.empty() ? "" : " ") += t < 0 ? "-" : std::to_string(t);
            std::string tail = ",";
            ((tail += ms(r.total_ms)) += ',') += r.gap_laps > 0 ? "" : ms(r.gap_ms);
            ((tail += ',') += ms(r.best_lap_ms)) += ',';
            ((tail += ms(r.last_lap_ms)) += ',') += laps;
            tail += ",0,false,,,,,,,,";  // no penalty, no link measured
            EXPECT_EQ(csv[i + 1], c.csv[i] + tail);
        }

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

}  // namespace
