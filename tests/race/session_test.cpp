/*
 * Checks how a race starts its sessions: what init_session resets and sends, the bytes of the grid
 * and weather messages, and what start_session and show_flag do to the race's flags, the lap
 * counts and the cars' queues. The tests act on the race directly and read the outcome from its
 * fields, from race.timing, from the log and from the messages waiting for a car. Reading a car's
 * messages also empties its queue, so a test reads once to discard what earlier steps sent and
 * again after the step it checks. The usual order is init_session, which gives the timing its
 * rows, then start_session, then show_flag.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "protocol/layouts.h"
#include "protocol/messages.h"
#include "support/race_fixture.h"

namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::IsEmpty;

// A message cut down to what the tests compare. The defaulted == lets one expected vector check
// the number, order and content of everything a car was sent.
struct Sent {
    std::uint32_t id;
    std::int32_t code;   // COMMAND only
    std::int32_t param;  // COMMAND only
    bool operator==(const Sent&) const = default;
};

// GoogleTest finds this by argument-dependent lookup; without it a failed comparison would print
// the struct as raw bytes.
void PrintTo(const Sent& s, std::ostream* os) { *os << "{" << s.id << ", " << s.code << ", " << s.param << "}"; }

// The code is compared with one read back as 16 unsigned bits, so an expected code has to be
// between 0 and 65535.
Sent command(std::int32_t code, std::int32_t param = 0) { return {Command, code, param}; }
Sent plain(std::uint32_t id) { return {id, 0, 0}; }

// What a car was sent, COMMAND messages decoded; the queue is emptied.
std::vector<Sent> sent(CarConnection& car) {
    std::vector<Sent> out;
    for (const Message& m : take_messages(car)) {
        // A COMMAND of any other length falls through to plain and gets code 0, so it cannot match
        // an expected command whose code is not zero.
        if (m.id == Command && m.payload.size() == command_layout::length)
            out.push_back(
                {m.id, read_u16(m.payload, command_layout::code_at), read_i32(m.payload, command_layout::param_at)});
        else
            out.push_back(plain(m.id));
    }
    return out;
}

// Gives the first match, or null when there is none. The pointer refers into the vector passed in,
// so that vector must be a named one that outlives the use.
const Message* find_message(const std::vector<Message>& messages, std::uint32_t id) {
    for (const Message& m : messages)
        if (m.id == id) return &m;
    return nullptr;
}

// GoogleTest builds a new fixture for each test, so cars, settings and log lines do not carry over
// from one test to the next.
struct SessionTest : RaceFixture, ::testing::Test {};

TEST_F(SessionTest, RaceInitialisationPullsInCarsWithTheTrackAndSendsTheSessionMessages) {
    // These flags get the opposite of the values expected after init_session; otherwise the checks
    // below would pass without any reset.
    race.tick = 777;
    race.session_started = true;
    race.green_given = true;
    settings.trackver = 0x1234;
    CarConnection& car2 = add_car(race, 2, InSession);
    CarConnection& car3 = add_car(race, 3, TrackSelected);
    CarConnection& car4 = add_car(race, 4, TrackMenu);
    // Leftovers of an earlier race, which car 2 won in 7 laps with a best of
    // 61000 ms (ended before, so its table is not shown here); lag and
    // fill_turn are link state.
    race.timing.begin(1, Race, "MON", 0, 7, 0, {{2, "", ""}, {4, "", ""}});
    race.timing.green(0, {});
    // The gaps are 1900 ticks except the second, 3730 - 1900 = 1830. At 30 ticks a second, 1830
    // ticks are 61000 ms, the best lap, and the last crossing at 13230 is 441000 ms after the
    // green at 0.
    for (std::int64_t line : {1900, 3730, 5630, 7530, 9430, 11330, 13230}) race.timing.cross_forward(2, line);
    race.timing.finish(2);
    race.timing.set_laps_for_fixture(4, 3);
    // Proves that the old results are really there. Without this the zeros expected after
    // init_session could come from a timing that never held anything.
    ASSERT_EQ(race.timing.best_lap_ms(2), 61000);
    ASSERT_EQ(race.timing.line_time_ms(2), 441000);
    ASSERT_TRUE(race.timing.is_finished(2));
    race.close_session();
    // The log is compared as a whole at the end, so lines from the setup have to go first.
    log.lines.clear();
    // Car 2 joins and must lose these values, apart from its link state. Car 4 gets similar ones
    // and must keep them, because it does not join.
    car2.entered = true;
    car2.state.has_position = true;
    car2.state.dlong = 900;
    car2.state.white_shown = true;
    car2.lag = 9;
    car2.fill_turn = 5;
    car4.state.dlong = 300;
    car4.state.white_shown = true;

    race.init_session(Race);

    EXPECT_EQ(race.session, Race);
    EXPECT_FALSE(race.session_started);
    EXPECT_FALSE(race.green_given);
    EXPECT_EQ(race.timing.finish_count(), 0);
    EXPECT_TRUE(race.timing.open());
    EXPECT_FALSE(race.timing.closed());
    EXPECT_EQ(race.timing.session(), Race);
    EXPECT_FALSE(race.timing.green_given());

    // Having the track selected is enough to be moved into the session. A car already in a session
    // stays in that phase but is still reset, and one in the track menu is left alone.
    EXPECT_EQ(car2.phase, InSession);
    EXPECT_EQ(car3.phase, InSession);
    EXPECT_EQ(car4.phase, TrackMenu);
    EXPECT_FALSE(car2.entered);
    EXPECT_FALSE(car2.state.has_position);
    EXPECT_EQ(car2.state.dlong, 0u);
    EXPECT_EQ(race.timing.laps(2), 0);
    EXPECT_FALSE(race.timing.is_finished(2));
    EXPECT_FALSE(car2.state.white_shown);
    EXPECT_EQ(race.timing.finish_position(2), 0);
    EXPECT_EQ(race.timing.best_lap_ms(2), 0);
    // No crossing yet reads as -1, because 0 would be a valid time; a best lap of 0 means there is
    // none.
    EXPECT_EQ(race.timing.line_time_ms(2), -1);
    EXPECT_EQ(car2.lag, 9);
    EXPECT_EQ(car2.fill_turn, 5);
    // Cars without the track do not join: their own state is kept, and the
    // session's timing has no row (nor laps) for them.
    EXPECT_EQ(car4.state.dlong, 300u);
    EXPECT_TRUE(car4.state.white_shown);
    EXPECT_EQ(race.timing.laps(4), 0);
    std::vector<std::int32_t> rows;
    for (const ResultRow& r : race.timing.classify().rows) rows.push_back(r.car);
    EXPECT_THAT(rows, ElementsAre(2, 3));

    const std::vector<Sent> expected = {command(SessionInit, 1), plain(GridReady), plain(Weather)};
    // Car 2's messages are kept whole because the grid's payload is examined below; for car 3 the
    // ids and command codes are enough.
    auto to2 = take_messages(car2);
    EXPECT_EQ(sent(car3), expected);
    EXPECT_THAT(take_messages(car4), IsEmpty());

    ASSERT_EQ(to2.size(), 3u);
    const Bytes& grid = to2[1].payload;
    // One leading byte, the session, the low byte of trackver, 40 car slots at 3 to 42, and the
    // next car number at 43 make 44 bytes.
    ASSERT_EQ(grid.size(), 44u);
    EXPECT_EQ(grid[0], 1);
    EXPECT_EQ(grid[1], 6);
    EXPECT_EQ(grid[2], 0x34);
    // The joined cars come in rising order and the host's own car, 1, closes the list. Unused
    // slots stay zero.
    EXPECT_THAT(std::vector<std::uint8_t>(grid.begin() + 3, grid.begin() + 6), ElementsAre(2, 3, 1));
    EXPECT_THAT(std::vector<std::uint8_t>(grid.begin() + 6, grid.begin() + 43), ::testing::Each(0));
    EXPECT_EQ(grid[43], 5);  // car 4 counts here though it is not on the grid

    EXPECT_THAT(
        log.lines,
        ElementsAre("session 6 initialised (0 practice, 2 qualifying, 4 warmup, 6 race); waiting for drivers",
                    "race distance 20 laps (change with 'set laps N' - it must match the laps the game shows)"));
}

// No car is added here, so this also covers init_session with an empty car list. The line about
// the race distance must not appear for these sessions.
TEST_F(SessionTest, OtherSessionsLogOnlyTheInitialisationAndMayHaveNobodyToTell) {
    for (std::int32_t s : {Practice, Qualifying, Warmup}) {
        log.lines.clear();
        race.init_session(s);
        EXPECT_EQ(race.session, s);
        EXPECT_THAT(log.lines, ElementsAre("session " + std::to_string(s) +
                                           " initialised (0 practice, 2 qualifying, 4 warmup, 6 race); waiting for "
                                           "drivers"));
    }
}

// Cars are added as 9, 3, 12, 5 and must come out as 3, 5, 9 and then the host's 1. Car 12 is only
// connected, so it gets no slot, yet it is the highest number and makes byte 43 equal 12 + 1 = 13.
TEST_F(SessionTest, GridIsSortedAndByteFortyThreeFollowsTheHighestCarOfAnyPhase) {
    // Set directly, without init_session, so that car 3 is still in TrackSelected when the grid is
    // built: that phase already earns a slot.
    race.session = Qualifying;
    add_car(race, 9, InSession);
    add_car(race, 3, TrackSelected);
    add_car(race, 12, Connected);
    add_car(race, 5, InSession);
    const Bytes grid = race.build_grid();
    ASSERT_EQ(grid.size(), 44u);
    EXPECT_EQ(grid[1], 2);
    EXPECT_THAT(std::vector<std::uint8_t>(grid.begin() + 3, grid.begin() + 8), ElementsAre(3, 5, 9, 1, 0));
    EXPECT_EQ(grid[43], 13);

    // A second race with no cars, built on the same options, settings and logger, to see the
    // grid's lower limits.
    LoggedRace empty{options, settings, logger};
    const Bytes alone = empty.race.build_grid();
    EXPECT_EQ(alone[1], 0xFF);  // no session
    EXPECT_EQ(alone[3], 1);     // only the host's own car
    EXPECT_EQ(alone[43], 2);    // highest taken as at least 1
}

TEST_F(SessionTest, GridHoldsAtMostFortyCars) {
    // Adds 45 cars, 2 to 46, for 40 slots. Cars 2 to 41 fill them all, so neither the later cars
    // nor the host's own 1 get one, but byte 43 still counts car 46 and gives 47.
    for (std::int32_t n = 2; n <= 46; ++n) add_car(race, n, TrackSelected);
    const Bytes grid = race.build_grid();
    ASSERT_EQ(grid.size(), 44u);
    for (std::size_t i = 0; i < 40; ++i) EXPECT_EQ(grid[3 + i], 2 + i) << i;
    EXPECT_EQ(grid[43], 47);
}

// The payload is six little-endian 32-bit values, 24 bytes: the five settings and a closing zero.
// The default temp of 750 is 0x02EE and so travels as EE 02 00 00.
TEST_F(SessionTest, WeatherCarriesTheFiveSettingsInFullAndAZero) {
    struct Case {
        const char* name;
        // A plain function pointer is enough because the lambdas in the table capture nothing.
        void (*tune)(RaceSettings&);
        std::vector<std::uint8_t> bytes;
    };
    const std::vector<Case> cases = {
        {"defaults", [](RaceSettings&) {}, {0xEE, 0x02, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
                                            0,    0,    0, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
        {"temp 300 is not cut to a byte",
         [](RaceSettings& s) { s.temp = 300; },
         {0x2C, 0x01, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
        {"damage is not a weather field",
         [](RaceSettings& s) { s.damage = 300; },
         {0xEE, 0x02, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
        {"field order",
         [](RaceSettings& s) {
             // Each field gets its own pattern, so two swapped fields would show. The four
             // different bytes of winddir also prove the byte order: 0x04030201 must arrive as 1,
             // 2, 3, 4.
             s.temp = -1;
             s.weather_field2 = 0x02020202;
             s.weather_field3 = 0x03030303;
             s.winddir = 0x04030201;
             s.wind = 0x7FFFFFFF;
         },
         {0xFF, 0xFF, 0xFF, 0xFF, 2, 2, 2, 2, 3, 3, 3, 3, 1, 2, 3, 4, 0xFF, 0xFF, 0xFF, 0x7F, 0, 0, 0, 0}},
    };
    CarConnection& car = add_car(race, 2, TrackSelected);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The race reads the fixture's settings when it builds the message, so they are put back
        // to their defaults to keep one case's change out of the next.
        settings = RaceSettings{};
        c.tune(settings);
        race.init_session(Practice);
        const auto messages = take_messages(car);
        const Message* weather = find_message(messages, Weather);
        ASSERT_NE(weather, nullptr);
        EXPECT_THAT(weather->payload, ElementsAreArray(c.bytes));
    }
}

TEST_F(SessionTest, GoStartsDrivingAndGreensAtOnceOutsideTheRace) {
    struct Case {
        std::int32_t session;
        std::vector<Sent> messages;
        bool green;
    };
    // Only a race holds the green back for a later show_flag. The NoSession row starts driving
    // without any init_session and still gets its green at once.
    const std::vector<Case> cases = {
        {Practice, {command(StartDriving), command(GreenFlag)}, true},
        {Qualifying, {command(StartDriving), command(GreenFlag)}, true},
        {Warmup, {command(StartDriving), command(GreenFlag)}, true},
        {Race, {command(StartDriving)}, false},
        {NoSession, {command(StartDriving), command(GreenFlag)}, true},
    };
    settings.tracklen = 1000;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.session);
        // A new race for each case, since session_started and green_given would otherwise still be
        // set from the case before.
        LoggedRace fresh{options, settings, logger};
        fresh.race.tick = 50;
        CarConnection& car = add_car(fresh.race, 2, InSession);
        CarConnection& waiting = add_car(fresh.race, 3, TrackMenu);
        if (c.session != NoSession) fresh.race.init_session(c.session);
        take_messages(car);
        car.state.dlong = 900;  // second half of the lap: only the race counts it down
        // The 4 is a marker: a green resets it to 0, while a race, still waiting for its green,
        // must leave it as it is.
        fresh.race.timing.set_laps_for_fixture(2, 4);
        car.state.pace_start_set = true;
        car.state.pace_left_start = true;
        waiting.state.pace_start_set = true;
        log.lines.clear();

        fresh.race.start_session();

        EXPECT_TRUE(fresh.race.session_started);
        EXPECT_EQ(fresh.race.green_given, c.green);
        EXPECT_EQ(sent(car), c.messages);
        // Messages go by phase, but the pace-start marks are cleared for each car: the one in the
        // track menu hears nothing and loses its mark all the same.
        EXPECT_THAT(take_messages(waiting), IsEmpty());
        EXPECT_FALSE(car.state.pace_start_set);
        EXPECT_FALSE(car.state.pace_left_start);
        EXPECT_FALSE(waiting.state.pace_start_set);
        // With no session there is no timing: no count to keep.
        EXPECT_EQ(fresh.race.timing.laps(2), c.green ? 0 : 4);
        EXPECT_EQ(log.lines.front(), "session started");
    }
}

// Half of 1000 is 500. Car 2 at 900 is still short of the line, so it starts at -1 and its first
// crossing brings it to 0; car 3 at 100 has passed the line and starts at 0. Car 4 at exactly 500
// also starts at 0, so only a position beyond half counts as behind.
TEST_F(SessionTest, FirstGreenOfARaceSetsLapCountersByHalfTrack) {
    settings.tracklen = 1000;
    CarConnection& behind = add_car(race, 2, TrackSelected);
    CarConnection& ahead = add_car(race, 3, TrackSelected);
    CarConnection& at_half = add_car(race, 4, TrackSelected);
    CarConnection& outside = add_car(race, 5, TrackMenu);
    race.init_session(Race);
    race.start_session();
    behind.state.dlong = 900;
    ahead.state.dlong = 100;
    at_half.state.dlong = 500;
    outside.state.dlong = 900;
    for (CarConnection* c : {&behind, &ahead, &at_half, &outside}) {
        // Pace-lap crossings before the green: the game counts them on its own.
        race.timing.set_laps_for_fixture(c->car_number, 2);
        race.timing.cross_forward(c->car_number, 210);
        take_messages(*c);
    }
    // Two laps set and one crossing make three, which shows that crossings do count before the
    // green and that the green is what discards them.
    EXPECT_EQ(race.timing.laps(2), 3);
    // The green takes this tick as the zero of the race's clock; the later crossing at 1264 is 30
    // ticks on, which is 1000 ms.
    race.tick = 1234;

    race.show_flag(GreenFlag);

    EXPECT_TRUE(race.green_given);
    EXPECT_TRUE(race.timing.green_given());
    EXPECT_EQ(race.timing.laps(2), -1);
    EXPECT_EQ(race.timing.laps(3), 0);
    EXPECT_EQ(race.timing.laps(4), 0);
    EXPECT_EQ(race.timing.laps(5), -1);  // every car of the list with a row, whatever its phase
    for (CarConnection* c : {&behind, &ahead, &at_half, &outside}) {
        EXPECT_EQ(race.timing.line_time_ms(c->car_number), -1);
        // The best lap is reset at the green in every session (it used to be kept).
        EXPECT_EQ(race.timing.best_lap_ms(c->car_number), 0);
    }
    EXPECT_EQ(sent(behind), std::vector<Sent>{command(GreenFlag)});
    EXPECT_THAT(take_messages(outside), IsEmpty());

    // A second green only repeats the flag: the counts and the race's clock
    // stay (a crossing a second after the first green is at 1000 ms).
    race.timing.cross_forward(2, 1264);
    race.timing.set_laps_for_fixture(2, 5);
    // A different tick from the first green's: if the second one restarted the clock or the
    // counts, the 1000 ms and the 5 laps below would change.
    race.tick = 2000;
    race.show_flag(GreenFlag);
    EXPECT_EQ(race.timing.laps(2), 5);
    EXPECT_EQ(race.timing.line_time_ms(2), 1000);
    EXPECT_EQ(sent(behind), std::vector<Sent>{command(GreenFlag)});
}

// No track length is set here. Half of 0 is 0, so a bare comparison would place a car at 900
// beyond it and give -1; the expected count is 0.
TEST_F(SessionTest, GreenWithoutATrackLengthStartsEveryCarFromZero) {
    CarConnection& car = add_car(race, 2, TrackSelected);
    race.init_session(Race);
    car.state.dlong = 900;
    race.timing.set_laps_for_fixture(2, 2);
    race.show_flag(GreenFlag);
    EXPECT_EQ(race.track_length(), 0u);
    EXPECT_EQ(race.timing.laps(2), 0);
}

TEST_F(SessionTest, OtherFlagsOnlyBroadcastTheirLowSixteenBits) {
    struct Case {
        std::int32_t code;
        std::int32_t wire;
    };
    // The code travels as 16 bits: 0x10001 keeps only its 1, and -1 arrives as 0xFFFF, which is
    // read back as 65535.
    const Case cases[] = {{YellowFlag, 2}, {WhiteFlag, 3}, {ChequeredFlag, 6}, {0x10001, 1}, {-1, 0xFFFF}};
    CarConnection& car = add_car(race, 2, TrackSelected);
    race.init_session(Race);
    take_messages(car);
    // A position and a lap count that a green would act on, so the unchanged 3 below shows that
    // these codes leave the timing alone.
    car.state.dlong = 900;
    race.timing.set_laps_for_fixture(2, 3);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.code);
        race.show_flag(c.code);
        EXPECT_EQ(sent(car), std::vector<Sent>{command(c.wire)});
        EXPECT_FALSE(race.green_given);
        EXPECT_EQ(race.timing.laps(2), 3);
    }
}

}  // namespace
