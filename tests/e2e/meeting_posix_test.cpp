// A whole meeting over real sockets: the built host with its console on a pipe,
// and ovalhub-sim driving three cars through the handshake, a track selection,
// a practice and a two-lap race. Run plain, in telnet mode, in the telnet mode
// of DOSBox's modem, with DOSBox-like paced output and with lost and damaged
// packets; the outcome must not change
// and no message may be lost or delivered twice.
#if !defined(_WIN32)

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <filesystem>

#include <nlohmann/json.hpp>

#include <unistd.h>

#include "host/event_follow.h"
#include "platform/net.h"
#include "support/process.h"

namespace {

using namespace std::chrono_literals;

std::vector<std::string> split_lines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

// A log line split into who it is about and what it says: "[car 3] lap 1"
// from the host, "[Sim1 car 3] green flag" or "[Sim1] connected" from the sim.
struct Tagged {
    std::string who;  // "car" for the host's lines, the driver name for the sim's
    int car = 0;      // 0 when the line names no car
    std::string text;
};

std::optional<Tagged> tagged(const std::string& line) {
    if (line.empty() || line[0] != '[') return std::nullopt;
    const auto close = line.find("] ");
    if (close == std::string::npos) return std::nullopt;
    std::istringstream head(line.substr(1, close - 1));
    Tagged t;
    std::string word;
    head >> t.who;
    if (head >> word) {
        if (word == "car")
            head >> t.car;  // the sim's "[Sim1 car 3]"
        else
            t.car = std::atoi(word.c_str());  // the host's "[car 3]"
    }
    if (t.who == "car" && t.car == 0) return std::nullopt;
    t.text = line.substr(close + 2);
    return t;
}

bool starts_with(const std::string& s, const std::string& prefix) { return s.rfind(prefix, 0) == 0; }

std::size_t count_lines(const std::string& log, const std::function<bool(const Tagged&)>& match) {
    std::size_t n = 0;
    for (const auto& line : split_lines(log))
        if (auto t = tagged(line); t && match(*t)) ++n;
    return n;
}

std::size_t count_events(const std::vector<nlohmann::json>& events, const std::string& name) {
    return static_cast<std::size_t>(
        std::count_if(events.begin(), events.end(), [&](const nlohmann::json& e) { return e["event"] == name; }));
}

// The host takes calls: a connection to its port (a car that hangs up at once).
bool takes_calls(std::uint16_t port) {
    const net::Socket s = net::connect_loopback(port);
    if (s == net::invalid_socket) return false;
    net::close_socket(s);
    return true;
}

// The host's level-2 trace of the messages it sent to and received from one
// car ("[car 3] -> NAME (id) len N", "<- ..."), read on purpose: the wire
// diagnostic to set against the sim's own trace, which no event carries.
struct Traced {
    std::vector<std::string> sent, received;
};

Traced traced_messages(const std::vector<std::string>& lines, const std::string& who, int car) {
    Traced t;
    for (const auto& line : lines) {
        const auto tag = tagged(line);
        if (!tag || tag->who != who || (car != 0 && tag->car != car)) continue;
        if (starts_with(tag->text, "-> ")) t.sent.push_back(tag->text.substr(3));
        if (starts_with(tag->text, "<- ")) t.received.push_back(tag->text.substr(3));
    }
    return t;
}

// How many positions the host reported ignoring as beyond any track.
std::size_t positions_beyond_any_track(const std::vector<nlohmann::json>& events) {
    return static_cast<std::size_t>(std::count_if(events.begin(), events.end(), [](const nlohmann::json& e) {
        return e["event"] == "position_ignored" && e.value("reason", "") == "beyond any track" &&
               e.value("dlong", std::int64_t{0}) == 4294967280;
    }));
}

struct Variant {
    const char* name;
    bool telnet;
    std::vector<std::string> sim_extra;
    std::vector<std::string> host_extra = {};
    bool host_learns_length = false;  // the host runs without --track-length
};

void PrintTo(const Variant& v, std::ostream* os) { *os << v.name; }

std::string variant_name(const ::testing::TestParamInfo<Variant>& info) { return info.param.name; }

class Meeting : public ::testing::TestWithParam<Variant> {
protected:
    static constexpr int cars = 3;
    static constexpr const char* track_length = "3000";

    void SetUp() override {
#if !defined(OVALHUB_SIM_BINARY)
        GTEST_SKIP() << "ovalhub-sim is not built";
#endif
    }

    // Reads both programs' output and the host's new events until `done`
    // holds; false on time-out.
    bool pump_until(ChildProcess& host, ChildProcess& sim, const std::function<bool()>& done,
                    std::chrono::milliseconds timeout = 15s) {
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        for (;;) {
            host.output();
            sim.output();
            if (follow_) {
                auto more = follow_->poll();
                events_.insert(events_.end(), more.begin(), more.end());
            }
            if (done()) return true;
            if (std::chrono::steady_clock::now() > deadline) return false;
            std::this_thread::sleep_for(5ms);
        }
    }

