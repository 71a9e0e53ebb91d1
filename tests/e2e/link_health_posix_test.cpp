// Each car's link through the built host and the stand-in: a car in a telnet
// mode unlike the host's is told once, with its advice, in the log and the
// event file; `link` shows the car; its leaving is followed by its summary.
#if !defined(_WIN32)

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include <unistd.h>

#include "support/process.h"

namespace {

using namespace std::chrono_literals;

std::size_t count_of(const std::string& text, const std::string& what) {
    std::size_t n = 0;
    for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
}

TEST(LinkHealthEndToEnd, APlainCarOnATelnetHostIsToldOnceAndLeavesWithItsSummary) {
#if !defined(OVALHUB_SIM_BINARY)
    GTEST_SKIP() << "ovalhub-sim is not built";
#else
    const auto events = std::filesystem::temp_directory_path() / ("ovalhub-link-" + std::to_string(::getpid()));
    std::filesystem::remove(events);
    const kit::Listening started = start_host({"--telnet", "--events", events.string()});
    ASSERT_TRUE(started.child) << "cannot start " << OVALHUB_BINARY;
    ChildProcess& host = *started.child;
    ASSERT_TRUE(host.wait_for("type 'help'\n")) << host.output();
    // The stand-in in plain mode, as DOSBox's modem sends: 255 undoubled. A
    // car in an even grid slot drives left of the line, its negative lateral
    // position holding bytes 255 in every position report.
    ChildProcess sim({OVALHUB_SIM_BINARY, "--port", std::to_string(started.port), "--cars", "2", "--seconds", "12",
                      "--track-length", "3000", "--speed", "100"});
    ASSERT_TRUE(host.wait_for("[car 3] 3 tracks\n", 15s)) << host.output();
    host.write_stdin("track SPEEDWY\npractice\n");
    const std::string advice =
        " does not double its bytes 255, as DOSBox's modem does in either mode: start the host with "
        "--telnet=dosbox if the players' modems are in telnet mode, or without --telnet if they are plain\n";
    ASSERT_TRUE(host.wait_for(advice, 15s)) << host.output();
    host.write_stdin("link\n");
    ASSERT_TRUE(host.wait_for("  bad   packets ", 5s)) << host.output();
    ASSERT_TRUE(host.wait_for("] disconnected\n[car 2] link: packets ", 20s) ||
                host.output().find("[car 2] disconnected\n[car 2] link: packets ") != std::string::npos)
        << host.output();
    host.write_stdin("quit\n");
    EXPECT_EQ(host.wait_exit(), 0);
    // Once per car told (the car in the odd slot may never send a 255).
    const std::size_t told = count_of(host.output(), "warning: car ");
    EXPECT_GE(told, 1u) << host.output();
    EXPECT_LE(told, 2u) << host.output();

    std::ifstream in(events);
    std::stringstream file;
    file << in.rdbuf();
    EXPECT_EQ(count_of(file.str(), R"("event":"telnet_mismatch")"), told) << file.str();
    EXPECT_NE(file.str().find(R"("kind":"undoubled_255")"), std::string::npos) << file.str();
    EXPECT_NE(file.str().find(R"("link":{)"), std::string::npos) << "car_left carries the link summary";
    std::filesystem::remove(events);
#endif
}

}  // namespace

#endif
