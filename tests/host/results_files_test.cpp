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

TEST(ResultsFiles, CsvNamesThatLookLikeFormulasAreNotRunBySpreadsheets) {
    SessionResult s = finished_race();
    const struct {
        const char* name;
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
    s.rows.assign(std::size(cases), s.rows[0]);
    for (std::size_t i = 0; i < std::size(cases); ++i) s.rows[i].name = cases[i].name;
    std::istringstream in(results_csv(s));
    std::string line;
    std::getline(in, line);  // the header
    for (const auto& c : cases) {
        ASSERT_TRUE(std::getline(in, line));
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
    for (const auto& entry : std::filesystem::directory_iterator(dir))
        names.push_back(entry.path().filename().string());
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
    const std::size_t at = doc.find("```json\n", doc.find(heading));
    ASSERT_NE(at, std::string::npos) << "no example after '" << heading << "' in docs/http-api.md";
    const std::size_t end = doc.find("```", at + 8);
    json example = json::parse(doc.substr(at + 8, end - at - 8));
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
    EXPECT_EQ(doc.substr(at + 8, doc.find('\n', at + 8) - at - 8), csv.substr(0, csv.find('\n')));
}

}  // namespace
