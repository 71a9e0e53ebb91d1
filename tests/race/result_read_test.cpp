// The one reader of a results file: what the writer's JSON gives back, and
// the damaged, foreign and oversized files it refuses with a reason.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>

#include <nlohmann/json.hpp>

#include "race/result_json.h"
#include "race/result_read.h"
#include "support/recorded_sessions.h"

namespace {

using nlohmann::json;

// Builds a complete results document: the schema version and start time, which the session's own
// JSON is merged into.
json file_of(const SessionResult& s) {
    json doc = {{"schema", results_schema_version}, {"start", "2026-12-17T20:15:01"}};
    doc.update(session_result_json(s));
    return doc;
}

TEST(ResultRead, EveryRecordedSessionReadsBackAsWritten) {
    for (const recorded::Case& c : recorded::cases()) {
        // The recorded steps are played through the timing model, so the rows come from real
        // classification and not from hand-written values.
        const SessionResult s = recorded::play(c.session, c.race_laps, c.cars, c.steps).classify();
        std::string error;
        // Written with indentation here and without it in the tests below, so the reader has to
        // accept both layouts.
        const auto back = read_result_file(file_of(s).dump(2), error);
        ASSERT_TRUE(back.has_value()) << c.name << ": " << error;
        EXPECT_EQ(back->start, "2026-12-17T20:15:01");
        // Compares the two sessions through the writer's JSON, which covers the fields that are
        // written and no others.
        EXPECT_EQ(session_result_json(back->session), session_result_json(s)) << c.name;
    }
}

TEST(ResultRead, DamagedAndForeignFilesAreRefusedWithTheReason) {
    const SessionResult race = recorded::play(recorded::cases()[1].session, recorded::cases()[1].race_laps,
                                              recorded::cases()[1].cars, recorded::cases()[1].steps)
                                   .classify();
    const std::string good = file_of(race).dump();
    // Each call starts from a new document, so one case's change never reaches the next.
    const auto edited = [&race](auto change) {
        json doc = file_of(race);
        change(doc);
        return doc.dump();
    };
    // Each text has one fault, and the reason need only appear within the error. Rows are counted
    // from 1 in messages, so an edit to rows[1] is reported as row 2. The oversized case appends 2
    // MiB of spaces, which JSON allows after the value, so size is the one ground for refusing it.
    const struct {
        const char* name;
        std::string text;
        const char* reason;
    } cases[] = {
        {"cut short", good.substr(0, good.size() / 2), "not JSON"},
        {"not an object", "[1, 2]", "not a JSON object"},
        {"an older schema", edited([](json& d) { d["schema"] = 1; }), "schema 1, not 2"},
        {"no schema (another program's file)", edited([](json& d) { d.erase("schema"); }), "field schema missing"},
        {"a session that is none", edited([](json& d) { d["session"] = 3; }), "field session not a session"},
        {"rows not a list", edited([](json& d) { d["rows"] = "x"; }), "field rows not a list"},
        {"a row's name a number", edited([](json& d) { d["rows"][0]["name"] = 7; }), "row 1: field name not text"},
        {"an unknown status", edited([](json& d) { d["rows"][1]["status"] = "won"; }), "row 2: field status unknown"},
        {"a negative lap time", edited([](json& d) { d["rows"][0]["lap_ms"][0] = -5; }), "not a time"},
        {"a fractional place", edited([](json& d) { d["rows"][0]["position"] = 1.5; }), "not a whole number"},
        {"a car out of range", edited([](json& d) { d["rows"][0]["car"] = 4096; }), "field car out of range"},
        {"a huge number", edited([](json& d) { d["number"] = 18446744073709551615ULL; }), "field number out of range"},
        {"a disqualified mark not true or false", edited([](json& d) { d["rows"][0]["disqualified"] = "yes"; }),
         "row 1: field disqualified not true or false"},
        {"too many rows", edited([](json& d) { d["rows"] = json::array_t(65, d["rows"][0]); }), "rows too long"},
        {"nested deep", std::string(5000, '[') + std::string(5000, ']'), "nested deeper than 6"},
        {"too big", good + std::string(2 << 20, ' '), "larger than"},
    };
    for (const auto& c : cases) {
        std::string error;
        EXPECT_FALSE(read_result_file(c.text, error).has_value()) << c.name;
        EXPECT_THAT(error, testing::HasSubstr(c.reason)) << c.name;
    }
    // The unedited text must pass; otherwise the refusals above could stem from the base document
    // and prove nothing about the edits.
    std::string error;
    EXPECT_TRUE(read_result_file(good, error).has_value()) << error;
}

// A file a penalty after the race rewrote: its rows in the new order, the
// disqualified car's marked, and the penalty's own marks, which the reader
// passes over.
TEST(ResultRead, APenalisedFileReadsWithItsDisqualifiedRow) {
    // A copy that can be changed, since the penalty is applied by hand after classification.
    SessionResult race = recorded::play(recorded::cases()[1].session, recorded::cases()[1].race_laps,
                                        recorded::cases()[1].cars, recorded::cases()[1].steps)
                             .classify();
    // With fewer than two rows, front and back would be the same row and the checks below would
    // contradict each other.
    ASSERT_GE(race.rows.size(), 2u);
    // The last row is marked, so the order of the rows needs no change.
    race.rows.back().disqualified = true;
    race.penalties.push_back({race.rows.back().car, race.rows.back().name, PenaltyKind::Disqualified, 0, "jumped"});
    const json doc = file_of(race);
    // An absent mark must read as false, which the check on the front row confirms after reading
    // back.
    EXPECT_FALSE(doc["rows"][0].contains("disqualified")) << "written only when set";
    std::string error;
    const auto back = read_result_file(doc.dump(), error);
    ASSERT_TRUE(back.has_value()) << error;
    EXPECT_TRUE(back->session.rows.back().disqualified);
    EXPECT_FALSE(back->session.rows.front().disqualified);
    EXPECT_EQ(session_result_json(back->session), session_result_json(race));
}

}  // namespace
