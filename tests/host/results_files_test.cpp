// The results files: the JSON and CSV of an ended session, their names, and
// writing them so that a crash leaves no half file.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "host/results_files.h"
#include "race/result_json.h"
#include "support/recorded_sessions.h"

namespace {

using nlohmann::json;
using recorded::finished_race;
using recorded::play;
using recorded::Step;

// Parsing the text back shows that it is valid JSON. Comparing row 0 with result_row_json ties the
// file to that function, so a field added to or changed in one place cannot drift from the other.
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
    // The winner has nobody ahead to be behind, so the gap is null and not 0, which a reader could
    // take for a dead heat.
    EXPECT_TRUE(doc["rows"][0]["gap_ms"].is_null());
}

// A spreadsheet may run a cell that begins with =, +, - or @, so such a name gets a leading
// apostrophe and is quoted. Quoting otherwise follows the CSV rule: a,b is quoted for its comma
// alone, and quotes inside a field are doubled. The hyphen in Ann-Marie is not at the start, so
// that name stays bare.
TEST(ResultsFiles, CsvNamesThatLookLikeFormulasAreNotRunBySpreadsheets) {
    SessionResult s = finished_race();
    const struct {
        const char* name;
        // The expected text as it stands in the file, with its surrounding quotes and doubled
        // inner ones.
        const char* field;
    } cases[] = {
        {"=2+5", "\"'=2+5\""},
        {"+1", "\"'+1\""},
        {"-x", "\"'-x\""},
        {"@SUM(A1)", "\"'@SUM(A1)\""},
        {"=a,\"b\"", "\"'=a,\"\"b\"\"\""},
        {"Ann-Marie", "Ann-Marie"},
        {"a,b", "\"a,b\""},
    };
    // Each row is a copy of the first, so each line begins with the same 1,2, and differs only in
    // the name.
    s.rows.assign(std::size(cases), s.rows[0]);
    for (std::size_t i = 0; i < std::size(cases); ++i) s.rows[i].name = cases[i].name;
    std::istringstream in(results_csv(s));
    std::string line;
    std::getline(in, line);  // the header
    for (const auto& c : cases) {
        ASSERT_TRUE(std::getline(in, line));
        // The comma added after the field closes the match: without it a name with extra text at
        // its end would pass too.
        std::string prefix = "1,2,";
        (prefix += c.field) += ',';
        EXPECT_THAT(line, ::testing::StartsWith(prefix)) << c.name;
    }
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
    // Each character of ../../ becomes one underscore, which gives the six before etc; the slash
    // and the space further on become one each. Only the end of the stem is compared in full,
    // while the two checks above cover all of it.
    EXPECT_THAT(stem, ::testing::EndsWith("-s3-race-______etc_x_y"));
}

TEST(ResultsFiles, ACrashBeforeTheRenameLeavesTheEarlierFileWhole) {
    const auto dir = std::filesystem::temp_directory_path() / "ovalhub-results-test";
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
    const auto path = dir / "session.json";
    std::string error;
    ASSERT_TRUE(write_file_atomically(path, "first version\n", error)) << error;
    // A type of its own, so that the expected exception can only be the one thrown by the callback
    // here.
    struct Crash {};
    // The callback stands in for a crash at the last moment before the rename. The new text must
    // not have reached the path by then, and the exception must come out to the caller.
    EXPECT_THROW(write_file_atomically(path, "second, never finished\n", error, [] { throw Crash{}; }), Crash);
    std::ifstream in(path);
    const std::string text((std::istreambuf_iterator<char>(in)), {});
    EXPECT_EQ(text, "first version\n");
    // Windows does not let an open file be deleted, so the stream is closed before the folder is
    // cleared.
    in.close();

    // A whole session writes both its files, and nothing is left behind.
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
    ASSERT_TRUE(write_results(dir, finished_race(), error)) << error;
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(dir))
        names.push_back(entry.path().filename().string());
    // A directory is listed in no particular order. Sorted, the .csv comes before the .json, as
    // both share one stem.
    std::sort(names.begin(), names.end());
    ASSERT_EQ(names.size(), 2u);
    EXPECT_THAT(names[0], ::testing::EndsWith("-s1-race-SPEEDWY.csv"));
    EXPECT_THAT(names[1], ::testing::EndsWith("-s1-race-SPEEDWY.json"));
    std::filesystem::remove_all(dir);
}

// The example of a results file in docs/http-api.md is this writer's output
// for a small race (its "start" is local time, so it is left out of the
// comparison).
TEST(ResultsFiles, TheDocumentedExampleIsWhatTheWriterWrites) {
    // Car 2 crosses at ticks 100, 190 and 280, 90 ticks apart, and finishes on the last crossing.
    // A change to these steps changes the example that the document must show.
    const SessionTiming t = play(Race, 2, {2},
                                 {{Step::Green, 90, 0, {2}},
                                  {Step::Forward, 100, 2},
                                  {Step::Forward, 190, 2},
                                  {Step::Forward, 280, 2},
                                  {Step::Finish, 280, 2},
                                  {Step::Close, 280}});
    const json written = json::parse(results_json(t.classify()));

    std::ifstream in(std::string(OVALHUB_SOURCE_DIR) + "/docs/http-api.md");
    const std::string doc((std::istreambuf_iterator<char>(in)), {});
    const std::string heading = "The JSON file (`\"schema\": 2`";
    // The inner search finds the heading and the outer one the first JSON block after it. If the
    // heading is missing, the outer search starts at npos and fails as well, so one check covers
    // both.
    const std::size_t at = doc.find("```json\n", doc.find(heading));
    ASSERT_NE(at, std::string::npos) << "no example after '" << heading << "' in docs/http-api.md";
    // The opening fence with its newline is 8 characters long, so the example runs from at + 8 up
    // to the closing fence.
    const std::size_t end = doc.find("```", at + 8);
    json example = json::parse(doc.substr(at + 8, end - at - 8));
    // The start is removed from a copy, so that the failure message can still print the whole
    // output.
    json compared = written;
    example.erase("start");
    compared.erase("start");
    EXPECT_EQ(example, compared) << "the example in docs/http-api.md should read:\n" << written.dump(2);
}

