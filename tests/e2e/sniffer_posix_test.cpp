// The sniffer in its real position: ovalhub-sim dials the sniffer, which relays
// to the built host. The cars must get through a whole short race exactly as
// they do when dialling the host directly, and the sniffer's log must show the
// handshake of both directions, reassembled, with its dumps.
#if !defined(_WIN32)

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "support/process.h"

namespace {

using namespace std::chrono_literals;

class SnifferInTheMiddle : public ::testing::TestWithParam<bool> {};

TEST_P(SnifferInTheMiddle, CarsRaceThroughItAndItLogsBothDirections) {
#if !defined(OVALHUB_SIM_BINARY)
    GTEST_SKIP() << "ovalhub-sim is not built";
#else
    const bool telnet = GetParam();
    std::vector<std::string> host_args = {"--laps", "1", "--track-length", "3000"};
    std::vector<std::string> sniffer_args;
    if (telnet) {
        host_args.push_back("--telnet");
        sniffer_args.push_back("--telnet");
    }
    const kit::Listening host_started = start_host(host_args);
    ASSERT_TRUE(host_started.child) << "cannot start " << OVALHUB_BINARY;
    ChildProcess& host = *host_started.child;
    const std::string host_port = std::to_string(host_started.port);
    ASSERT_TRUE(host.wait_for("ovalhub host listening on port " + host_port)) << host.output();
    const kit::Listening sniffer_started = start_sniffer("127.0.0.1:" + host_port, sniffer_args);
    ASSERT_TRUE(sniffer_started.child) << "cannot start " << OVALHUB_BINARY;
    ChildProcess& sniffer = *sniffer_started.child;
    const std::string sniffer_port = std::to_string(sniffer_started.port);
    ASSERT_TRUE(sniffer.wait_for_line("proxy: listening on " + sniffer_port + ", forwarding to 127.0.0.1:" + host_port))
        << sniffer.output();

    std::vector<std::string> sim_argv = {
        OVALHUB_SIM_BINARY, "--port", sniffer_port, "--cars", "1", "--track-length", "3000", "--speed", "100",
        "--laps",           "1",      "--seconds",  "30"};
    if (telnet) sim_argv.push_back("--telnet");
    ChildProcess sim(sim_argv);

    ASSERT_TRUE(host.wait_for("[car 2] 3 tracks")) << host.output() << sim.output();
    host.write_line("track SPEEDWY");
    host.write_line("race");  // autogo starts it once the car has entered
    ASSERT_TRUE(host.wait_for("session started")) << host.output();
    EXPECT_EQ(sim.wait_exit(30s), 0) << sim.output() << host.output();
    EXPECT_TRUE(host.wait_for("[car 2] wins")) << host.output();

    for (const char* line :
         {"proxy: session started", "C->H MESSAGE HELLO (1001) len 69", "H->C MESSAGE HELLO (1001) len 69",
          "C->H MESSAGE TRACKLIST (1002) len 94", "H->C MESSAGE TRACKLIST (1002) len 94",
          "H->C MESSAGE TRACKSEL (1003) len 19", "H->C MESSAGE WEATHER (1004) len 24"})
        EXPECT_TRUE(sniffer.wait_for_line(line)) << line << "\n" << sniffer.output();
    // Each MESSAGE line is followed by its dump.
    const auto& lines = sniffer.lines();
    for (std::size_t i = 0; i + 1 < lines.size(); ++i)
        if (lines[i].find(" MESSAGE ") != std::string::npos && !lines[i].ends_with("len 0")) {
            EXPECT_EQ(lines[i + 1].rfind("    0000 ", 0), 0u) << lines[i];
        }
    // The car hangs up once it is done; the sniffer ends that session and waits for the next caller.
    EXPECT_TRUE(sniffer.wait_for_line("proxy: session ended")) << sniffer.output();
    EXPECT_FALSE(sniffer.exit_status().has_value());
#endif
}

INSTANTIATE_TEST_SUITE_P(EndToEnd, SnifferInTheMiddle, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& info) { return info.param ? "Telnet" : "Plain"; });

}  // namespace

#endif
