// The replay files in the results folder: one per session beside its results,
// and what they hold is enough to decide the session again. A replay played
// through the one timing model gives the classification the results file
// holds, row for row, lap for lap.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "host/replay_files.h"
#include "host/results_files.h"
#include "protocol/layouts.h"
#include "protocol/messages.h"
#include "protocol/wire.h"
#include "race/replay_read.h"
#include "race/result_json.h"
#include "race/result_read.h"
#include "support/race_fixture.h"
#include "support/scratch_dir.h"

namespace {

Bytes slavepos(std::uint32_t dlong, std::int32_t dlat, std::uint32_t orient) {
    using namespace slavepos_layout;
    Bytes p = make_packet({static_cast<std::uint8_t>(PacketType::SlavePos)});
    write_u32(p, dlong_at, dlong);
    write_u32(p, dlat_at, static_cast<std::uint32_t>(dlat));
    write_u32(p, orient_at, orient);
    write_u16(p, p.size() - 2, crc16(p.data(), p.size() - 2));
    return p;
}

std::string file_text(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream all;
    all << in.rdbuf();
    return all.str();
}

// The replay's session decided again by the timing model, from what the file
// holds alone: its cars, the green, every crossing, the flags at the line,
// finishes, cars that left and each car's distance.
SessionResult replayed(const Replay& r) {
    SessionTiming timing;
    std::vector<SessionTiming::Entrant> entrants;
    for (const ReplayRecord& rec : r.records)
        if (const auto* car = std::get_if<replay::Car>(&rec.data)) entrants.push_back({car->car, car->name, car->nick});
    const replay::Session& s = *r.session;
    timing.begin(s.number, s.kind, s.track, s.start_ms, s.race_laps, 0, entrants);
    for (const ReplayRecord& rec : r.records) {
        std::visit(
            [&](const auto& d) {
                using T = std::decay_t<decltype(d)>;
                if constexpr (std::is_same_v<T, replay::Green>) {
                    timing.green(rec.tick, d.behind_line);
                } else if constexpr (std::is_same_v<T, replay::Lap>) {
                    const Crossing c = timing.cross_forward(d.car, rec.tick);
                    EXPECT_EQ(c.lap, d.lap) << "car " << d.car << " at tick " << rec.tick;
                    EXPECT_EQ(c.lap_ms, d.lap_ms) << "car " << d.car << " at tick " << rec.tick;
                } else if constexpr (std::is_same_v<T, replay::LapBack>) {
                    timing.cross_backward(d.car);
                } else if constexpr (std::is_same_v<T, replay::Flag>) {
                    if (d.code == WhiteFlag && d.car != 0) timing.white(d.car);
                } else if constexpr (std::is_same_v<T, replay::Finish>) {
                    EXPECT_EQ(timing.finish(d.car), d.place);
                } else if constexpr (std::is_same_v<T, replay::Left>) {
                    const auto reason = static_cast<event::LeaveReason>(d.reason);
                    timing.left(d.car, reason == event::LeaveReason::Kicked || reason == event::LeaveReason::Banned);
                } else if constexpr (std::is_same_v<T, replay::Positions>) {
                    for (std::size_t i = d.first; i < d.first + d.count; ++i)
                        timing.moved(r.positions[i].car, r.positions[i].dlong);
                } else if constexpr (std::is_same_v<T, replay::End>) {
                    timing.close();
                }
            },
            rec.data);
    }
    return timing.classify();
}

struct ReplayFilesTest : RaceFixture, ::testing::Test {
    ReplayFilesTest() {
        std::filesystem::remove_all(dir);
        std::filesystem::create_directories(dir);
        recorder.attach(race.events);
        race.events.subscribe([this](const Event& e) {
            const auto* closed = std::get_if<event::SessionClosed>(&e.data);
            if (closed == nullptr || !closed->result) return;
            std::string error;
            EXPECT_TRUE(write_results(dir, *closed->result, error)) << error;
            stems.push_back(results_file_stem(*closed->result));
        });
        race.autogreen = false;
        race.wall_ms = 1765000000000;
    }
    ~ReplayFilesTest() override { std::filesystem::remove_all(dir); }

    CarConnection& car(std::int32_t number, const std::string& name, std::uint32_t dlong) {
        CarConnection& c = add_car(race, number, TrackSelected);
        c.driver_name = name;
        c.driver_nick = name.substr(0, 3);
        where[number] = dlong;
        return c;
    }
    void leave(std::int32_t number, event::LeaveReason reason) {
        const auto it =
            std::find_if(race.cars.begin(), race.cars.end(), [&](const auto& c) { return c->car_number == number; });
        race.car_leaving(**it, reason);
        race.cars.erase(it);
        where.erase(number);
    }
    // One tick of the host: every car reports on even ticks, moved on by its
    // speed (or as `step` says), then the race's own tick.
    void tick(const std::map<std::int32_t, std::int32_t>& speed, std::uint32_t length) {
        ++race.tick;
        race.wall_ms += 33;
        for (auto& owned : race.cars) {
            CarConnection& c = *owned;
            c.last_rx_tick = race.tick;
            if (race.tick % 2 != 0 || !where.count(c.car_number)) continue;
            std::uint32_t& d = where[c.car_number];
            const std::int64_t moved = static_cast<std::int64_t>(d) + 2 * speed.at(c.car_number) + length;
            d = static_cast<std::uint32_t>(moved % length);
            const auto orient = static_cast<std::uint32_t>((static_cast<std::uint64_t>(d) << 32) / length);
            race.take_position(c, slavepos(d, -400 * c.car_number + static_cast<std::int32_t>(race.tick % 7), orient));
        }
        race.run_tick();
    }

