// Two races in one process at the same time, each built from its own options,
// settings and logger, on its own port with its own simulated cars. Each must
// finish with its own winner, and nothing of one may show in the other: no
// line, no event, no setting.
#if !defined(_WIN32)

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "commands/interpreter.h"
#include "host/clock.h"
#include "host/host_loop.h"
#include "host/host_state.h"
#include "support/process.h"

namespace {

using namespace std::chrono_literals;

bool wait_for(const std::function<bool()>& done, std::chrono::milliseconds limit) {
    const auto until = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        if (std::chrono::steady_clock::now() > until) return false;
        std::this_thread::sleep_for(10ms);
    }
    return true;
}

// One race with everything it is built from, and what it told the world.
struct OwnRace {
    OwnRace(std::int32_t laps, std::int32_t first_car) {
        options.listen_address = "127.0.0.1";
        options.race.first_car = first_car;
        settings.laps = laps;
        settings.tracklen = 3000;
        log.verbosity = 1;
        log.sink = [this](std::string_view line) {
            std::lock_guard lock(mutex);
            lines.emplace_back(line);
        };
    }

    HostOptions options;
    RaceSettings settings;
    Logger log;
    std::mutex mutex;
    std::vector<std::string> lines;
    std::vector<Event> events;
    std::optional<HostState> host;
    std::thread loop;
    std::atomic<int> status{-1};

    // On a port picked free, and on another one when some other program
    // took it before the host could listen (the host says so and ends), as
    // the kit starts the programs; true once the host listens.
    bool start() {
        for (int attempt = 0; attempt < 5; ++attempt) {
            options.port = kit::free_tcp_port();
            options.race.host_name = "Host" + std::to_string(options.port);
            launch();
            const std::string at = std::to_string(options.port) + " at 127.0.0.1";
            const std::string banner = "ovalhub host listening on port " + at + " - type 'help'";
            const std::string taken = "cannot listen on port " + at;
            wait_for([&] { return has_line(banner) || has_line(taken); }, 5s);
            if (!has_line(taken)) return has_line(banner);
            loop.join();
            host.reset();
            std::lock_guard lock(mutex);
            lines.clear();
            events.clear();
        }
        return false;
    }
    void launch() {
        host.emplace(options, settings, log, clock.now_ns());
        host->run_command = [this](RaceControl& race, const std::string& line) {
            return execute_command(race, log, line);
        };
        host->race.events.subscribe([this](const Event& e) {
            std::lock_guard lock(mutex);
            events.push_back(e);
        });
        loop = std::thread([this] { status = run_host(*host, clock); });
    }
    void say(const std::string& line) { host->commands->push(line); }
    bool has_line(const std::string& line) {
        std::lock_guard lock(mutex);
        return std::find(lines.begin(), lines.end(), line) != lines.end();
    }
    template <class T>
    std::vector<T> events_of() {
        std::lock_guard lock(mutex);
        std::vector<T> out;
        for (const Event& e : events)
            if (const T* d = std::get_if<T>(&e.data)) out.push_back(*d);
        return out;
    }

    SteadyClock clock;
};


TEST(TwoRaces, RunSideBySideInOneProcessWithTheirOwnSettingsAndWinners) {
#if !defined(OVALHUB_SIM_BINARY)
    GTEST_SKIP() << "ovalhub-sim is not built";
#else
    OwnRace a(2, 2);
    OwnRace b(3, 10);
    ASSERT_TRUE(a.start());
    ASSERT_TRUE(b.start());

    auto sim = [](int port, int cars, int laps, const char* name) {
        return std::make_unique<ChildProcess>(std::vector<std::string>{
            OVALHUB_SIM_BINARY, "--port", std::to_string(port), "--cars", std::to_string(cars), "--track-length",
            "3000", "--speed", "100", "--laps", std::to_string(laps), "--seconds", "40", "--name", name});
    };
    auto sim_a = sim(a.options.port, 3, 2, "Alpha");
    auto sim_b = sim(b.options.port, 2, 3, "Bravo");

    auto identified = [](OwnRace& r, std::size_t n) {
        return [&r, n] { return r.events_of<event::TrackListReceived>().size() >= n; };
    };
    ASSERT_TRUE(wait_for(identified(a, 3), 15s));
    ASSERT_TRUE(wait_for(identified(b, 2), 15s));
    a.say("track OVAL");
    b.say("track SPEEDWY");
    a.say("race");
    b.say("race");

    auto finished = [](OwnRace& r, std::size_t n) {
        return [&r, n] { return r.events_of<event::CarFinished>().size() >= n; };
    };
    EXPECT_TRUE(wait_for(finished(a, 3), 40s));
    EXPECT_TRUE(wait_for(finished(b, 2), 40s));
    EXPECT_TRUE(wait_for([&] { return sim_a->exit_status().has_value() && sim_b->exit_status().has_value(); }, 20s));
    EXPECT_EQ(sim_a->exit_status(), 0) << sim_a->output();
    EXPECT_EQ(sim_b->exit_status(), 0) << sim_b->output();

    a.say("quit");
    b.say("quit");
    a.loop.join();
    b.loop.join();
    EXPECT_EQ(a.status, 0);
    EXPECT_EQ(b.status, 0);

    // Each its own winner and field: A numbers its cars from 2, B from 10.
    for (OwnRace* r : {&a, &b}) {
        const auto finishes = r->events_of<event::CarFinished>();
        ASSERT_FALSE(finishes.empty());
        EXPECT_EQ(finishes.front().position, 1);
        for (const auto& f : finishes) {
            if (r == &a) {
                EXPECT_LT(f.car, 10);
            } else {
                EXPECT_GE(f.car, 10);
            }
        }
        EXPECT_EQ(r->events_of<event::SessionInitialised>().front().laps, r->settings.laps);
    }
    // The laps each race counted up to are its own distance.
    auto most_laps = [](OwnRace& r) {
        std::int32_t most = 0;
        for (const auto& l : r.events_of<event::LapCompleted>()) most = std::max(most, l.lap);
        return most;
    };
    EXPECT_EQ(most_laps(a), 2);
    EXPECT_EQ(most_laps(b), 3);
    // No line of one in the other's log.
    EXPECT_TRUE(a.has_line("track OVAL selected"));
    EXPECT_FALSE(a.has_line("track SPEEDWY selected"));
    EXPECT_TRUE(b.has_line("track SPEEDWY selected"));
    EXPECT_FALSE(b.has_line("track OVAL selected"));
    EXPECT_TRUE(a.has_line("race distance 2 laps (change with 'set laps N' - it must match the laps the game shows)"));
    EXPECT_TRUE(b.has_line("race distance 3 laps (change with 'set laps N' - it must match the laps the game shows)"));
    net::close_socket(a.host->listen_socket);
    net::close_socket(b.host->listen_socket);
    for (auto& c : a.host->race.cars) net::close_socket(c->link.socket);
    for (auto& c : b.host->race.cars) net::close_socket(c->link.socket);
#endif
}

}  // namespace

#endif
