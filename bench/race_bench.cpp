// Race-side costs with a full field: one position packet for one receiver
// (candidate sort, rotation, standings record on every other packet, framing)
// and the standings order itself.
#include <benchmark/benchmark.h>

#include <cstdint>

#include "support/race_fixture.h"

namespace {

constexpr int field_size = 38;  // car numbers 2..39
constexpr std::uint32_t bench_track_length = 60000;

// A race under way: every car in the session with a fresh position, spread
// round the track, lap counts and lap times differing so the sorts do work.
struct FullField {
    RaceFixture f;  // its log capture keeps the session's lines out of the report
    RaceControl& race = f.race;

    explicit FullField(std::int32_t session) {
        f.settings.tracklen = static_cast<std::int32_t>(bench_track_length);
        f.settings.laps = 50;
        for (int i = 0; i < field_size; ++i) add_car(race, 2 + i, InSession);
        // The session's timing from its green at tick 0 (the initialisation
        // tells every car; those messages are dropped).
        race.init_session(session);
        race.session_started = true;
        race.show_flag(GreenFlag);
        for (auto& c : race.cars) take_messages(*c);
        for (int i = 0; i < field_size; ++i) {
            const std::int32_t number = 2 + i;
            CarConnection& car = *race.cars[static_cast<std::size_t>(i)];
            car.state.has_position = true;
            car.state.dlong = static_cast<std::uint32_t>((i * 7919) % bench_track_length);
            car.state.dlat = (i % 5 - 2) * 20000;
            car.state.orient = static_cast<std::uint32_t>(i) * 0x06000000u;
            car.state.dmg = static_cast<std::uint32_t>(i * 3);
            race.timing.moved(number, car.state.dlong);
            // Laps 10 - i % 3; the last one ends near 600 s of the session
            // clock, and in three cars of four it is a best lap near 60 s
            // (the lap before it is untimed).
            const std::int32_t laps = 10 - i % 3;
            const std::int64_t line = 18000 + i * 8;
            const bool timed = i % 4 != 0;
            race.timing.set_laps_for_fixture(number, laps - (timed ? 2 : 1));
            if (timed) race.timing.cross_forward(number, line - (1800 + (i * 37) % 27));
            race.timing.cross_forward(number, line);
            car.link.output.reserve(4096);
        }
        race.tick = 18400;
        for (auto& c : race.cars) c->state.position_tick = race.tick;
    }
};

// One MASTERPOS for one receiver, receivers taken in turn as the tick does;
// after a round of the field the tick moves on by two, so half the packets
// carry a standings record and one round in sixteen the host car.
void BM_PositionPacket38(benchmark::State& state) {
    FullField f(Race);
    std::size_t next = 0;
    std::size_t bytes = 0;
    for (auto _ : state) {
        CarConnection& car = *f.race.cars[next];
        f.race.send_position_packet(car);
        bytes += car.link.output.size();
        car.link.output.clear();
        if (++next == f.race.cars.size()) {
            next = 0;
            f.race.tick += 2;
        }
    }
    benchmark::DoNotOptimize(bytes);
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()));
}
BENCHMARK(BM_PositionPacket38);

// The standings order of 38 cars, the session's classification: race (laps,
// then dlong) and the other sessions (best lap, cars without a time last).
void BM_Standings38(benchmark::State& state) {
    FullField f(static_cast<std::int32_t>(state.range(0)));
    for (auto _ : state) {
        auto order = f.race.standings();
        benchmark::DoNotOptimize(order.data());
    }
}
BENCHMARK(BM_Standings38)->Arg(Race)->Arg(Practice)->ArgName("session");

}  // namespace