    const std::filesystem::path dir = scratch_dir("ovalhub-replay-test-");
    ReplayRecorder recorder{dir, &logger};
    std::vector<std::string> stems;
    std::map<std::int32_t, std::uint32_t> where;
};

TEST_F(ReplayFilesTest, AReplayPlayedThroughTheTimingGivesTheSessionsResults) {
    // A race: two cars behind the line at the green, one that backs over the
    // line, one kicked, the rest to the flag.
    settings.tracklen = 1000;
    settings.laps = 3;
    car(2, "Ann", 900);
    car(3, "Bo", 860);
    car(4, "Cy", 300);
    car(5, "Di", 260);
    race.init_session(Race);
    race.start_session();
    std::map<std::int32_t, std::int32_t> speed = {{2, 14}, {3, 13}, {4, 12}, {5, 11}};
    for (int t = 0; t < 20; ++t) tick(speed, 1000);
    race.show_flag(GreenFlag);
    bool backed = false;
    for (int t = 0; t < 2000 && race.timing.open() && !race.timing.closed(); ++t) {
        // Car 3 reverses over the line once, some way into the race.
        if (!backed && race.tick > 150 && where[3] < 60) {
            speed[3] = -40;
            backed = true;
        } else if (backed && speed[3] < 0 && where[3] > 900) {
            speed[3] = 13;
        }
        if (race.tick == 200) leave(5, event::LeaveReason::Kicked);
        tick(speed, 1000);
    }
    ASSERT_TRUE(race.timing.closed());

    // A practice on a track whose length is learned, closed by the operator.
    settings.tracklen = 0;
    race.init_session(Practice);
    race.start_session();
    for (auto& [number, d] : where) d = static_cast<std::uint32_t>(100 * number);
    for (int t = 0; t < 500; ++t) tick({{2, 14}, {3, 15}, {4, 12}}, 1200);
    race.close_session();

    ASSERT_EQ(stems.size(), 2u);
    for (const std::string& stem : stems) {
        SCOPED_TRACE(stem);
        std::string error;
        const auto results = read_result_file(file_text(dir / (stem + ".json")), error);
        ASSERT_TRUE(results) << error;
        const auto r = read_replay(file_text(dir / (stem + ".replay")), error);
        ASSERT_TRUE(r) << error;
        EXPECT_EQ(r->damage, "");
        EXPECT_TRUE(r->ended);

        const SessionResult again = replayed(*r);
        const SessionResult& saved = results->session;
        EXPECT_EQ(again.number, saved.number);
        EXPECT_EQ(again.session, saved.session);
        EXPECT_EQ(again.track, saved.track);
        EXPECT_EQ(again.race_laps, saved.race_laps);
        EXPECT_EQ(again.start_ms, saved.start_ms);
        ASSERT_EQ(again.rows.size(), saved.rows.size());
        for (std::size_t i = 0; i < saved.rows.size(); ++i)
            EXPECT_EQ(result_row_json(again.rows[i]), result_row_json(saved.rows[i])) << "row " << i;
    }
    // What the race must have shown for the replay to have been put to the test.
    std::string error;
    const auto race_file = read_result_file(file_text(dir / (stems[0] + ".json")), error);
    ASSERT_TRUE(race_file);
    const auto& rows = race_file->session.rows;
    EXPECT_EQ(rows.back().status, ResultStatus::Kicked);
    EXPECT_EQ(
        std::count_if(rows.begin(), rows.end(), [](const ResultRow& r) { return r.status == ResultStatus::Finished; }),
        3);
    EXPECT_TRUE(backed);
    const auto race_replay = read_replay(file_text(dir / (stems[0] + ".replay")), error);
    ASSERT_TRUE(race_replay);
    std::size_t taken_back = 0, behind_line = 0;
    for (const ReplayRecord& rec : race_replay->records) {
        taken_back += std::holds_alternative<replay::LapBack>(rec.data) ? 1 : 0;
        if (const auto* green = std::get_if<replay::Green>(&rec.data)) behind_line = green->behind_line.size();
    }
    EXPECT_EQ(taken_back, 1u);
    EXPECT_EQ(behind_line, 1u);  // car 4, in the second half of the lap
}

}  // namespace
