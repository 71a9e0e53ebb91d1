#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "protocol/layouts.h"
#include "protocol/messages.h"
#include "protocol/wire.h"
#include "support/race_fixture.h"

namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

struct SlavePos {
    std::uint32_t dlong = 0;
    std::uint8_t lat = 0;
    std::int32_t dlat = 0;
    std::uint32_t orient = 0;
    std::uint8_t flags = 0;
    std::uint32_t dmg = 0;
};

// A whole SLAVEPOS packet with a good checksum.
Bytes slavepos(const SlavePos& f) {
    using namespace slavepos_layout;
    Bytes p = make_packet({static_cast<std::uint8_t>(PacketType::SlavePos)});
    p[header_layout::lat_at] = f.lat;
    p[flags_at] = f.flags;
    write_u32(p, dlong_at, f.dlong);
    write_u32(p, dlat_at, static_cast<std::uint32_t>(f.dlat));
    write_u32(p, orient_at, f.orient);
    write_u32(p, dmg_at, f.dmg);
    write_u16(p, p.size() - 2, crc16(p.data(), p.size() - 2));
    return p;
}

struct Command2 {
    std::int32_t code;
    std::int32_t param;
    bool operator==(const Command2&) const = default;
};

void PrintTo(const Command2& c, std::ostream* os) { *os << "COMMAND " << c.code << " param " << c.param; }

// COMMAND messages queued for a car (anything else fails the test); emptied.
std::vector<Command2> commands(CarConnection& car) {
    std::vector<Command2> out;
    for (const Message& m : take_messages(car)) {
        EXPECT_EQ(m.id, Command);
        EXPECT_EQ(m.payload.size(), 6u);
        if (m.id == Command && m.payload.size() == command_layout::length)
            out.push_back(
                {read_u16(m.payload, command_layout::code_at), read_i32(m.payload, command_layout::param_at)});
    }
    return out;
}

struct PositionsTest : RaceFixture, ::testing::Test {
    CarConnection& join(std::int32_t number) { return add_car(race, number, InSession); }

    void drive(CarConnection& car, std::uint32_t dlong) { race.take_position(car, slavepos({.dlong = dlong})); }

    // Round the far side and over the line of a 1000-unit track.
    void cross(CarConnection& car) {
        drive(car, 500);
        drive(car, 800);
        drive(car, 100);
    }

    // A race on a 1000-unit track, green given, the given cars in it.
    void green_race(std::initializer_list<CarConnection*> field, std::int32_t laps) {
        settings.tracklen = 1000;
        settings.laps = laps;
        race.init_session(Race);
        race.start_session();
        race.show_flag(GreenFlag);
        for (CarConnection* c : field) {
            drive(*c, 100);
            take_messages(*c);
        }
        log.lines.clear();
    }
};

TEST_F(PositionsTest, StoresTheReportedPositionAndMeasuresTheLag) {
    CarConnection& car = join(2);
    race.tick = 1000;  // 232 modulo 256
    // The largest dlong a slot word can carry to the other cars.
    race.take_position(
        car,
        slavepos({.dlong = 0x1FFFFFFF, .lat = 220, .dlat = -5, .orient = 0xABCD1234, .flags = 0x0F, .dmg = 0x0102}));
    EXPECT_EQ(car.lag, 12);
    EXPECT_TRUE(car.state.has_position);
    EXPECT_EQ(car.state.dlong, 0x1FFFFFFFu);
    EXPECT_EQ(car.state.dlat, -5);
    EXPECT_EQ(car.state.orient, 0xABCD1234u);
    EXPECT_EQ(car.state.flags, 0x0F);
    EXPECT_EQ(car.state.dmg, 0x0102u);
    EXPECT_EQ(car.state.position_tick, 1000);
    EXPECT_EQ(race.learned_track_length, 0x1FFFFFFFu);
}

TEST_F(PositionsTest, CarsOutsideTheSessionOnlyUpdateTheirLag) {
    for (std::int32_t phase : {Connected, TrackMenu, TrackSelected}) {
        SCOPED_TRACE(phase);
        CarConnection& car = add_car(race, 2 + phase, phase);
        race.tick = 1000;
        race.take_position(car, slavepos({.dlong = 5000, .lat = 240}));
        EXPECT_EQ(car.lag, 0);  // an echo from the future
        EXPECT_FALSE(car.state.has_position);
        EXPECT_EQ(car.state.dlong, 0u);
        EXPECT_EQ(race.learned_track_length, 0u);
    }
}

