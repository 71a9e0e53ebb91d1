/*
 * Checks the position packets a race sends to its cars, byte by byte, and the standings that feed
 * them. A packet for a car past the track menu is 54 bytes: type, tick and lag, seven slots of 7
 * bytes and two closing bytes. The tests place cars with driver, set race.tick, because the tick
 * decides whether a slot goes to a standings record or the host car, and take the one packet
 * through packet_for. Two counters carry over between packets: a car's fill_turn rotates the
 * distant cars and the race's standings_turn walks through the standings.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cstring>
#include <map>
#include <vector>

#include "support/race_fixture.h"

namespace {

using Slot = std::array<std::uint8_t, 7>;

// The low six bits of a slot's last byte tell what it holds: 2 to 39 is a car number, 60 and 61
// are standings records, 1 is the host car and 63 an empty slot.
const Slot empty_slot{32, 32, 32, 0, 0, 0, 63};
const Slot host_car_slot{1, 128, 0, 0, 0, 0, 1};

class BroadcastTest : public ::testing::Test, protected RaceFixture {
protected:
    // A car in the session at its first reported position (which gives it a
    // row in the session's timing when one is open).
    static CarConnection& driver(RaceControl& in, std::int32_t number, std::uint32_t dlong) {
        auto& car = add_car(in, number, InSession);
        car.state.has_position = true;
        car.state.dlong = dlong;
        in.timing.moved(number, dlong);
        return car;
    }
    CarConnection& driver(std::int32_t number, std::uint32_t dlong) { return driver(race, number, dlong); }

    // The one packet the car is sent now.
    Bytes packet_for(CarConnection& car) {
        race.send_position_packet(car);
        auto packets = take_packets(car);
        EXPECT_EQ(packets.size(), 1u);
        // After a failed count the zero-filled packet keeps the callers' indexing within bounds,
        // so the test reports a failure instead of crashing.
        return packets.empty() ? Bytes(54, 0) : packets[0];
    }

    static Slot slot(const Bytes& packet, std::size_t k) {
        // Slots start after the 3 header bytes: slot 0 is bytes 3 to 9 and slot 6 is bytes 45 to
        // 51, just before the two closing bytes.
        Slot out{};
        std::copy_n(packet.begin() + 3 + 7 * static_cast<std::ptrdiff_t>(k), 7, out.begin());
        return out;
    }

    // Car numbers in the car-entry slots, in slot order.
    static std::vector<int> shown_cars(const Bytes& packet) {
        std::vector<int> cars;
        for (std::size_t k = 0; k < 7; ++k) {
            const Slot s = slot(packet, k);
            const int code = s[6] & 63;
            if (code >= 2 && code <= 39) cars.push_back(code);
        }
        return cars;
    }

    static int count_slots(const Bytes& packet, const Slot& entry) {
        int n = 0;
        for (std::size_t k = 0; k < 7; ++k) n += slot(packet, k) == entry;
        return n;
    }
};

TEST_F(BroadcastTest, PacketTypeFollowsThePhase) {
    const std::int32_t phases[] = {Connected, Identified, TrackMenu, TrackSelected, InSession};
    // Bigger than one byte, so the check on byte 1 shows that just the low byte, 0xFE, is sent.
    race.tick = 0x1FE;
    for (auto phase : phases) {
        SCOPED_TRACE(phase);
        auto& car = add_car(race, 2 + phase, phase);
        car.lag = 130;
        const Bytes p = packet_for(car);
        ASSERT_EQ(p.size(), 54u);
        EXPECT_EQ(p[0], phase <= TrackMenu ? 1 : 2);
        EXPECT_EQ(p[1], 0xFE);
        EXPECT_EQ(p[2], 130);
    }
}

TEST_F(BroadcastTest, NullPacketBytes) {
    auto& car = add_car(race, 2, Identified);
    race.tick = 6;
    Bytes expected(54, 0);
    expected[0] = 1;
    expected[1] = 6;
    expected[2] = 4;  // lag before any measurement
    expected[3] = 1;
    std::memcpy(expected.data() + 4, "Quillon Design Group, Inc.", 26);
    std::fill(expected.begin() + 31, expected.begin() + 52, 32);
    // The checksum covers the 52 bytes before it, so it has to be written after all of them.
    write_u16(expected, 52, crc16(expected.data(), 52));
    EXPECT_EQ(packet_for(car), expected);
}

TEST_F(BroadcastTest, TrackSelectedCarSeesOnlyEmptyEntries) {
    auto& car = add_car(race, 2, TrackSelected);
    driver(3, 100);
    driver(4, 200);
    // On ticks 2 and 34 a car in the session gets a standings record and on tick 32 the host-car
    // entry; this car gets neither. Writing a record would also advance standings_turn, which is
    // checked below.
    for (std::int64_t t : {0, 2, 32, 34}) {
        SCOPED_TRACE(t);
        race.tick = t;
        EXPECT_EQ(count_slots(packet_for(car), empty_slot), 7);
    }
    EXPECT_EQ(race.standings_turn, 0);
}

TEST_F(BroadcastTest, CarAloneInTheSession) {
    race.init_session(Practice);
    auto& car = driver(2, 500);
    struct Case {
        std::int64_t tick;
        bool record;    // slot 6 holds a standings record about this car
        bool host_car;  // slot 0 holds the host-car entry
    };
    // A record goes out when the tick leaves remainder 2 after division by 4, and the host car
    // when it is a multiple of 32. The two do not meet in one packet: 34 % 4 is 2, while 64 % 4 is
    // 0.
    const Case cases[] = {{2, true, false},  {4, false, false}, {32, false, true}, {34, true, false},
                          {64, false, true}, {6, true, false},  {8, false, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.tick);
        race.tick = c.tick;
        const Bytes p = packet_for(car);
        EXPECT_EQ(slot(p, 0) == host_car_slot, c.host_car);
        EXPECT_EQ(count_slots(p, empty_slot), 7 - int(c.record) - int(c.host_car));
        if (c.record) {
            const Slot record = slot(p, 6);
            EXPECT_TRUE(record[6] == 60 || record[6] == 61);
            // In a code 60 record the top two bits of byte 4 belong to the lap figure, so they are
            // masked off; in a code 61 record the whole byte is compared with the number.
            EXPECT_EQ(record[4] & (record[6] == 60 ? 63 : 255), 2);
        }
    }
}

TEST_F(BroadcastTest, CarEntryPacking) {
    struct Case {
        const char* label;
        std::int32_t dlat;
        std::uint8_t flags;
        std::uint32_t orient;
        std::uint32_t dlong;
        std::int32_t number;
        Slot expected;
    };
    // Bytes 0 and 1 are dlat divided by 32, low byte first: 1020000 / 32 is 31875, 0x7C83. Past
    // 1020000 either way, or with flag bit 4 set, 0x8001 stands in their place. The top ten bits
    // of orient are split: 0x40400000 >> 22 is 0x101, so 0x01 goes to byte 2 and the remaining 1
    // to bit 6 of the last byte, giving 0x43 for car 3. Bytes 3 to 5 are dlong >> 5, cut to 24
    // bits.
    const Case cases[] = {
        {"just beyond the right edge", 1020001, 0, 0, 0, 3, {0x01, 0x80, 0, 0, 0, 0, 3}},
        {"right edge", 1020000, 0, 0, 0, 3, {0x83, 0x7C, 0, 0, 0, 0, 3}},
        {"left edge", -1020000, 0, 0, 0, 3, {0x7D, 0x83, 0, 0, 0, 0, 3}},
        {"just beyond the left edge", -1020001, 0, 0, 0, 3, {0x01, 0x80, 0, 0, 0, 0, 3}},
        {"flag bit 4", 0, 16, 0, 0, 3, {0x01, 0x80, 0, 0, 0, 0, 3}},
        {"other flags", 64, 0xEF, 0, 0, 3, {0x02, 0, 0, 0, 0, 0, 3}},
        {"rounds toward minus infinity", -1, 0, 0, 0, 3, {0xFF, 0xFF, 0, 0, 0, 0, 3}},
        {"rounds toward minus infinity below -32", -33, 0, 0, 0, 3, {0xFE, 0xFF, 0, 0, 0, 0, 3}},
        {"orientation top ten bits", 0, 0, 0xFFFFFFFF, 0, 3, {0, 0, 0xFF, 0, 0, 0, 0xC3}},
        {"orientation bits 22 and 30", 0, 0, 0x40400000, 0, 3, {0, 0, 0x01, 0, 0, 0, 0x43}},
        {"dlong bits 5 to 28", 0, 0, 0, 0xFFFFFFFF, 39, {0, 0, 0, 0xFF, 0xFF, 0xFF, 39}},
        {"dlong shifted", 0, 0, 0, 0x123456 << 5, 17, {0, 0, 0, 0x56, 0x34, 0x12, 17}},
    };
    auto& receiver = driver(2, 0);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        race.cars.resize(1);
        auto& other = driver(c.number, c.dlong);
        other.state.dlat = c.dlat;
        other.state.flags = c.flags;
        other.state.orient = c.orient;
        // Tick 4 brings neither a record nor the host car, so all seven slots are free for cars.
        race.tick = 4;
        EXPECT_EQ(slot(packet_for(receiver), 0), c.expected);
    }
}

TEST_F(BroadcastTest, NearestCarsComeFirst) {
    struct Case {
        const char* label;
        std::int32_t tracklen;
        std::uint32_t learned;
        std::vector<int> order;
    };
    const Case cases[] = {
        {"wrap with the set length", 1000, 0, {3, 4}},
        {"wrap with the learned length", 0, 1000, {3, 4}},
        {"no length known", 0, 0, {4, 3}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        race.cars.clear();
        settings.tracklen = c.tracklen;
        race.learned_track_length = c.learned;
        auto& car = driver(2, 950);
        // Car 4 is added first, so the order 3, 4 cannot come from the list itself. With a length
        // of 1000 car 3 is 50 + 1000 - 950 = 100 away; with no length known the plain gap is 900
        // and car 4 comes first.
        driver(4, 800);  // 150 behind
        driver(3, 50);   // 100 ahead, across the line
        race.tick = 4;
        EXPECT_EQ(shown_cars(packet_for(car)), c.order);
    }
}

TEST_F(BroadcastTest, CarsNotDrivingInTheSessionAreNotShown) {
    auto& car = driver(2, 0);
    // Both hidden cars are nearer than car 5, so a missing filter would put them ahead of it in
    // the packet.
    driver(3, 10).state.has_position = false;
    driver(4, 20).phase = TrackSelected;
    driver(5, 30);
    race.tick = 4;
    EXPECT_EQ(shown_cars(packet_for(car)), std::vector<int>{5});
}

TEST_F(BroadcastTest, LeftoverCarsRotateThroughTheLastSlots) {
    auto& car = driver(2, 0);
    for (int i = 1; i <= 8; ++i) driver(2 + i, 10u * static_cast<std::uint32_t>(i));  // car 3 nearest ... car 10
    const std::vector<int> nearest{3, 4, 5, 6, 7};
    std::map<int, int> seen;
    race.tick = 4;
    // Five slots stay with the nearest cars and two rotate over the leftovers 8, 9 and 10. Three
    // packets give 3 * 2 = 6 places for 3 cars, so each must appear twice. fill_turn advances by
    // the two places used.
    for (int packet = 0; packet < 3; ++packet) {
        SCOPED_TRACE(packet);
        const auto shown = shown_cars(packet_for(car));
        ASSERT_EQ(shown.size(), 7u);
        EXPECT_EQ(std::vector<int>(shown.begin(), shown.begin() + 5), nearest);
        EXPECT_NE(shown[5], shown[6]);
        for (int k = 5; k < 7; ++k) ++seen[shown[k]];
        EXPECT_EQ(car.fill_turn, 2 * (packet + 1));
    }
    EXPECT_EQ(seen, (std::map<int, int>{{8, 2}, {9, 2}, {10, 2}}));  // each leftover twice in three packets

    // With a standings record the nearest four stay and two of four rotate.
    race.tick = 6;
    const auto shown = shown_cars(packet_for(car));
    ASSERT_EQ(shown.size(), 6u);
    EXPECT_EQ(std::vector<int>(shown.begin(), shown.begin() + 4), (std::vector<int>{3, 4, 5, 6}));
}

TEST_F(BroadcastTest, RotationSurvivesTheCounterWrapping) {
    auto& car = driver(2, 0);
    for (int i = 1; i <= 8; ++i) driver(2 + i, 10u * static_cast<std::uint32_t>(i));
    // The first step takes the counter past INT_MAX. It has to wrap without signed overflow, which
    // is undefined in C++, and a negative value must still select valid, different cars. After six
    // steps it stands at INT_MIN + 5.
    car.fill_turn = INT_MAX;
    race.tick = 4;
    for (int packet = 0; packet < 3; ++packet) {
        auto shown = shown_cars(packet_for(car));
        std::sort(shown.begin(), shown.end());
        EXPECT_EQ(std::adjacent_find(shown.begin(), shown.end()), shown.end());
        EXPECT_EQ(shown.size(), 7u);
    }
    EXPECT_EQ(car.fill_turn, INT_MIN + 5);
}

TEST_F(BroadcastTest, FewCarsLeaveEmptySlots) {
    auto& car = driver(2, 0);
    driver(3, 30);
    driver(4, 10);
    driver(5, 20);
    race.tick = 4;
    Bytes p = packet_for(car);
    EXPECT_EQ(shown_cars(p), (std::vector<int>{4, 5, 3}));
    EXPECT_EQ(count_slots(p, empty_slot), 4);
    EXPECT_EQ(car.fill_turn, 0);

    race.tick = 64;
    p = packet_for(car);
    // The host-car entry takes the first slot after the cars: 3 here, 0 for a car alone in the
    // session.
    EXPECT_EQ(slot(p, 3), host_car_slot);
    EXPECT_EQ(count_slots(p, empty_slot), 3);
}

TEST_F(BroadcastTest, StandingsOrder) {
    struct Entry {
        std::int32_t laps;
        std::uint32_t dlong;
        // Best lap in ms (a whole number of ticks), set by a lap from
        // first_line: the car has then driven 2 laps. 0: none; -1: a lap of no time.
        std::int32_t best;
        std::int32_t finished = 0;  // race: its finishing place; 0: still out
        std::int64_t first_line = 0;
    };
    struct Case {
        const char* label;
        std::int32_t session;
        std::vector<Entry> cars;  // numbered 2, 3, ... in list order
        std::vector<int> order;
    };
    // Cars are numbered from 2, so in the first case car 4 leads on laps and car 3 beats car 2 on
    // distance, 900 to 100. In the equal-best case both laps take 1800 ticks, but car 2 ends its
    // lap at tick 2100 and car 3 at 1800, which puts car 3 first.
    const Case cases[] = {
        {"race: laps, then distance", Race, {{5, 100, 0}, {5, 900, 0}, {6, 0, 0}}, {4, 3, 2}},
        {"race ignores lap times", Race, {{2, 0, 50000}, {2, 0, 40000}}, {2, 3}},
        {"race: finished cars first, in finishing order",
         Race,
         {{9, 900, 0}, {10, 100, 0, 2}, {10, 50, 0, 1}},
         {4, 3, 2}},
        {"practice: best lap, none last", Practice, {{2, 0, 61000}, {0, 0, 0}, {2, 0, 59000}}, {4, 2, 3}},
        {"a lap of no time is no best", Warmup, {{2, 0, -1}, {2, 0, 70000}}, {3, 2}},
        {"equal best: the one set first", Qualifying, {{2, 0, 60000, 0, 300}, {2, 0, 60000, 0, 0}}, {3, 2}},
        {"no best lap: by laps done", Practice, {{1, 0, 0}, {3, 0, 0}, {2, 0, 0}}, {3, 4, 2}},
        {"equal cars keep list order", Qualifying, {{0, 0, 0}, {0, 0, 0}, {0, 0, 0}}, {2, 3, 4}},
        // With no session there is no timing to order by (lap times used to).
        {"no session keeps list order", NoSession, {{9, 0, 0}, {2, 0, 60000}}, {2, 3}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        LoggedRace state{options, settings, logger};
        if (c.session != NoSession) {
            state.race.init_session(c.session);
            state.race.show_flag(GreenFlag);  // at tick 0
        }
        std::int32_t number = 2;
        for (const auto& e : c.cars) {
            driver(state.race, number, e.dlong);
            if (e.best == 0) {
                state.race.timing.set_laps_for_fixture(number, e.laps);
            } else {
                // The first crossing starts the timed lap and the second ends it. At 30 ticks a
                // second 61000 ms is 1830 ticks; a best of -1 is raised to 0, so both crossings
                // fall on the same tick.
                state.race.timing.cross_forward(number, e.first_line);
                state.race.timing.cross_forward(number, e.first_line + std::max(e.best, 0) * ticks_per_second / 1000);
            }
            ++number;
        }
        // Finishing order is the order of the finish calls, so the places are walked from 1 up and
        // the car holding each is looked up; finished == 0 matches none.
        for (std::int32_t place = 1; place <= static_cast<std::int32_t>(c.cars.size()); ++place)
            for (std::size_t k = 0; k < c.cars.size(); ++k)
                if (c.cars[k].finished == place) state.race.timing.finish(2 + static_cast<std::int32_t>(k));
        add_car(state.race, 20, InSession);               // no position
        driver(state.race, 21, 0).phase = TrackSelected;  // not in the session
        std::vector<int> order;
        for (const auto* car : state.race.standings()) order.push_back(car->car_number);
        EXPECT_EQ(order, c.order);
    }
}

TEST_F(BroadcastTest, StandingsRecords) {
    struct Case {
        const char* label;
        std::int32_t session;
        bool green;
        std::int32_t laps_setting;
        std::int32_t laps;                // car 5's count before its crossings
        std::vector<std::int64_t> lines;  // car 5's crossings, in ticks from the green at tick 0
        std::int32_t turn;                // standings_turn before the record
        Slot expected;                    // about car 5, the second of two in the standings
    };
    // Time is 26 bits, low byte first, ending in the low two bits of byte 3, with all ones for no
    // time; the 0x04 there goes with second place. Byte 5 and the top two bits of byte 4 hold ten
    // bits of laps: in a race the setting less the laps done, 20 - 3 = 17, with a count of -1
    // taken as 0. 1000 is 0x3E8, hence 0xC0 and 0xE8. In practice the subtraction starts from 0,
    // so four laps give -4, 0x3FC.
    const Case cases[] = {
        {"race before green", Race, false, 20, 0, {}, 1, {0xFF, 0xFF, 0xFF, 0x07, 5, 20, 60}},
        // 35791 ticks: 1193033 ms, 0x123449.
        {"race after green", Race, true, 20, 2, {35791}, 1, {0x49, 0x34, 0x12, 0x04, 5, 17, 60}},
        {"lap before the first line", Race, true, 20, -1, {}, 1, {0xFF, 0xFF, 0xFF, 0x07, 5, 20, 60}},
        {"long race", Race, false, 1000, 0, {}, 1, {0xFF, 0xFF, 0xFF, 0x07, 5 | 0xC0, 0xE8, 60}},
        // 2147483666 ms: the 32-bit line time wraps to 0x80000012; its low 26 bits travel.
        {"time beyond 26 bits", Race, true, 20, -1, {64424510}, 1, {0x12, 0x00, 0x00, 0x04, 5, 20, 60}},
        {"odd laps setting", Race, false, INT_MIN, 5, {}, 1, {0xFF, 0xFF, 0xFF, 0x07, 5 | 0xC0, 0xFB, 60}},
        // Lap 2 of 1770 ticks is the best: 59000 ms.
        {"practice with a time",
         Practice,
         true,
         20,
         0,
         {99, 1869, 3869, 5869},
         1,
         {0x78, 0xE6, 0, 0x04, 5 | 0xC0, 0xFC, 60}},
        {"practice without a time", Practice, false, 20, 0, {}, 1, {0xFF, 0xFF, 0xFF, 0x07, 5, 0, 60}},
        {"damage on u mod 4 = 3", Practice, false, 20, 0, {}, 2, {0xEF, 0xBE, 0xAD, 0xDE, 5, 0, 61}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        race.cars.clear();
        settings.laps = c.laps_setting;
        race.init_session(c.session);
        if (c.green) race.show_flag(GreenFlag);  // at tick 0
        race.standings_turn = c.turn;
        driver(2, 900);  // the leader: a lap of 100 ms, far more laps
        race.timing.cross_forward(2, 0);
        race.timing.cross_forward(2, 3);
        race.timing.set_laps_for_fixture(2, 100);
        auto& car = driver(5, 10);
        // Set before the crossings, so that each of them adds to the count: 2 and one crossing
        // make 3 laps. The leader's count is set after its crossings and stays at exactly 100.
        race.timing.set_laps_for_fixture(5, c.laps);
        for (std::int64_t line : c.lines) race.timing.cross_forward(5, line);
        car.state.dmg = 0xDEADBEEF;
        Slot slot{};
        race.write_standings_record(slot);
        EXPECT_EQ(slot, c.expected);
        EXPECT_EQ(race.standings_turn, c.turn + 1);
    }
}

TEST_F(BroadcastTest, StandingsRecordWalksThroughTheField) {
    race.init_session(Race);
    for (std::int32_t n : {2, 3, 4}) driver(n, 100u * static_cast<std::uint32_t>(n));  // order 4, 3, 2
    std::vector<std::pair<int, int>> shown;                                            // (car, record code)
    for (int i = 0; i < 8; ++i) {
        Slot slot{};
        race.write_standings_record(slot);
        shown.emplace_back(slot[4] & 63, slot[6]);
    }
    // With u as the counter after its step, the car stands at index (u / 2) % 3 in the order and
    // code 61 goes out when u % 4 is 3. For u = 7 that is index 0, the leader, car 4, with code
    // 61.
    const std::vector<std::pair<int, int>> expected{{4, 60}, {3, 60}, {3, 61}, {2, 60},
                                                    {2, 60}, {4, 60}, {4, 61}, {3, 60}};
    EXPECT_EQ(shown, expected);
}

TEST_F(BroadcastTest, StandingsRecordEdges) {
    Slot slot{};
    // With no cars there is nobody to report on: the slot is filled as empty and the counter does
    // not move.
    race.write_standings_record(slot);
    EXPECT_EQ(slot, empty_slot);
    EXPECT_EQ(race.standings_turn, 0);

    // The counter wraps instead of overflowing and still picks a car.
    race.init_session(Practice);
    driver(2, 0);
    driver(3, 0);
    race.standings_turn = INT_MAX;
    for (int i = 0; i < 4; ++i) {
        race.write_standings_record(slot);
        EXPECT_TRUE(slot[6] == 60 || slot[6] == 61);
    }
    EXPECT_EQ(race.standings_turn, INT_MIN + 3);
}

TEST_F(BroadcastTest, RaceTimingRecordRightAfterInitialisation) {
    settings.laps = 12;
    race.init_session(Race);
    auto& car = driver(2, 0);  // start values of a car that just joined
    car.state.has_position = true;
    race.tick = 2;
    const Slot record = slot(packet_for(car), 6);
    // No time yet gives 26 one bits, and first place adds nothing to byte 3, so it is 0x03 where
    // second place showed 0x07. All 12 laps are still to go.
    EXPECT_EQ(record, (Slot{0xFF, 0xFF, 0xFF, 0x03, 2, 12, 60}));
}

}  // namespace
