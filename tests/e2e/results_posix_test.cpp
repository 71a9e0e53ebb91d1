// The outcome of a meeting through the built host and the stand-in: the race's
// classification on the console and in --results files, a stamped log with
// the typed commands, and SIGTERM stopping the host like quit, after writing
// the open session's results.
#if !defined(_WIN32)

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <cctype>
#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "support/process.h"

namespace {

using namespace std::chrono_literals;

std::vector<std::filesystem::path> files_in(const std::filesystem::path& dir, const std::string& ending) {
    std::vector<std::filesystem::path> out;
    if (!std::filesystem::exists(dir)) return out;
    for (const auto& e : std::filesystem::directory_iterator(dir))
        if (e.path().string().ends_with(ending)) out.push_back(e.path());
    std::sort(out.begin(), out.end());
    return out;
}

TEST(ResultsEndToEnd, RaceResultsOnTheConsoleAndInFilesAndSigtermWritesTheOpenSession) {
#if !defined(OVALHUB_SIM_BINARY)
    GTEST_SKIP() << "ovalhub-sim is not built";
#else
    const std::string port = std::to_string(free_tcp_port());
    const auto dir = std::filesystem::temp_directory_path() / ("ovalhub-results-" + port);
    std::filesystem::remove_all(dir);
    ChildProcess host({OVALHUB_BINARY, "-p", port, "--laps", "2", "--track-length", "3000", "--results", dir.string(),
                       "--timestamps"});
    ASSERT_TRUE(host.started());
    ASSERT_TRUE(host.wait_for("type 'help'\n")) << host.output();
    ChildProcess sim({OVALHUB_SIM_BINARY, "--port", port, "--cars", "2", "--track-length", "3000", "--speed", "100",
                      "--laps", "2", "--seconds", "40"});
    ASSERT_TRUE(host.wait_for("[car 3] 3 tracks\n", 15s)) << host.output();
    host.write_stdin("track SPEEDWY\nrace\n");
    ASSERT_TRUE(host.wait_for("finished P2\n", 30s)) << host.output();
    // When every car has finished, the classification follows.
    ASSERT_TRUE(host.wait_for("  pos car  driver", 5s)) << host.output();
    ASSERT_TRUE(host.wait_for("results of session 1 written to ", 5s)) << host.output();
    EXPECT_EQ(sim.wait_exit(20s), 0) << sim.output();

    const auto race_files = files_in(dir, "-s1-race-SPEEDWY.json");
    ASSERT_EQ(race_files.size(), 1u);
    EXPECT_EQ(files_in(dir, "-s1-race-SPEEDWY.csv").size(), 1u);
    std::ifstream in(race_files[0]);
    const auto doc = nlohmann::json::parse(in);
    EXPECT_EQ(doc["schema"], 1);
    ASSERT_EQ(doc["rows"].size(), 2u);
    for (const auto& row : doc["rows"]) {
        EXPECT_EQ(row["status"], "finished");
        EXPECT_EQ(row["laps"], 2);
        EXPECT_GT(row["best_lap_ms"].get<int>(), 0);
    }
    EXPECT_EQ(doc["rows"][0]["position"], 1);
    EXPECT_EQ(doc["rows"][0]["name"].get<std::string>().rfind("Sim", 0), 0u);

    // A practice left open is written when the host is stopped.
    host.write_stdin("results\npractice\n");
    ASSERT_TRUE(host.wait_for("session 0 initialised")) << host.output();
    host.terminate();
    EXPECT_EQ(host.wait_exit(10s), 0) << host.output();
    EXPECT_EQ(files_in(dir, "-s2-practice-SPEEDWY.json").size(), 1u);

    // Every line stamped; the start, each typed command and the stop recorded.
    const std::string out = host.output();
    std::istringstream lines(out);
    // "2026-12-17T17:02:41.789 ": digits where the pattern has 9.
    auto stamped = [](const std::string& line) {
        const std::string pattern = "9999-99-99T99:99:99.999 ";
        if (line.size() <= pattern.size()) return false;
        for (std::size_t i = 0; i < pattern.size(); ++i)
            if (pattern[i] == '9' ? !std::isdigit(static_cast<unsigned char>(line[i])) : line[i] != pattern[i])
                return false;
        return true;
    };
    int n = 0;
    for (std::string line; std::getline(lines, line); ++n) EXPECT_TRUE(stamped(line)) << line;
    EXPECT_GT(n, 10);
    EXPECT_THAT(out, ::testing::HasSubstr(" ovalhub 0.1.0 started: "));
    EXPECT_THAT(out, ::testing::HasSubstr(" > track SPEEDWY\n"));
    EXPECT_THAT(out, ::testing::HasSubstr(" > results\n"));
    EXPECT_THAT(out, ::testing::EndsWith(" ovalhub stopped\n"));
    std::filesystem::remove_all(dir);
#endif
}

TEST(ResultsEndToEnd, WithoutTimestampsTheLinesAreAsBefore) {
    ChildProcess host({OVALHUB_BINARY, "-p", std::to_string(free_tcp_port())});
    ASSERT_TRUE(host.started());
    ASSERT_TRUE(host.wait_for("type 'help'\n")) << host.output();
    host.write_stdin("autogo off\nquit\n");
    EXPECT_EQ(host.wait_exit(5s), 0);
    EXPECT_THAT(host.output(), ::testing::StartsWith("ovalhub host listening on port "));
    // The command's answer, and neither the typed line nor a stop line.
    EXPECT_THAT(host.output(), ::testing::EndsWith(" - type 'help'\nautogo off\n"));
}

}  // namespace

#endif