TEST_F(PositionsTest, ShortPacketIsIgnored) {
    CarConnection& car = join(2);
    const Bytes packet = slavepos({.dlong = 500, .lat = 1});
    race.take_position(car, std::span(packet).first(10));
    EXPECT_FALSE(car.state.has_position);
    EXPECT_EQ(car.lag, 4);
}

TEST_F(PositionsTest, PositionLineOnlyAtVerbosityFour) {
    CarConnection& car = join(2);
    logger.verbosity = 3;
    race.take_position(car, slavepos({.dlong = 1234, .dlat = -5, .orient = 0xABCD, .flags = 0x0F, .dmg = 0x102}));
    EXPECT_THAT(log.lines, IsEmpty());
    logger.verbosity = 4;
    race.take_position(car, slavepos({.dlong = 1234, .dlat = -5, .orient = 0xABCD, .flags = 0x0F, .dmg = 0x102}));
    EXPECT_THAT(log.lines, ElementsAre("[car 2] pos dlong 1234 dlat -5 orient 0000abcd flags 0f dmg 00000102"));
}

TEST_F(PositionsTest, LineCrossingsAtTheQuarterThresholds) {
    struct Case {
        std::int32_t tracklen;
        std::uint32_t previous;
        std::uint32_t next;
        std::int32_t laps_before;
        std::int32_t laps_after;
    };
    const Case cases[] = {
        {1000, 800, 100, 0, 1},  // forward
        {1000, 750, 100, 0, 0},  // not past three quarters
        {1000, 751, 249, 3, 4},
        {1000, 800, 250, 0, 0},  // not inside the first quarter
        {1000, 100, 900, 2, 1},  // backward
        {1000, 100, 900, 0, 0},  // never below zero
        {1000, 100, 900, -1, -1},
        {1000, 249, 751, 2, 1},
        {1000, 250, 900, 2, 2},
        {1000, 100, 750, 2, 2},
        {1000, 500, 600, 2, 2},
        // The largest length: three quarters of it do not fit in 32 bits.
        {-1, 4000000000u, 100, 0, 1},
        {-1, 2000000000u, 100, 0, 0},
    };
    CarConnection& car = join(2);
    race.init_session(Practice);
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.tracklen << ": " << c.previous << " -> " << c.next);
        settings.tracklen = c.tracklen;
        car.state.has_position = true;
        car.state.dlong = c.previous;
        car.state.position_tick = race.tick - 8;  // long enough ago that any of these moves is within reach
        race.timing.set_laps_for_fixture(2, c.laps_before);
        log.lines.clear();
        drive(car, c.next);
        EXPECT_EQ(race.timing.laps(2), c.laps_after);
        if (c.laps_after > c.laps_before)
            EXPECT_THAT(log.lines, ElementsAre("[car 2] lap " + std::to_string(c.laps_after)));
        else
            EXPECT_THAT(log.lines, IsEmpty());
    }
}

TEST_F(PositionsTest, LearnedLengthTakesEffectFromTheNextPosition) {
    CarConnection& car = join(2);
    race.init_session(Practice);
    drive(car, 0);  // nothing learned yet
    drive(car, 900);
    EXPECT_EQ(race.learned_track_length, 900u);
    EXPECT_EQ(race.timing.laps(2), 0);
    drive(car, 100);  // 900 > 675 and 100 < 225
    EXPECT_EQ(race.timing.laps(2), 1);

    // The threshold is the length before this packet: with 1000, 300 is not in
    // the first quarter, though it would be with the 4000 this packet teaches.
    race.learned_track_length = 1000;
    car.state.dlong = 300;
    drive(car, 4000);
    EXPECT_EQ(race.timing.laps(2), 1);
    EXPECT_EQ(race.learned_track_length, 4000u);
    // The learned length never shrinks; a set tracklen is used instead of it.
    drive(car, 50);
    EXPECT_EQ(race.learned_track_length, 4000u);
    EXPECT_EQ(race.timing.laps(2), 2);
    settings.tracklen = 100000;
    for (std::uint32_t dlong : {60000u, 90000u, 20000u}) {
        race.tick += 4;  // far around the lap: an eighth of it a tick is within reach
        drive(car, dlong);
    }
    EXPECT_EQ(race.timing.laps(2), 3);
    EXPECT_EQ(race.learned_track_length, 4000u);
}

