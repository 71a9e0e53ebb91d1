// The replay of a 10-minute race of 38 cars (342,000 car reports) recorded
// through the host's encoder, and read back: the time per report and the
// file's size. The cars run an oval with the speed, line and heading of
// drivers, not of a stand-in: each car slows in the turns, drifts across the
// track and steers with a little noise, so the residuals are what real
// reports give rather than the zeros of a car on rails.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <functional>
#include <numbers>
#include <random>
#include <string>

#include "protocol/messages.h"
#include "protocol/wire.h"
#include "race/replay_read.h"
#include "race/replay_write.h"

namespace {

constexpr int field_size = 38;
constexpr std::int64_t race_ticks = 600 * ticks_per_second;
constexpr std::uint32_t track_length = 60000;

// Every event of the race, in order, to `take`.
void synthetic_race(const std::function<void(const Event&)>& take) {
    std::mt19937 noise(12345);
    std::uniform_int_distribution<int> jitter(-2, 2), steer(-40, 40), weave(-15, 15);
    const auto at = [](std::int64_t tick) { return Event{tick, 1765000000000 + tick * 1000 / ticks_per_second, {}}; };
    Event e = at(0);
    event::SessionInitialised init{Race, 60, {}, 1, "SPEEDWY", track_length, {}};
    for (int i = 0; i < field_size; ++i) {
        init.cars.push_back(2 + i);
        std::string name = "Driver ", nick = "D";
        name += std::to_string(2 + i);
        nick += std::to_string(2 + i);
        init.entrants.push_back({2 + i, name, nick});
    }
    e.data = init;
    take(e);
    struct Car {
        double dlong = 0, dlat = 0;
        std::int32_t laps = -1;
    };
    Car cars[field_size];
    for (int i = 0; i < field_size; ++i) {
        cars[i].dlong = track_length - 300.0 * (i + 1);
        cars[i].dlat = (i % 2 == 0 ? -1 : 1) * 3000;
    }
    e = at(1);
    e.data = event::SessionGreen{Race, 0, {}};
    take(e);
    for (std::int64_t tick = 2; tick < race_ticks; ++tick) {
        e = at(tick);
        e.data = event::Standings{Race, track_length, {}};
        take(e);
        for (int i = 0; i < field_size; ++i) {
            if ((tick + i) % 2 != 0) continue;  // each car every other tick, the field split in two
            Car& c = cars[i];
            const double lap_share = c.dlong / track_length;
            // Two turns a lap: slower there, the heading turning through them.
            const double turn = std::sin(lap_share * 4 * std::numbers::pi);
            const double speed = 200 + i * 0.5 - 25 * turn * turn + jitter(noise);
            c.dlong += 2 * speed;
            if (c.dlong >= track_length) {
                c.dlong -= track_length;
                ++c.laps;
                e.data = event::LapCompleted{2 + i, c.laps, 300, c.laps > 0 ? 10000 : -1};
                take(e);
            }
            c.dlat += 40 * std::sin(static_cast<double>(tick) / 97 + i) + weave(noise);
            const double heading = lap_share - std::sin(lap_share * 4 * std::numbers::pi) / (4 * std::numbers::pi);
            const auto orient =
                static_cast<std::uint32_t>(static_cast<std::int64_t>(heading * 4294967296.0) + steer(noise) * 65536);
            e.data = event::PositionTaken{
                2 + i, static_cast<std::uint32_t>(c.dlong), static_cast<std::int32_t>(c.dlat), orient, 0, 0};
            take(e);
        }
    }
    e = at(race_ticks);
    e.data = event::SessionClosed{Race, 1, nullptr};
    take(e);
}

std::string recorded_race() {
    ReplayEncoder encoder;
    std::string file;
    synthetic_race([&](const Event& e) { file += encoder.take(e).bytes; });
    return file;
}

void BM_ReplayRecord10MinRace38(benchmark::State& state) {
    std::size_t size = 0;
    double reports = 0;
    for (auto _ : state) {
        ReplayEncoder encoder;
        size = 0;
        reports = 0;
        synthetic_race([&](const Event& e) {
            size += encoder.take(e).bytes.size();
            reports += std::holds_alternative<event::PositionTaken>(e.data) ? 1 : 0;
        });
    }
    state.counters["reports"] = reports;
    state.counters["file_bytes"] = static_cast<double>(size);
    state.counters["bytes_per_report"] = static_cast<double>(size) / reports;
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * reports));
}
BENCHMARK(BM_ReplayRecord10MinRace38)->Unit(benchmark::kMillisecond);

void BM_ReplayRead10MinRace38(benchmark::State& state) {
    const std::string file = recorded_race();
    std::size_t reports = 0;
    for (auto _ : state) {
        std::string error;
        const auto r = read_replay(file, error);
        reports = r ? r->positions.size() : 0;
        benchmark::DoNotOptimize(reports);
    }
    state.counters["file_bytes"] = static_cast<double>(file.size());
    state.counters["reports"] = static_cast<double>(reports);
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * file.size()));
}
BENCHMARK(BM_ReplayRead10MinRace38)->Unit(benchmark::kMillisecond);

}  // namespace
