// The stewards' penalties after a session, applied by the timing model to the
// classification as it ran: who moves, the gaps they leave, what is refused.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "protocol/messages.h"
#include "race/result_json.h"
#include "race/result_read.h"
#include "race/results.h"
#include "race/timing.h"
#include "support/recorded_sessions.h"

namespace {

using recorded::play;
using recorded::Step;

// A two-lap race at 30 ticks a second: cars 2, 3 and 4 finish a second apart
// (totals 6.666, 7.666 and 8.666 s), car 5 completes its first lap after the
// winner's second and leaves.
SessionResult two_lap_race() {
    // At 30 ticks a second tick 200 is 6666 ms, 230 is 7666 and 260 is 8666, fractions dropped.
    // Car 5 reaches the line at 210, 7.000 s, after car 2's second lap but before car 3's at 230:
    // it is a lap behind car 2 and yet only seconds behind car 3, which the cases with a new
    // leader rely on.
    return play(Race, 2, {2, 3, 4, 5},
                {{Step::Green, 0},
                 {Step::Forward, 100, 2},
                 {Step::Forward, 110, 3},
                 {Step::Forward, 120, 4},
                 {Step::Forward, 200, 2},
                 {Step::Finish, 200, 2},
                 {Step::Forward, 210, 5},
                 {Step::Leave, 220, 5},
                 {Step::Forward, 230, 3},
                 {Step::Finish, 230, 3},
                 {Step::Forward, 260, 4},
                 {Step::Finish, 260, 4},
                 {Step::Close, 270}})
        .classify();
}

Penalty time(std::int32_t car, std::int32_t seconds) {
    return {car, "Driver" + std::to_string(car), PenaltyKind::Time, seconds, "jumped the start"};
}
// Seconds stay 0 here: a disqualification needs no amount, whereas a time penalty of 0 is refused.
Penalty dsq(std::int32_t car) {
    return {car, "Driver" + std::to_string(car), PenaltyKind::Disqualified, 0, "underweight"};
}

// Each row as "car gap interval mark", the views' texts.
std::vector<std::string> rows_of(const SessionResult& s) {
    std::vector<std::string> out;
    for (const ResultRow& r : s.rows) {
        std::string interval;
        // Laps come before time, and a negative interval_ms stands for no interval, as on the
        // leader's and a disqualified car's row, which gives empty brackets.
        if (r.interval_laps > 0)
            interval = "+" + std::to_string(r.interval_laps) + "L";
        else if (r.interval_ms >= 0)
            interval = "+" + format_ms(r.interval_ms);
        // The space ahead of the mark is left dangling on a row without a penalty, so it is
        // trimmed to match the expected text.
        std::string line = std::to_string(r.position) + " car" + std::to_string(r.car) + " gap[" + format_gap(r) +
                           "] int[" + interval + "] " + penalty_mark(r);
        while (line.back() == ' ') line.pop_back();
        out.push_back(line);
    }
    return out;
}

TEST(Penalties, ATimePenaltyReordersCarsOnTheSameLapCountAndDisqualifiedGoLast) {
    const SessionResult as_run = two_lap_race();
    // Car 5's interval is at the line: when it completed lap 1, the car ahead had too.
    ASSERT_THAT(rows_of(as_run),
                ::testing::ElementsAre("1 car2 gap[] int[]", "2 car3 gap[+0:01.000] int[+0:01.000]",
                                       "3 car4 gap[+0:02.000] int[+0:01.000]", "4 car5 gap[+1 lap] int[+0:03.000]"));
    // Penalties count for the order and the gaps. Car 3 with 5 s has 12.666 s and falls behind car
    // 4's 8.666 s, 6.000 s from car 2. Car 2 with 1 s ties car 3 at 7.666 s and stays ahead; with
    // 2 s it drops behind car 3 and ties car 4 at 8.666 s. Car 5, having fewer laps, gets its
    // interval from the crossings of lap 1, without penalties: 7.000 - 4.000 = 3.000 s behind car
    // 4, 7.000 - 3.666 = 3.334 s behind car 3.
    const struct {
        const char* name;
        std::vector<Penalty> penalties;
        std::vector<std::string> rows;
    } cases[] = {
        {"5 s on the second puts it behind the third",
         {time(3, 5)},
         {"1 car2 gap[] int[]", "2 car4 gap[+0:02.000] int[+0:02.000]", "3 car3 gap[+0:06.000] int[+0:04.000] +5s",
          "4 car5 gap[+1 lap] int[+0:03.334]"}},
        {"1 s on the third is not enough to lose its place",
         {time(4, 1)},
         {"1 car2 gap[] int[]", "2 car3 gap[+0:01.000] int[+0:01.000]", "3 car4 gap[+0:03.000] int[+0:02.000] +1s",
          "4 car5 gap[+1 lap] int[+0:03.000]"}},
        {"a tie with the penalty keeps the order as run",
         {time(2, 1)},
         {"1 car2 gap[] int[] +1s", "2 car3 gap[+0:00.000] int[+0:00.000]", "3 car4 gap[+0:01.000] int[+0:01.000]",
          "4 car5 gap[+1 lap] int[+0:03.000]"}},
        {"two penalties on one car add up",
         {time(2, 1), time(2, 1)},
         {"1 car3 gap[] int[]", "2 car2 gap[+0:01.000] int[+0:01.000] +2s", "3 car4 gap[+0:01.000] int[+0:00.000]",
          "4 car5 gap[+0:03.334] int[+0:03.000]"}},
        {"the winner disqualified: the second leads, the winner is last without a gap",
         {dsq(2)},
         {"1 car3 gap[] int[]", "2 car4 gap[+0:01.000] int[+0:01.000]", "3 car5 gap[+0:03.334] int[+0:03.000]",
          "4 car2 gap[] int[] DSQ"}},
        {"a disqualified car's time penalty is moot",
         {time(3, 5), dsq(3)},
         {"1 car2 gap[] int[]", "2 car4 gap[+0:02.000] int[+0:02.000]", "3 car5 gap[+1 lap] int[+0:03.000]",
          "4 car3 gap[] int[] DSQ"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const SessionResult s = apply_penalties(as_run, c.penalties);
        EXPECT_EQ(rows_of(s), c.rows);
        // The list is kept whole and in order, even the time penalty that a disqualification makes
        // moot.
        EXPECT_EQ(s.penalties, c.penalties);
        // What happened stays as it was: the laps, the total driven, the chequered flag's order.
        for (const ResultRow& r : s.rows) {
            // Rows are paired by car number because positions may have changed; the lookup counts
            // on each car of the result being in as_run too.
            const auto was = std::find_if(as_run.rows.begin(), as_run.rows.end(),
                                          [&](const ResultRow& a) { return a.car == r.car; });
            EXPECT_EQ(r.total_ms, was->total_ms);
            EXPECT_EQ(r.finish_position, was->finish_position);
            EXPECT_EQ(r.lap_ms, was->lap_ms);
        }
    }
    // Cleared, the session is as it ran again, to the JSON it is written as.
    EXPECT_EQ(session_result_json(apply_penalties(as_run, {})), session_result_json(as_run));
}

TEST(Penalties, WhatCannotBeGivenIsRefusedWithTheReason) {
    const SessionResult race = two_lap_race();
    // Five laps were set but the session closes after car 2's second, so nobody finished and
    // places go by distance; seconds would have nothing to act on.
    SessionResult stopped =
        play(Race, 5, {2, 3}, {{Step::Green, 0}, {Step::Forward, 100, 2}, {Step::Forward, 200, 2}, {Step::Close, 210}})
            .classify();  // car 3 never reached the line
    // Crossings at ticks 30 and 120 give a lap of 90 ticks, 3 s, to be classified by.
    const SessionResult practice =
        play(Practice, 0, {2}, {{Step::Green, 0}, {Step::Forward, 30, 2}, {Step::Forward, 120, 2}, {Step::Close, 130}})
            .classify();
    // Time penalties on one car may repeat, so the same one can fill the list to its limit. Car 2
    // has none in it, which leaves the count as the only ground for refusal.
    const std::vector<Penalty> full(max_penalties, time(4, 1));
    const struct {
        const char* name;
        const SessionResult& session;
        std::vector<Penalty> given;
        Penalty penalty;
        const char* reason;  // empty: it applies
    } cases[] = {
        {"a car of the race", race, {}, time(3, 5), ""},
        {"a car that left", race, {}, time(5, 5), ""},
        {"a car not in the session", race, {}, time(9, 5), "car 9 did not take part in session 1"},
        {"no time", race, {}, time(3, 0), "a time penalty is from 1 to 3600 seconds"},
        {"more than an hour", race, {}, time(3, 3601), "a time penalty is from 1 to 3600 seconds"},
        {"disqualified twice", race, {dsq(3)}, dsq(3), "car 3 is already disqualified"},
        {"past the most a session carries", race, full, dsq(2), "session 1 carries 64 penalties, the most it takes"},
        {"time in a timed session", practice, {}, time(2, 5), "classified by best lap"},
        {"disqualified in a timed session", practice, {}, dsq(2), ""},
        {"a car still out when the race was stopped", stopped, {}, time(2, 5), "placed by distance, not time"},
        {"a car without a lap", stopped, {}, dsq(3), ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string refusal = penalty_refusal(c.session, c.given, c.penalty);
        // HasSubstr with an empty string matches any text, so acceptance needs the exact
        // comparison.
        if (*c.reason == '\0')
            EXPECT_EQ(refusal, "");
        else
            EXPECT_THAT(refusal, ::testing::HasSubstr(c.reason));
    }
}

// The files carry the decisions, and the one reader takes them back within its limits.
TEST(Penalties, TheResultsFileCarriesThemAndTheReaderChecksThem) {
    // Car 4 now leads, car 3 is second at 12.666 s, car 5 third with fewer laps and car 2 last,
    // which fixes the row numbers used below.
    const SessionResult s = apply_penalties(two_lap_race(), {time(3, 5), dsq(2)});
    nlohmann::json written = {{"schema", results_schema_version}, {"start", "2026-12-17T20:15:01"}};
    written.update(session_result_json(s));
    // On a json that is not const, operator[] adds a null for a missing key, which would then end
    // up in the dumps below.
    const nlohmann::json& doc = written;  // looked at, not changed
    EXPECT_EQ(doc["penalties"][0],
              (nlohmann::json{
                  {"car", 3}, {"name", "Driver3"}, {"kind", "time"}, {"seconds", 5}, {"reason", "jumped the start"}}));
    EXPECT_EQ(doc["penalties"][1]["kind"], "dsq");
    EXPECT_EQ(doc["rows"][3]["car"], 2);
    EXPECT_EQ(doc["rows"][3]["disqualified"], true);
    EXPECT_EQ(doc["rows"][1]["car"], 3);
    EXPECT_EQ(doc["rows"][1]["penalty_ms"], 5000);
    EXPECT_EQ(doc["rows"][1]["disqualified"], false);
    EXPECT_FALSE(doc["rows"][0].contains("penalty_ms")) << "only the rows decided on carry the fields";

    std::string error;
    const auto back = read_result_file(doc.dump(), error);
    ASSERT_TRUE(back) << error;
    // Comparing the JSON of both covers the fields that session_result_json writes.
    EXPECT_EQ(session_result_json(back->session), session_result_json(s));

    // Works on a copy, so each case makes a single change to a document that was read without
    // error above.
    const auto edited = [&doc](auto change) {
        nlohmann::json d = doc;
        change(d);
        return d.dump();
    };
    // Messages count from 1 while the edits index from 0: penalties[1] is penalty 2, rows[3] is
    // row 4. The 65 penalties are one more than the 64 a session takes.
    const struct {
        const char* name;
        std::string text;
        const char* reason;
    } damaged[] = {
        {"a long reason", edited([](auto& d) { d["penalties"][0]["reason"] = std::string(257, 'x'); }),
         "penalty 1: field reason too long"},
        {"a reason of two lines", edited([](auto& d) { d["penalties"][0]["reason"] = "a\nb"; }), "not one line"},
        {"an unknown kind", edited([](auto& d) { d["penalties"][1]["kind"] = "warning"; }),
         "penalty 2: field kind unknown"},
        {"time without seconds", edited([](auto& d) { d["penalties"][0]["seconds"] = 0; }), "does not fit the kind"},
        {"too many", edited([](auto& d) { d["penalties"] = nlohmann::json::array_t(65, d["penalties"][1]); }),
         "field penalties too long"},
        {"disqualified not a truth", edited([](auto& d) { d["rows"][3]["disqualified"] = "yes"; }),
         "row 4: field disqualified not true or false"},
        {"a negative penalty", edited([](auto& d) { d["rows"][1]["penalty_ms"] = -5; }),
         "row 2: field penalty_ms out of range"},
    };
    for (const auto& c : damaged) {
        SCOPED_TRACE(c.name);
        // The error string is shared by the cases, so a failed read must write its own reason over
        // the last one.
        EXPECT_FALSE(read_result_file(c.text, error));
        EXPECT_THAT(error, ::testing::HasSubstr(c.reason));
    }
}

}  // namespace