TEST_F(PositionsTest, FirstPositionNeverCountsACrossing) {
    settings.tracklen = 1000;
    CarConnection& car = join(2);
    race.init_session(Practice);
    car.state.dlong = 900;  // left over, but not a current position
    drive(car, 100);
    EXPECT_EQ(race.timing.laps(2), 0);
}

TEST_F(PositionsTest, LapTimesFromTheSessionClock) {
    settings.tracklen = 1000;
    CarConnection& car = join(2);
    race.tick = 30;
    race.init_session(Practice);  // session clock from tick 30
    race.start_session();         // the green at once
    race.tick = 330;
    cross(car);
    EXPECT_EQ(race.timing.line_time_ms(2), 10000);
    EXPECT_EQ(race.timing.best_lap_ms(2), 0);  // lap 1 has no timed start

    struct Step {
        std::int64_t tick;
        std::int32_t best;
    };
    const Step steps[] = {
        {1230, 30000},  // 900 ticks
        {2430, 30000},  // slower
        {2430, 30000},  // no time passed
        {3030, 20000},  // faster
    };
    for (const Step& s : steps) {
        race.tick = s.tick;
        cross(car);
        EXPECT_EQ(race.timing.best_lap_ms(2), s.best) << s.tick;
        EXPECT_EQ(race.timing.line_time_ms(2), (s.tick - 30) * 1000 / ticks_per_second);
    }
    EXPECT_EQ(race.timing.laps(2), 5);
    const SessionResult result = race.timing.classify();
    ASSERT_EQ(result.rows.size(), 1u);
    EXPECT_THAT(result.rows[0].lap_ms, ElementsAre(-1, 30000, 40000, -1, 20000));
}

TEST_F(PositionsTest, RaceLapTimesRunFromTheGreenFlag) {
    settings.tracklen = 1000;
    CarConnection& car = join(2);
    race.tick = 100;
    race.init_session(Race);
    race.tick = 400;
    race.show_flag(GreenFlag);
    race.tick = 430;
    cross(car);
    EXPECT_EQ(race.timing.line_time_ms(2), 1000);
    // Lap 1 is timed from the green, but is never a best lap.
    EXPECT_EQ(race.timing.best_lap_ms(2), 0);
    const SessionResult result = race.timing.classify();
    ASSERT_EQ(result.rows.size(), 1u);
    EXPECT_THAT(result.rows[0].lap_ms, ElementsAre(1000));
    EXPECT_EQ(result.rows[0].total_ms, 1000);
}

TEST_F(PositionsTest, BackingOverTheLineTakesTheLapBackAndTimesItAgain) {
    settings.tracklen = 1000;
    CarConnection& car = join(2);
    race.init_session(Practice);
    race.start_session();
    race.tick = 300;
    cross(car);  // lap 1, untimed
    race.tick = 1200;
    cross(car);  // lap 2: 900 ticks
    EXPECT_EQ(race.timing.best_lap_ms(2), 30000);

    race.tick = 1250;
    drive(car, 900);  // backs over the line: lap 2 is not done after all
    EXPECT_EQ(race.timing.laps(2), 1);
    EXPECT_EQ(race.timing.best_lap_ms(2), 0);
    race.tick = 1300;
    drive(car, 100);  // lap 2 again, from the crossing at 300: no 100-tick lap
    EXPECT_EQ(race.timing.laps(2), 2);
    EXPECT_EQ(race.timing.best_lap_ms(2), 1000 * 1000 / ticks_per_second);
    EXPECT_THAT(race.timing.classify().rows[0].lap_ms, ElementsAre(-1, 33333));
}

