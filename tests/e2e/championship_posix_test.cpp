// ovalhub --championship: the built program prints the fixture season's table
// (or its JSON) and exits 0, with a line on standard error for each file it
// left out; an empty folder gives an empty table.
#if !defined(_WIN32)

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include <nlohmann/json.hpp>

#include <unistd.h>

#include "support/process.h"

namespace {

using namespace std::chrono_literals;

// Runs the built program as a child process and checks its exit status and printed text. Each case
// waits for the exit before it compares output, so the text is complete by then. The fixture
// season supplies the input and the expected table, while the folder for the empty case is made
// and removed by the test itself.
const std::filesystem::path season = std::filesystem::path(OVALHUB_SOURCE_DIR) / "tests/fixtures/championship";
const std::string skipped_damaged = "results archive: skipped 20261210-200000-s1-race-OVAL.json: not JSON\n";
const std::string skipped_foreign = "results archive: skipped 20261211-200000-s1-race-OVAL.json: schema 1, not 2\n";

// Binary mode keeps line endings as stored, since the result is compared byte for byte. A file
// that cannot be opened reads as an empty string, so it shows up as a mismatch in the comparison.
std::string read_file(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

TEST(ChampionshipEndToEnd, TheSeasonsTableAndItsJson) {
    ChildProcess table({OVALHUB_BINARY, "--championship", (season / "results").string(), "--config",
                        (season / "season.toml").string()});
    ASSERT_EQ(table.wait_exit(20s), 0) << table.output();
    // Standard error is unbuffered: its lines come before the table.
    EXPECT_EQ(table.output(), skipped_damaged + skipped_foreign + read_file(season / "expected.txt"));

    // The options come in another order than in the first run, with --json between them.
    ChildProcess as_json({OVALHUB_BINARY, "--config", (season / "season.toml").string(), "--json", "--championship",
                          (season / "results").string()});
    ASSERT_EQ(as_json.wait_exit(20s), 0) << as_json.output();
    const std::string out = as_json.output();
    // The skipped-file lines come first and hold no brace, so the JSON starts at the first one.
    // With exceptions off, bad JSON gives a discarded value, which the is_object check catches.
    const auto doc = nlohmann::json::parse(out.substr(out.find('{')), nullptr, false);
    ASSERT_TRUE(doc.is_object()) << out;
    EXPECT_EQ(doc["name"], "Winter Cup");
    std::string standings;
    for (const auto& d : doc["standings"]) {
        standings += std::to_string(d["position"].get<int>()) + " " + d["driver"].get<std::string>() + " " +
                     std::to_string(d["points"].get<int>()) + "\n";
    }
    // Bravo and Sim1 tie on 37 points yet take separate positions, 2 and 3.
    EXPECT_EQ(standings, "1 Alpha 51\n2 Bravo 37\n3 Sim1 37\n4 Delta 31\n5 Charlie 10\n");
    // Row 4 is Charlie, fifth in the standings checked above.
    const auto& charlie = doc["standings"][4]["results"];
    EXPECT_EQ(charlie[3]["disqualified"], true);
    EXPECT_EQ(charlie[2]["present"], false);
    EXPECT_EQ(charlie[2]["dropped"], true);
}

TEST(ChampionshipEndToEnd, AnEmptyFolderPrintsAnEmptyTableAndNoFolderIsAnError) {
    // The process id keeps simultaneous runs apart; remove_all clears leftovers under a reused id.
    const auto dir = std::filesystem::temp_directory_path() / ("ovalhub-championship-" + std::to_string(::getpid()));
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
    ChildProcess empty({OVALHUB_BINARY, "--championship", dir.string()});
    ASSERT_EQ(empty.wait_exit(20s), 0) << empty.output();
    EXPECT_EQ(empty.output(), "Championship: 0 sessions\n  pos  driver                 points  wins\n  (no results)\n");
    ChildProcess missing({OVALHUB_BINARY, "--championship", (dir / "nothing").string()});
    EXPECT_EQ(missing.wait_exit(20s), 1);
    EXPECT_THAT(missing.output(), testing::HasSubstr("is not a folder"));
    std::filesystem::remove_all(dir);
}

}  // namespace

#endif