// The CSV's header documented in docs/http-api.md is the one written.
TEST(ResultsFiles, TheDocumentedCsvHeaderIsTheWritersHeader) {
    const std::string csv = results_csv(finished_race());
    std::ifstream in(std::string(OVALHUB_SOURCE_DIR) + "/docs/http-api.md");
    const std::string doc((std::istreambuf_iterator<char>(in)), {});
    const std::size_t at = doc.find("```text\nposition,");
    ASSERT_NE(at, std::string::npos) << "no CSV header in docs/http-api.md";
    // Here too the fence line is 8 characters, so the comparison starts at the word position and
    // ends before the newline.
    EXPECT_EQ(doc.substr(at + 8, doc.find('\n', at + 8) - at - 8), csv.substr(0, csv.find('\n')));
}

// The stewards' decisions rewrite a session's files: the first keeps each
// file as it was beside it, and no later one touches that; the session read
// back is as it ran (from the original) with the penalties of the file.
TEST(ResultsFiles, APenaltyRewritesTheFilesAndKeepsTheOriginalsOnce) {
    const auto dir = std::filesystem::temp_directory_path() / "ovalhub-penalty-test";
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
    // Binary mode keeps line endings as they are on disk, so the originals are compared byte for
    // byte.
    const auto text_of = [](const std::filesystem::path& p) {
        std::ifstream in(p, std::ios::binary);
        return std::string((std::istreambuf_iterator<char>(in)), {});
    };
    SessionResult as_run = finished_race();
    // Only an ended session can be read back by read_stored_session, as the open one further down
    // shows.
    as_run.ended = true;
    const std::string stem = results_file_stem(as_run);
    const auto json_path = dir / (stem + ".json");
    const auto csv_path = dir / (stem + ".csv");
    std::string error;
    ASSERT_TRUE(write_results(dir, as_run, error)) << error;
    const std::string json_as_run = text_of(json_path), csv_as_run = text_of(csv_path);

    const std::int32_t winner = as_run.rows[0].car;
    const std::vector<Penalty> given = {{winner, as_run.rows[0].name, PenaltyKind::Disqualified, 0, "underweight"}};
    ASSERT_TRUE(rewrite_results(dir, stem, apply_penalties(as_run, given), error)) << error;
    EXPECT_EQ(original_path(json_path).filename().string(), stem + ".json.original");
    EXPECT_EQ(text_of(original_path(json_path)), json_as_run);
    EXPECT_EQ(text_of(original_path(csv_path)), csv_as_run);
    const json doc = json::parse(text_of(json_path));
    // Disqualification moves the winner from the first row to the last.
    EXPECT_EQ(doc["rows"].back()["car"], winner);
    EXPECT_EQ(doc["rows"].back()["disqualified"], true);
    EXPECT_EQ(doc["penalties"][0]["reason"], "underweight");
    EXPECT_THAT(text_of(csv_path), ::testing::HasSubstr(",0,true,dsq: underweight,,,,,,,\n"));

    // A second decision: the originals stay as first kept.
    const std::vector<Penalty> more = {given[0], {as_run.rows[1].car, as_run.rows[1].name, PenaltyKind::Time, 5, ""}};
    // The list holds every penalty in force, the first one included, and is applied to the session
    // as it ran, not to the result already penalised.
    ASSERT_TRUE(rewrite_results(dir, stem, apply_penalties(as_run, more), error)) << error;
    EXPECT_EQ(text_of(original_path(json_path)), json_as_run);
    const auto stored = read_stored_session(json_path, error);
    ASSERT_TRUE(stored) << error;
    EXPECT_EQ(stored->penalties, more);
    // The penalties come from the rewritten file, but the session must match the one before any
    // decision, with the winner back in front.
    EXPECT_EQ(session_result_json(stored->as_run), session_result_json(as_run));

    // Without its original, a file that carries penalties cannot be worked out again.
    std::filesystem::remove(original_path(json_path));
    EXPECT_FALSE(read_stored_session(json_path, error));
    EXPECT_EQ(error, stem + ".json carries penalties but " + stem + ".json.original is gone");
    // A file never decided on is its own original; a session left open is refused.
    SessionResult open = as_run;
    open.ended = false;
    ASSERT_TRUE(write_results(dir, open, error)) << error;
    EXPECT_FALSE(read_stored_session(json_path, error));
    EXPECT_EQ(error, stem + ".json is not of an ended session");
    ASSERT_TRUE(write_results(dir, as_run, error)) << error;
    // The rewritten file carries no penalties, so it reads back although its original was removed
    // above.
    ASSERT_TRUE(read_stored_session(json_path, error)) << error;
    // A file that does not exist gives an empty result, not an exception.
    EXPECT_FALSE(read_stored_session(dir / "none.json", error));
    std::filesystem::remove_all(dir);
}

}  // namespace
