// The race's side of the block transfer: the tick sends each car's blocks
// and repeats them, and messages go to one car or by phase to every car.
#include <gtest/gtest.h>

#include <utility>
#include <vector>

#include "support/race_fixture.h"

namespace {

// The race's tick: up to three blocks per car, repeated after 8 ticks, or
// lag + 4 when the lag is above 4.
struct RetransmitFixture : ::testing::Test, RaceFixture {
    CarConnection& car = add_car(race, 2);

    // Block packets (ARQ_NEW and ARQ only) that one tick sends the car.
    std::vector<Bytes> tick_at(std::int64_t t) {
        race.tick = t;
        car.last_rx_tick = t;  // no time-out
        race.run_tick();
        std::vector<Bytes> blocks;
        for (auto& p : take_packets(car))
            if (p[0] == 4 || p[0] == 5) blocks.push_back(std::move(p));
        return blocks;
    }
};

TEST_F(RetransmitFixture, RepeatsAfterEightTicksOrLagPlusFour) {
    const std::pair<int, int> cases[] = {{0, 8}, {4, 8}, {5, 9}, {10, 14}};
    for (auto [lag, interval] : cases) {
        car.link.sender = ArqSender{};
        car.lag = lag;
        car.link.sender.enqueue(1001, Bytes(5, 1));
        const std::int64_t t0 = 1000;
        auto sent = tick_at(t0);
        ASSERT_EQ(sent.size(), 1u);
        EXPECT_EQ(sent[0][1], static_cast<std::uint8_t>(t0));
        for (int d = 1; d < interval; ++d) EXPECT_TRUE(tick_at(t0 + d).empty()) << "lag " << lag << " +" << d;
        auto again = tick_at(t0 + interval);
        ASSERT_EQ(again.size(), 1u) << "lag " << lag;
        EXPECT_EQ(again[0][1], static_cast<std::uint8_t>(t0 + interval));  // fresh tick byte
        EXPECT_EQ(again[0][2], 0);
    }
}

TEST_F(RetransmitFixture, AtMostThreeBlocksPerTickAndNoneForADeadCar) {
    car.link.sender.enqueue(1, Bytes(41 + 49 * 8 + 1, 1));  // ten blocks
    EXPECT_EQ(tick_at(1).size(), 3u);
    EXPECT_EQ(tick_at(2).size(), 3u);
    EXPECT_EQ(tick_at(3).size(), 3u);
    EXPECT_EQ(tick_at(4).size(), 1u);
    EXPECT_EQ(tick_at(5).size(), 0u);
    car.link.dead = true;
    EXPECT_EQ(tick_at(100).size(), 0u);
}

TEST(SendMessage, RefusesPayloadsTooLongForOneTransfer) {
    RaceFixture f;
    CarConnection& car = add_car(f.race, 3);
    f.race.send_message(car, 1002, Bytes(12536));  // would need a 257th block
    EXPECT_TRUE(car.link.sender.queue.empty());
    EXPECT_TRUE(f.log.contains("[car 3] message TRACKLIST (1002) of 12536 bytes is too long to send - dropped"));
    f.race.send_message(car, 1002, Bytes(12535));
    EXPECT_EQ(car.link.sender.queue.size(), 1u);
}

TEST(SendMessage, LogsAndBroadcastsByPhaseDeadCarsIncluded) {
    RaceFixture f;
    f.logger.verbosity = 3;
    add_car(f.race, 2, Identified);
    CarConnection& b = add_car(f.race, 3, TrackMenu);
    CarConnection& c = add_car(f.race, 4, InSession);
    c.link.dead = true;
    f.race.broadcast_message(1004, Bytes{1, 2}, TrackMenu);
    EXPECT_TRUE(f.race.cars[0]->link.sender.queue.empty());
    ASSERT_EQ(b.link.sender.queue.size(), 1u);
    ASSERT_EQ(c.link.sender.queue.size(), 1u);
    EXPECT_EQ(c.link.sender.queue.front().payload, (Bytes{1, 2}));
    EXPECT_TRUE(f.log.contains("[car 3] -> WEATHER (1004) len 2"));
    EXPECT_TRUE(f.log.contains("[car 4] -> WEATHER (1004) len 2"));
    EXPECT_EQ(f.log.lines.size(), 4u);  // two lines and two hex dumps
}

}  // namespace
