/*
 * Checks the track list a car sends and the track selection the race sends back: how name pairs
 * are read from the raw payload, the bytes of the selection, and which cars are told. The parsing
 * tests fill a car's track_list_payload and call parse_track_list on it; the others go through
 * select_track, build_track_selection or handle_message on a race and read the cars' queues. A
 * car's parsed short names decide the index it is sent, and a car that lacks the track is still
 * told, with index 0 and a warning in the log. The race remembers its selection, so a car whose
 * list comes later gets it too.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "protocol/layouts.h"
#include "protocol/messages.h"
#include "support/race_fixture.h"

namespace {

using Names = std::vector<std::string>;
using Lines = std::vector<std::string>;

// A TRACKLIST payload: the count, 30 bytes the host must not read (NULs and
// text mixed, so reading them would show), then `tail` as given.
Bytes track_list(std::uint32_t count, const std::string& tail) {
    Bytes p(tracklist_layout::names_at, 0);
    write_u32(p, tracklist_layout::count_at, count);
    // Starts at 4 to leave the count in place.
    for (std::size_t i = 4; i < tracklist_layout::names_at; ++i)
        p[i] = (i % 3 == 0) ? 0 : static_cast<std::uint8_t>('q');
    p.insert(p.end(), tail.begin(), tail.end());
    return p;
}

// The size is given because the names hold NULs, and a string built from the pointer alone would
// end at the first one. The literal's own closing NUL is not counted, which is how the cut-off
// cases are made.
std::string s(const char* text, std::size_t size) { return std::string(text, size); }

// The count is only an upper limit, and the end of the payload can stop the reading earlier. With
// count 5 and "a", "A", "par", the last name runs into the end and is kept with an empty long
// name, so both lists stay equally long.
TEST(TrackListParse, Cases) {
    struct Case {
        const char* label;
        Bytes payload;
        Names short_names;
        Names long_names;
    };
    const Case cases[] = {
        {"two pairs", track_list(2, s("mon\0Monza\0spa\0Spa\0", 18)), {"mon", "spa"}, {"Monza", "Spa"}},
        {"count below the pairs", track_list(1, s("mon\0Monza\0spa\0Spa\0", 18)), {"mon"}, {"Monza"}},
        {"34 bytes, count 3", track_list(3, ""), {}, {}},
        {"shorter than the header", Bytes{3, 0, 0}, {}, {}},
        {"count 0", track_list(0, s("mon\0Monza\0", 10)), {}, {}},
        {"negative count capped", track_list(0xFFFFFFFF, s("a\0A\0b\0B\0", 8)), {"a", "b"}, {"A", "B"}},
        {"count 1000 capped", track_list(1000, s("a\0A\0b\0B\0", 8)), {"a", "b"}, {"A", "B"}},
        {"short name cut by the end", track_list(5, s("a\0A\0par", 7)), {"a", "par"}, {"A", ""}},
        {"long name cut by the end", track_list(5, s("a\0Al", 4)), {"a"}, {"Al"}},
        {"one byte of names", track_list(1, "x"), {"x"}, {""}},
        {"empty names kept", track_list(2, s("\0\0b\0B\0", 6)), {"", "b"}, {"", "B"}},
        {"raw bytes kept", track_list(1, s("\x1b\xff\0\x7f\0", 5)), {"\x1b\xff"}, {"\x7f"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        CarConnection car;
        // Old names that must be gone afterwards, also in the cases where the new payload yields
        // none.
        car.track_short_names = {"stale"};
        car.track_long_names = {"Stale"};
        car.track_list_payload = c.payload;
        car.parse_track_list();
        EXPECT_EQ(car.track_short_names, c.short_names);
        EXPECT_EQ(car.track_long_names, c.long_names);
    }
}

TEST(TrackListParse, AtMost255Tracks) {
    std::string tail;
    // The NULs are added as characters; written as the string "\0" they would add nothing. Names
    // run from t0 to t299, so the 255th and last one kept is t254.
    for (int i = 0; i < 300; ++i) tail += "t" + std::to_string(i) + '\0' + "T" + '\0';
    CarConnection car;
    car.track_list_payload = track_list(300, tail);
    car.parse_track_list();
    ASSERT_EQ(car.track_short_names.size(), 255u);
    EXPECT_EQ(car.track_short_names.back(), "t254");
}

class TrackSelectionTest : public ::testing::Test, protected RaceFixture {};

TEST_F(TrackSelectionTest, SelectionBytesForEachCar) {
    auto& a = add_car(race, 2, TrackMenu);
    auto& b = add_car(race, 5, TrackMenu);
    // The doubled name shows that the first match wins: the index sent is 1, not 2. Car 5 does not
    // list it at all and is sent index 0.
    a.track_short_names = {"oval", "monza", "monza"};
    b.track_short_names = {"oval"};
    settings.damage = 300;  // only the low 8 bits travel
    settings.pace = 2;
    settings.yellow = 0;
    // The low 8 bits of 257 are 1, as those of the damage, 300, are 44. Bytes 4 to 7 of the
    // expected payload are therefore 44, 2, 0, 1.
    settings.length = 257;
    // Wider than 32 bits on purpose: the clock message carries only the low four bytes, lowest
    // first, so the leading 1 is lost.
    race.tick = 0x1'2345'6789;

    race.select_track("monza");

    const Bytes head_a{1, 0, 6, 2, 44, 2, 0, 1, 'm', 'o', 'n', 'z', 'a', 0, 0, 0, 0, 1, 0x21};
    Bytes head_b = head_a;
    head_b[0] = 0;  // pointed at its first track
    const Bytes clock{0x89, 0x67, 0x45, 0x23, 1, 1};
    for (auto* car : {&a, &b}) {
        SCOPED_TRACE(car->car_number);
        auto sent = take_messages(*car);
        ASSERT_EQ(sent.size(), 2u);
        EXPECT_EQ(sent[0].id, TrackSel);
        EXPECT_EQ(sent[0].payload, car == &a ? head_a : head_b);
        EXPECT_EQ(sent[1].id, ClockSync);
        EXPECT_EQ(sent[1].payload, clock);
        EXPECT_EQ(car->phase, TrackSelected);
    }
    EXPECT_EQ(log.lines, (Lines{"warning: car 5 does not list track 'monza'", "track monza selected"}));
}

// The name field is nine bytes with at most eight characters, so a zero always ends it and
// "abcdefghij" is cut after the h. Byte 2 is the highest car number plus one, whatever the order
// of the cars, and 2 when there are none.
TEST_F(TrackSelectionTest, NameFieldAndHighestCar) {
    struct Case {
        std::string name;
        std::vector<std::int32_t> cars;
        Bytes name_field;  // bytes 8..16
        std::uint8_t next_car;
    };
    const Case cases[] = {
        {"abcdefghij", {2}, {'a', 'b', 'c', 'd', 'e', 'f', 'g', 'h', 0}, 3},
        {"abcdefgh", {2, 5}, {'a', 'b', 'c', 'd', 'e', 'f', 'g', 'h', 0}, 6},
        {"spa", {5, 2}, {'s', 'p', 'a', 0, 0, 0, 0, 0, 0}, 6},
        {"x", {}, {'x', 0, 0, 0, 0, 0, 0, 0, 0}, 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        LoggedRace fresh{options, settings, logger};
        for (auto n : c.cars) add_car(fresh.race, n, Identified);
        fresh.race.selected_track = c.name;
        // Not one of the race's cars, which shows that byte 2 comes from the race's list and not
        // from the car the payload is built for.
        const CarConnection outsider;
        const Bytes payload = fresh.race.build_track_selection(outsider);
        ASSERT_EQ(payload.size(), 19u);
        EXPECT_EQ(Bytes(payload.begin() + 8, payload.begin() + 17), c.name_field);
        EXPECT_EQ(payload[2], c.next_car);
    }
}

// Cars 2 and 3 have not reached the track menu and keep their phase without a message or a
// warning. The other three all end in TrackSelected, which for the car in a session is a step
// back.
TEST_F(TrackSelectionTest, OnlyCarsInTheTrackMenuOrLaterAreTold) {
    const std::int32_t phases[] = {Connected, Identified, TrackMenu, TrackSelected, InSession};
    for (auto phase : phases) add_car(race, 2 + phase, phase);  // cars 2..6, none lists the track

    race.select_track("spa");

    EXPECT_TRUE(race.track_selected);
    EXPECT_EQ(race.selected_track, "spa");
    const std::int32_t after[] = {Connected, Identified, TrackSelected, TrackSelected, TrackSelected};
    for (std::size_t i = 0; i < 5; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(race.cars[i]->phase, after[i]);
        // The two messages are the selection and the clock that follows it.
        EXPECT_EQ(take_messages(*race.cars[i]).size(), i < 2 ? 0u : 2u);
    }
    EXPECT_EQ(log.lines, (Lines{"warning: car 4 does not list track 'spa'", "warning: car 5 does not list track 'spa'",
                                "warning: car 6 does not list track 'spa'", "track spa selected"}));
}

// Here the selection comes first, while no car is connected. When the car's list arrives it is
// echoed with a clock of 0, then the stored selection follows with a clock of the current tick,
// 40, without another select_track.
TEST_F(TrackSelectionTest, CarArrivingAfterTheSelectionGetsItWithItsList) {
    race.select_track("spa");
    EXPECT_EQ(log.lines, Lines{"track spa selected"});

    auto& car = add_car(race, 2);
    race.tick = 40;
    race.handle_message(car, Message{TrackList, track_list(2, s("mon\0M\0spa\0S\0", 12))});

    EXPECT_EQ(car.phase, TrackSelected);
    auto sent = take_messages(car);
    ASSERT_EQ(sent.size(), 4u);
    EXPECT_EQ(sent[0].id, TrackList);
    EXPECT_EQ(sent[1].id, ClockSync);
    EXPECT_EQ(sent[1].payload, (Bytes{0, 0, 0, 0, 1, 1}));
    EXPECT_EQ(sent[2].id, TrackSel);
    // Index 1, because "spa" is the second name in the list just received: the list has to be
    // parsed before the selection is built.
    EXPECT_EQ(sent[2].payload[0], 1);
    EXPECT_EQ(sent[3].id, ClockSync);
    EXPECT_EQ(sent[3].payload, (Bytes{40, 0, 0, 0, 1, 1}));
}

// The name "spa" is still stored, so it is the flag that decides: the car stays in the menu and
// gets two messages instead of the four above.
TEST_F(TrackSelectionTest, NoSelectionAfterItIsCleared) {
    race.select_track("spa");
    race.track_selected = false;  // as after the operator's exit to the track menu
    auto& car = add_car(race, 2);
    race.handle_message(car, Message{TrackList, track_list(1, s("spa\0S\0", 6))});
    EXPECT_EQ(car.phase, TrackMenu);
    EXPECT_EQ(take_messages(car).size(), 2u);
}

}  // namespace