TEST_F(PositionsTest, SessionClockBeyondThirtyTwoBitsDoesNotOverflow) {
    settings.tracklen = 1000;
    CarConnection& car = join(2);
    race.init_session(Practice);
    race.start_session();
    race.tick = 150;
    cross(car);
    race.tick = 300;
    cross(car);
    EXPECT_EQ(race.timing.best_lap_ms(2), 5000);

    race.tick = 64424510;  // 2147483666 ms: beyond 32 bits
    cross(car);
    // The game's 32-bit clock wraps; the lap times, in 64 bits, do not.
    EXPECT_EQ(race.timing.line_time_ms(2), -2147483630);
    EXPECT_EQ(race.timing.best_lap_ms(2), 5000);
    EXPECT_EQ(race.timing.classify().rows[0].lap_ms.back(), 2147483666 - 10000);

    // Lap times are worked out in 64 bits: a lap right after the long one is
    // timed as it was (the old 32-bit clock could take no time from it).
    race.tick = 64424510 + 30;
    cross(car);
    EXPECT_EQ(race.timing.best_lap_ms(2), 1000);
}

TEST_F(PositionsTest, PositionOlderThanNinetyTicksIsAFreshStart) {
    struct Case {
        int gap;
        std::int32_t laps;
    };
    const Case cases[] = {{90, 1}, {91, 0}, {100, 0}};
    settings.tracklen = 1000;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.gap);
        LoggedRace fresh{options, settings, logger};
        CarConnection& car = add_car(fresh.race, 2, InSession);
        fresh.race.init_session(Practice);
        fresh.race.take_position(car, slavepos({.dlong = 800}));
        for (int i = 0; i < c.gap; ++i) {
            ++fresh.race.tick;
            fresh.race.run_tick();
        }
        fresh.race.take_position(car, slavepos({.dlong = 100}));
        EXPECT_EQ(fresh.race.timing.laps(2), c.laps);
        EXPECT_TRUE(car.state.has_position);
    }
}

TEST_F(PositionsTest, WhiteFlagOnceOnTheLastLapOrWhenTheLeaderIsOnIt) {
    CarConnection& leader = join(2);
    CarConnection& back = join(3);
    green_race({&leader, &back}, 10);
    race.timing.set_laps_for_fixture(2, 8);
    race.timing.set_laps_for_fixture(3, 5);

    cross(leader);  // lap 9: one to go
    EXPECT_EQ(race.timing.laps(2), 9);
    EXPECT_THAT(commands(leader), ElementsAre(Command2{WhiteFlag, 0}));
    EXPECT_TRUE(leader.state.white_shown);

    cross(back);  // lap 6 while the leader is on the last lap
    EXPECT_THAT(commands(back), ElementsAre(Command2{WhiteFlag, 0}));
    cross(back);
    EXPECT_THAT(commands(back), IsEmpty());

    // Backing over the line and crossing again is no new last lap.
    drive(leader, 900);
    EXPECT_EQ(race.timing.laps(2), 8);
    drive(leader, 100);
    EXPECT_EQ(race.timing.laps(2), 9);
    EXPECT_THAT(commands(leader), IsEmpty());
    EXPECT_THAT(log.lines, ElementsAre("[car 2] lap 9", "[car 2] white flag", "[car 3] lap 6", "[car 3] white flag",
                                       "[car 3] lap 7", "[car 2] lap 9"));
}

TEST_F(PositionsTest, CarsWithoutACurrentPositionDoNotLead) {
    CarConnection& car = join(2);
    CarConnection& gone = join(3);
    CarConnection& outside = add_car(race, 4, TrackSelected);
    green_race({&car, &gone}, 10);
    outside.phase = TrackSelected;
    race.timing.set_laps_for_fixture(3, 9);
    gone.state.has_position = false;
    race.timing.set_laps_for_fixture(4, 9);
    outside.state.has_position = true;
    race.timing.set_laps_for_fixture(2, 5);
    cross(car);
    EXPECT_THAT(commands(car), IsEmpty());
    EXPECT_FALSE(car.state.white_shown);
}