    std::optional<EventFollower> follow_;
    std::vector<nlohmann::json> events_;  // the host's events so far
};

TEST_P(Meeting, ThreeCarsPracticeAndRace) {
#if defined(OVALHUB_SIM_BINARY)
    const Variant& v = GetParam();
    const std::filesystem::path events_path =
        std::filesystem::temp_directory_path() / ("ovalhub-meeting-" + std::to_string(::getpid()) + ".events");
    std::filesystem::remove(events_path);
    std::vector<std::string> host_args = {"-vv", "--laps", "2", "--events", events_path.string()};
    if (!v.host_learns_length) host_args.insert(host_args.end(), {"--track-length", track_length});
    if (v.telnet) host_args.push_back("--telnet");
    host_args.insert(host_args.end(), v.host_extra.begin(), v.host_extra.end());
    const kit::Listening started = start_host(host_args);
    ASSERT_TRUE(started.child) << "cannot start " << OVALHUB_BINARY;
    ChildProcess& host = *started.child;
    const std::string port = std::to_string(started.port);
    ASSERT_TRUE(host.started());
    follow_.emplace(events_path);
    ASSERT_TRUE(pump_until(host, host, [&] { return takes_calls(static_cast<std::uint16_t>(std::stoi(port))); }))
        << host.output();
    // The session starts on the operator's go, so each step is ours to time.
    host.write_line("autogo off");

    std::vector<std::string> sim_argv = {OVALHUB_SIM_BINARY,
                                         "--port",
                                         port,
                                         "--cars",
                                         std::to_string(cars),
                                         "--track-length",
                                         track_length,
                                         "--speed",
                                         "100",
                                         "--laps",
                                         "2",
                                         "--seconds",
                                         "40",
                                         "--verbose"};
    if (v.telnet) sim_argv.push_back("--telnet");
    sim_argv.insert(sim_argv.end(), v.sim_extra.begin(), v.sim_extra.end());
    ChildProcess sim(sim_argv);
    ASSERT_TRUE(sim.started());

    // Outcomes are read from the host's events, not from its log text.
    auto host_has = [&](std::string name, std::size_t n) {
        return [this, name, n] { return count_events(events_, name) >= n; };
    };
    auto sim_has = [&](std::string prefix, std::size_t n) {
        return [&sim, prefix, n] {
            return count_lines(sim.output(),
                               [&](const Tagged& t) { return t.car != 0 && starts_with(t.text, prefix); }) >= n;
        };
    };
    auto transcript = [&] { return "--- host:\n" + host.output() + "--- sim:\n" + sim.output(); };

    ASSERT_TRUE(pump_until(host, sim, host_has("track_list", cars))) << transcript();
    host.write_line("track SPEEDWY");
    ASSERT_TRUE(pump_until(host, sim, sim_has("track selected: ", cars))) << transcript();
    host.write_line("practice");
    ASSERT_TRUE(pump_until(host, sim, host_has("car_entered", cars))) << transcript();
    host.write_line("go");
    ASSERT_TRUE(pump_until(host, sim, sim_has("green flag", cars))) << transcript();
    host.write_line("race");
    ASSERT_TRUE(pump_until(host, sim, host_has("car_entered", 2 * cars))) << transcript();
    host.write_line("go");

    // The sim ends by itself once every car has its chequered flag.
    std::optional<int> sim_status;
    ASSERT_TRUE(pump_until(
        host, sim, [&] { return (sim_status = sim.exit_status()).has_value(); }, 30s))
        << transcript();
    host.write_line("quit");
    auto host_status = host.wait_exit(5s);
    pump_until(host, sim, [] { return true; });  // the events written up to the end
    const std::string host_log = host.output();
    const std::string sim_log = sim.output();
    const std::string all = transcript();
    EXPECT_EQ(sim_status, 0) << all;
    EXPECT_EQ(host_status, 0) << all;

    // Which sim car got which car number.
    std::map<std::string, int> number_of;
    for (const auto& line : split_lines(sim_log))
        if (auto t = tagged(line); t && t->car != 0 && starts_with(t->text, "handshake done: car "))
            number_of[t->who] = t->car;
    ASSERT_EQ(number_of.size(), 3u) << all;

    // Car k lists the tracks from its k-th on, so SPEEDWY sits at index 1, 0, 2.
    const std::map<std::string, int> expected_index = {{"Sim1", 1}, {"Sim2", 0}, {"Sim3", 2}};
    for (const auto& [name, index] : expected_index) {
        const std::string line = "[" + name + " car " + std::to_string(number_of[name]) + "] track selected: index " +
                                 std::to_string(index) + " SPEEDWY (Grand Speedway)";
        EXPECT_NE(sim_log.find(line + "\n"), std::string::npos) << line << "\n" << all;
    }

    const std::vector<nlohmann::json>& events = events_;
    EXPECT_EQ(follow_->skipped(), 0u) << "lines of the event file that are not events";
    std::filesystem::remove(events_path);
    // Green by the pace-lap rule, once: the operator never typed green.
    std::size_t greens = 0;
    for (const auto& e : events) greens += e["event"] == "green" && e["session"] == 6 && e["car"] != 0 ? 1 : 0;
    EXPECT_EQ(greens, 1u) << all;

    // One winner, then P2 and P3 in the order the cars crossed the line.
    int winner = 0;
    std::vector<int> finishers;  // car numbers in the order of their finishes after the winner
    std::vector<int> crossings_after_win;
    for (const auto& e : events) {
        const int car = e.contains("car") ? e["car"].get<int>() : 0;
        if (e["event"] == "finished") {
            if (e["position"] == 1) {
                EXPECT_EQ(winner, 0) << "a second winner\n" << all;
                winner = car;
            } else {
                EXPECT_EQ(e["position"], finishers.size() + 2) << all;
                finishers.push_back(car);
            }
        } else if (winner != 0 && e["event"] == "lap" && car != winner &&
                   std::find(crossings_after_win.begin(), crossings_after_win.end(), car) ==
                       crossings_after_win.end()) {
            crossings_after_win.push_back(car);
        }
    }
    ASSERT_NE(winner, 0) << all;
    ASSERT_EQ(finishers.size(), 2u) << all;
    EXPECT_EQ(finishers, crossings_after_win) << all;

    // Each car's own account: practice green; race green, one white, chequered,
    // then the winner's message (COMMAND 38 with 17) or its finishing position.
    for (const auto& [name, number] : number_of) {
        std::string finish;
        if (number == winner) {
            finish = "winner";
            EXPECT_NE(sim_log.find("[" + name + " car " + std::to_string(number) + "] winner's message (param 17)"),
                      std::string::npos)
                << all;
        } else {
            const auto at = std::find(finishers.begin(), finishers.end(), number) - finishers.begin();
            finish = "P" + std::to_string(at + 2);
        }
        const std::string flags = "flags practice: green; race: green white chequered " + finish + ",";
        bool found = false;
        for (const auto& line : split_lines(sim_log)) {
            auto t = tagged(line);
            if (!t || t->who != name || !starts_with(t->text, "summary: ")) continue;
            found = true;
            EXPECT_NE(line.find(flags), std::string::npos) << line << "\nwanted " << flags;
            EXPECT_TRUE(line.ends_with(" - ok")) << line;
        }
        EXPECT_TRUE(found) << name << "\n" << all;
    }
    EXPECT_EQ(sim_log.find("error:"), std::string::npos) << all;
    if (v.host_learns_length &&
        std::find(v.sim_extra.begin(), v.sim_extra.end(), "--absurd-dlong") != v.sim_extra.end()) {
        EXPECT_EQ(positions_beyond_any_track(events), 1u) << all;
    }

    // The faults were really injected, on every car.
    if (std::find(v.sim_extra.begin(), v.sim_extra.end(), "--drop") != v.sim_extra.end()) {
        for (const auto& line : split_lines(sim_log)) {
            auto t = tagged(line);
            if (!t || !starts_with(t->text, "summary: ")) continue;
            const auto at = line.find(" sent (");
            ASSERT_NE(at, std::string::npos) << line;
            unsigned dropped = 0, corrupted = 0;
            ASSERT_EQ(std::sscanf(line.c_str() + at, " sent (%u dropped, %u corrupted)", &dropped, &corrupted), 2);
            EXPECT_GT(dropped, 0u) << line;
            EXPECT_GT(corrupted, 0u) << line;
        }
    }

    // Every message either side queued arrived exactly once, in order: the
    // host's "->" lines for a car equal that car's "<-" lines, and back.
    const std::vector<std::string> host_lines = split_lines(host_log);
    const std::vector<std::string> sim_lines = split_lines(sim_log);
    for (const auto& [name, number] : number_of) {
        const Traced at_host = traced_messages(host_lines, "car", number);
        const Traced at_car = traced_messages(sim_lines, name, 0);
        EXPECT_EQ(at_host.sent, at_car.received) << name << "\n" << all;
        EXPECT_EQ(at_car.sent, at_host.received) << name << "\n" << all;
        EXPECT_GE(at_host.sent.size(), 15u) << name;
    }
#endif
}

INSTANTIATE_TEST_SUITE_P(
    EndToEnd, Meeting,
    // The sim as DOSBox's modem in telnet mode: grid slots 1 and 3 report
    // positions holding FF FF, so every car's reports and every MASTERPOS
    // carry 255s both ways.
    ::testing::Values(Variant{"Plain", false, {}}, Variant{"Telnet", true, {}},
                      Variant{"TelnetDosbox", false, {"--telnet=dosbox", "--pace", "12"}, {"--telnet=dosbox"}},
                      Variant{"PacedLikeDosbox", false, {"--pace", "6"}},
                      Variant{"LostAndDamagedPackets", false, {"--drop", "10", "--corrupt", "5", "--seed", "7"}},
                      // One report of an impossible position must not teach the
                      // host a track length that stops lap counting for all.
                      Variant{"LearnedLengthAndOneAbsurdPosition", false, {"--absurd-dlong"}, {}, true}),
    variant_name);

}  // namespace

#endif
