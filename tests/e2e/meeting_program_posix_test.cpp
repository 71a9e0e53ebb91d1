// A meeting that runs itself: the built host with a [meeting] program in its
// config file, its standard input closed and no admin, and three ovalhub-sim
// cars. Two meetings of a short practice and a two-lap race must run, each
// session's results be written, each race have a winner, and the event file
// show every step the program took.
#if !defined(_WIN32)

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "host/event_follow.h"
#include "support/process.h"

namespace {

using namespace std::chrono_literals;
using nlohmann::json;

std::size_t count_if_event(const std::vector<json>& events, const std::function<bool(const json&)>& match) {
    return static_cast<std::size_t>(std::count_if(events.begin(), events.end(), match));
}

TEST(MeetingProgramEndToEnd, TwoMeetingsRunWithNoOperator) {
#if !defined(OVALHUB_SIM_BINARY)
    GTEST_SKIP() << "ovalhub-sim is not built";
#else
    const std::uint16_t port = free_tcp_port();
    const auto dir = std::filesystem::temp_directory_path() / ("ovalhub-program-" + std::to_string(port));
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
    const auto config = dir / "ovalhub.toml";
    // The practice is minutes in a real program; a text in seconds keeps the test short.
    std::ofstream(config) << "track-length = 3000\n"
                             "events = \"events.jsonl\"\n"
                             "results = \"results\"\n"
                             "\n"
                             "[meeting]\n"
                             "min-cars = 3\n"
                             "tracks = [\"NOSUCH\", \"SPEEDWY\"]\n"
                             "track-wait = \"1s\"\n"
                             "practice = \"3s\"\n"
                             "race-laps = 2\n"
                             "results = \"2s\"\n"
                             "go-after = \"10s\"\n"
                             "meetings = 2\n";
    kit::StartOptions closed_input;
    closed_input.pipe_stdin = false;
    ChildProcess host(
        {OVALHUB_BINARY, "-p", std::to_string(port), "--listen", "127.0.0.1", "--config", config.string()},
        closed_input);
    ASSERT_TRUE(host.started());
    ASSERT_TRUE(host.wait_for("meeting: waiting for 3 more drivers\n")) << host.output();
    ChildProcess sim({OVALHUB_SIM_BINARY, "--port", std::to_string(port), "--cars", "3", "--track-length", "3000",
                      "--speed", "100", "--seconds", "60"});
    ASSERT_TRUE(sim.started());
    const bool done = host.wait_for("meeting: the program has run its last meeting (2 meetings)", 50s);
    // What the program did not get to is in the transcript.
    sim.kill();
    host.terminate();
    const std::string transcript = "--- host:\n" + host.output() + "--- sim:\n" + sim.output();
    ASSERT_TRUE(done) << transcript;

    EventFollower follow(dir / "events.jsonl");
    std::vector<json> events;
    do {
        const std::vector<json> more = follow.poll();
        events.insert(events.end(), more.begin(), more.end());
    } while (!follow.caught_up());
    EXPECT_EQ(follow.skipped(), 0u);

    // Every step, through the operator's commands, each done: the track every
    // car offers from the rotation, then practice, race and back to the menu.
    std::vector<std::string> steps;
    for (const json& e : events) {
        if (e["event"] != "program_step") continue;
        EXPECT_EQ(e["caller"], "meeting");
        EXPECT_TRUE(e["ok"].get<bool>()) << e.dump();
        steps.push_back(e["line"]);
    }
    const std::vector<std::string> meeting = {"track SPEEDWY", "practice", "set laps 2", "race", "exit 0"};
    std::vector<std::string> both = meeting;
    both.insert(both.end(), meeting.begin(), meeting.end());
    EXPECT_EQ(steps, both) << transcript;
    EXPECT_NE(host.output().find("> practice (meeting)\n"), std::string::npos) << transcript;

    // Both meetings' sessions, each closed with its results written.
    auto initialised = [&](int session) {
        return count_if_event(events, [&](const json& e) {
            return e["event"] == "session_initialised" && e["session"] == session && e["cars"].size() == 3;
        });
    };
    EXPECT_EQ(initialised(0), 2u) << transcript;
    EXPECT_EQ(initialised(6), 2u) << transcript;
    std::vector<std::string> files;
    for (const auto& entry : std::filesystem::directory_iterator(dir / "results"))
        if (entry.path().extension() == ".json") files.push_back(entry.path().filename().string());
    std::sort(files.begin(), files.end());
    ASSERT_EQ(files.size(), 4u) << transcript;
    for (std::size_t i = 0; i < files.size(); ++i) {
        const std::string kind = i % 2 == 0 ? "-practice-SPEEDWY.json" : "-race-SPEEDWY.json";
        EXPECT_NE(files[i].find("-s" + std::to_string(i + 1) + kind), std::string::npos) << files[i];
    }

    // Each race has one winner and every car finished it.
    std::vector<int> winners, finishers;
    int race = -1;
    for (const json& e : events) {
        if (e["event"] == "session_initialised") {
            race = e["session"] == 6 ? race + 1 : race;
            if (e["session"] == 6) winners.push_back(0), finishers.push_back(0);
        } else if (e["event"] == "finished" && race >= 0) {
            ++finishers[static_cast<std::size_t>(race)];
            if (e["position"] == 1) ++winners[static_cast<std::size_t>(race)];
        }
    }
    EXPECT_EQ(winners, (std::vector<int>{1, 1})) << transcript;
    EXPECT_EQ(finishers, (std::vector<int>{3, 3})) << transcript;
    std::filesystem::remove_all(dir);
#endif
}

}  // namespace

#endif