TEST_F(PositionsTest, WinnerAndFinishersAtTheLine) {
    struct Case {
        bool finishmsg;
        std::vector<Command2> second;
    };
    const Case cases[] = {
        {true, {{ChequeredFlag, 0}, {FinishPosition, 2}}},
        {false, {{ChequeredFlag, 0}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.finishmsg);
        race.cars.clear();
        CarConnection& winner = join(2);
        CarConnection& second = join(3);
        CarConnection& third = join(4);
        green_race({&winner, &second, &third}, 10);
        race.finishmsg = c.finishmsg;
        race.timing.set_laps_for_fixture(2, 9);
        winner.state.white_shown = true;
        race.timing.set_laps_for_fixture(3, 7);
        race.timing.set_laps_for_fixture(4, 2);

        cross(winner);
        EXPECT_THAT(commands(winner), ElementsAre(Command2{ChequeredFlag, 0}, Command2{WinnerMessage, 17}));
        EXPECT_TRUE(race.timing.is_finished(2));
        EXPECT_EQ(race.timing.finish_position(2), 1);

        cross(second);  // lap 8, but the race is won
        EXPECT_EQ(commands(second), c.second);
        EXPECT_EQ(race.timing.finish_position(3), 2);

        cross(third);
        EXPECT_EQ(race.timing.finish_position(4), 3);
        EXPECT_EQ(race.timing.finish_count(), 3);
        take_messages(third);

        // Finished cars keep counting laps but hear nothing more.
        cross(winner);
        EXPECT_EQ(race.timing.laps(2), 11);
        EXPECT_THAT(commands(winner), IsEmpty());
        EXPECT_EQ(race.timing.finish_count(), 3);

        // Once every car has finished, the classification follows the finishing lines.
        ASSERT_EQ(log.lines.size(), 7u + 5u);
        EXPECT_EQ(log.lines[6].rfind("results ", 0), 0u) << log.lines[6];
        EXPECT_EQ(log.lines[8].substr(0, 11), "    1   2  ");
        log.lines.erase(log.lines.begin() + 6, log.lines.begin() + 11);
        EXPECT_THAT(log.lines, ElementsAre("[car 2] lap 10", "[car 2] wins", "[car 3] lap 8", "[car 3] finished P2",
                                           "[car 4] lap 3", "[car 4] finished P3", "[car 2] lap 11"));
    }
}

TEST_F(PositionsTest, NoFlagsWithoutAutoflagsOrBeforeTheGreen) {
    CarConnection& car = join(2);
    green_race({&car}, 10);
    race.autoflags = false;
    race.timing.set_laps_for_fixture(2, 8);
    cross(car);
    cross(car);
    cross(car);
    EXPECT_EQ(race.timing.laps(2), 11);
    EXPECT_THAT(commands(car), IsEmpty());
    EXPECT_FALSE(race.timing.is_finished(2));
    EXPECT_FALSE(car.state.white_shown);
    EXPECT_EQ(race.timing.finish_count(), 0);
    EXPECT_THAT(log.lines, ElementsAre("[car 2] lap 9", "[car 2] lap 10", "[car 2] lap 11"));

    // Only the race gives flags at the line, and only after its green.
    race.autoflags = true;
    for (std::int32_t s : {Practice, Race}) {
        race.init_session(s);
        race.green_given = s != Race;
        take_messages(car);
        drive(car, 100);
        race.timing.set_laps_for_fixture(2, 9);
        cross(car);
        EXPECT_THAT(commands(car), IsEmpty()) << s;
        EXPECT_FALSE(race.timing.is_finished(2));
    }
}

TEST_F(PositionsTest, RaceOfNoLapsFinishesAtTheFirstCrossing) {
    CarConnection& behind = join(2);
    CarConnection& ahead = join(3);
    settings.tracklen = 1000;
    settings.laps = 0;
    race.init_session(Race);
    race.start_session();
    drive(behind, 900);
    drive(ahead, 100);
    race.show_flag(GreenFlag);
    EXPECT_EQ(race.timing.laps(2), -1);
    take_messages(behind);
    take_messages(ahead);

    drive(behind, 100);  // reaches lap 0
    EXPECT_EQ(race.timing.laps(2), 0);
    EXPECT_THAT(commands(behind), ElementsAre(Command2{ChequeredFlag, 0}, Command2{WinnerMessage, 17}));
    cross(ahead);
    EXPECT_EQ(race.timing.finish_position(3), 2);
}

TEST_F(PositionsTest, ExtremeLapSettingsDoNotOverflow) {
    CarConnection& car = join(2);
    green_race({&car}, std::numeric_limits<std::int32_t>::min());
    cross(car);
    EXPECT_TRUE(race.timing.is_finished(2));

    race.cars.clear();
    CarConnection& other = join(3);
    settings.laps = std::numeric_limits<std::int32_t>::max();
    race.autogreen = false;
    race.init_session(Race);
    race.start_session();
    drive(other, 100);
    // The race's green without the timing's: after its green the timing keeps
    // a lap end for each of the fixture's laps, billions of them.
    race.timing.set_laps_for_fixture(3, std::numeric_limits<std::int32_t>::max() - 2);
    race.green_given = true;
    take_messages(other);
    cross(other);
    EXPECT_TRUE(other.state.white_shown);
    cross(other);
    EXPECT_TRUE(race.timing.is_finished(3));
    cross(other);  // the lap count stops at its limit
    EXPECT_EQ(race.timing.laps(3), std::numeric_limits<std::int32_t>::max());
}

TEST_F(PositionsTest, PaceLapEndsWithTheGreenFlag) {
    settings.tracklen = 1200;
    CarConnection& car = join(2);
    CarConnection& other = join(3);
    race.init_session(Race);
    race.start_session();
    take_messages(car);

    struct Step {
        std::uint32_t dlong;
        bool left_start;
        bool green;
    };
    const Step steps[] = {
        {1150, false, false},                       // pace lap first seen here
        {670, false, false},                        // 480 away: not above 480
        {1180, false, false},                       // last twelfth, but never left
        {600, true, false},                         // 550 away
        {1000, true, false},  {1100, true, false},  // 1200 - 100 is not above the mark
        {1101, true, true},
    };
    for (const Step& s : steps) {
        SCOPED_TRACE(s.dlong);
        drive(car, s.dlong);
        EXPECT_TRUE(car.state.pace_start_set);
        EXPECT_EQ(car.state.pace_start, 1150u);
        EXPECT_EQ(car.state.pace_left_start, s.left_start);
        EXPECT_EQ(race.green_given, s.green);
    }
    EXPECT_THAT(log.lines,
                ElementsAre("session 6 initialised (0 practice, 2 qualifying, 4 warmup, 6 race); waiting for "
                            "drivers",
                            ::testing::_, "session started", "pace lap complete (car 2) - green flag"));
    EXPECT_THAT(commands(car), ElementsAre(Command2{GreenFlag, 0}));
    EXPECT_EQ(race.timing.laps(2), -1);  // green in the second half of the lap

    // The rule fires once per session.
    take_messages(other);
    drive(other, 100);
    drive(other, 650);
    drive(other, 1150);
    EXPECT_THAT(commands(other), IsEmpty());

    // The race's clock started at the green: a crossing a second later is at 1000 ms.
    race.tick += 30;
    drive(car, 100);
    EXPECT_EQ(race.timing.laps(2), 0);
    EXPECT_EQ(race.timing.line_time_ms(2), 1000);
}

TEST_F(PositionsTest, PaceDistanceIsMeasuredTheShortWayRound) {
    settings.tracklen = 1200;
    CarConnection& car = join(2);
    race.init_session(Race);
    race.start_session();
    drive(car, 100);
    drive(car, 1150);  // 1050 one way, 150 the other
    EXPECT_FALSE(car.state.pace_left_start);
    EXPECT_FALSE(race.green_given);

    // A dlong beyond the track length is no reason to leave the start.
    drive(car, 100);
    drive(car, 5000);
    EXPECT_FALSE(car.state.pace_left_start);
}

TEST_F(PositionsTest, PaceLapNeedsAStartedRaceWithAutogreenAndALength) {
    struct Case {
        const char* name;
        bool autogreen;
        bool started;
        std::int32_t tracklen;
        bool green;
    };
    const Case cases[] = {
        {"all set", true, true, 1200, true},
        {"autogreen off", false, true, 1200, false},
        {"not started", true, false, 1200, false},
        {"length learned from the first position", true, true, 0, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        LoggedRace fresh{options, settings, logger};
        CarConnection& car = add_car(fresh.race, 2, TrackSelected);
        settings.tracklen = c.tracklen;
        fresh.race.autogreen = c.autogreen;
        fresh.race.init_session(Race);
        if (c.started) fresh.race.start_session();
        for (std::uint32_t d : {1200u, 500u, 1150u}) fresh.race.take_position(car, slavepos({.dlong = d}));
        EXPECT_EQ(fresh.race.green_given, c.green);
        EXPECT_EQ(car.state.pace_start_set, c.autogreen && c.started);
    }
}

}  // namespace
