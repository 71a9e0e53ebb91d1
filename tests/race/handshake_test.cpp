/*
 * Feeds messages to a race and checks the car's stored data, its phase, the answers queued for it
 * and the lines logged. Builders such as client_hello make the payloads, handle_message takes them
 * directly, and take_messages collects the answers. The phase links the tests: a HELLO leads to
 * Identified, a track list to TrackMenu or, with a track already chosen, to TrackSelected, and the
 * cars InSession decide when autogo starts the session. Table tests build a new LoggedRace per
 * case from the fixture's options, settings and logger, so the cases share one log, and those that
 * check its lines clear it first.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "protocol/layouts.h"
#include "protocol/messages.h"
#include "support/race_fixture.h"

namespace {

using Lines = std::vector<std::string>;

// Turns expected text into Bytes, so it can be compared with a slice of a payload.
Bytes text_bytes(const std::string& s) { return Bytes(s.begin(), s.end()); }

// A client HELLO of `size` bytes: role at 0, a recognisable version block at
// 8..29, name at 32 and nick at 58, each written only as far as the size allows.
Bytes client_hello(std::size_t size, const std::string& role = "SLAVE", const std::string& name = "Driver",
                   const std::string& nick = "DRV") {
    // The HELLO is always built at its full 69 bytes and cut at the end, so no copy can run past a
    // short buffer. The limits 8, 26 and 11 are the field widths; the nick ends exactly at 58 + 11
    // = 69.
    Bytes full(69, 0);
    std::memcpy(full.data(), role.data(), std::min<std::size_t>(role.size(), 8));
    // Gives the values 0xA8 to 0xBD, each different, so a version block copied from a wrong offset
    // would show.
    for (std::size_t i = 8; i < 30; ++i) full[i] = static_cast<std::uint8_t>(0xA0 + i);
    std::memcpy(full.data() + 32, name.data(), std::min<std::size_t>(name.size(), 26));
    std::memcpy(full.data() + 58, nick.data(), std::min<std::size_t>(nick.size(), 11));
    full.resize(size);
    return full;
}

// The block the reply carries when the client sent none. Its 22 bytes fill offsets 8 to 29 of the
// HELLO, so the 0x0A at index 20 ends up at offset 28.
Bytes fixed_version_block() {
    Bytes block(22, 0);
    std::memcpy(block.data(), "BREL    VII.0.1", 15);
    block[20] = 0x0A;
    return block;
}

// Inheriting the fixture lets the test bodies use race, log, options and logger by name.
// GoogleTest builds a new object for each test, so nothing carries over from one to the next.
class HandshakeTest : public ::testing::Test, protected RaceFixture {
protected:
    void receive(CarConnection& car, std::uint32_t id, Bytes payload) {
        race.handle_message(car, Message{id, std::move(payload)});
    }
};

// ---- HELLO ----------------------------------------------------------------

struct HelloCase {
    const char* label;
    std::size_t size;
    const char* role;
    bool own_version;  // the reply carries the client's bytes 8..29
    bool warns;        // the SLAVE warning is logged
};

// The sizes sit on both sides of each limit. The version block ends at offset 29, so 30 bytes
// carry it and 29 do not. The role is checked from 6 bytes on: "MASTE" passes without a warning,
// "MASTER" does not. "SLAVES" passes because only the start has to match.
TEST_F(HandshakeTest, HelloReplyFollowsTheClientsLength) {
    const HelloCase cases[] = {
        {"full HELLO", 69, "SLAVE", true, false},
        {"30 bytes carry a version block", 30, "SLAVE", true, false},
        {"29 bytes get the fixed block", 29, "SLAVE", false, false},
        {"too short for the role check", 5, "MASTER", false, false},
        {"6 bytes are role-checked", 6, "MASTER", false, true},
        {"game set to answer", 69, "MASTER", true, true},
        {"role only starts with SLAVE", 69, "SLAVES", true, false},
        {"empty", 0, "", false, false},
    };
    // Set before the loop, since each case builds its race from these options.
    options.host_name = "Host";
    options.host_nick = "HN";
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        LoggedRace fresh{options, settings, logger};
        auto& car = add_car(fresh.race, 7);
        log.lines.clear();
        const Bytes hello = client_hello(c.size, c.role);
        fresh.race.handle_message(car, Message{Hello, hello});

        // The HELLO is kept as it came, at its own length, and even an empty one moves the car to
        // Identified.
        EXPECT_EQ(car.hello, hello);
        EXPECT_EQ(car.phase, Identified);
        auto sent = take_messages(car);
        ASSERT_EQ(sent.size(), 1u);
        EXPECT_EQ(sent[0].id, Hello);
        // The reply has the full 69 bytes however short the client's HELLO was.
        Bytes expected(69, 0);
        std::memcpy(expected.data(), "MASTER", 6);
        // own_version is set only in cases of 30 bytes or more, so the range up to offset 30 stays
        // inside hello.
        const Bytes version = c.own_version ? Bytes(hello.begin() + 8, hello.begin() + 30) : fixed_version_block();
        std::copy(version.begin(), version.end(), expected.begin() + 8);
        // Offset 30 holds the car's number.
        expected[30] = 7;
        std::memcpy(expected.data() + 32, "Host", 4);
        std::memcpy(expected.data() + 58, "HN", 2);
        EXPECT_EQ(sent[0].payload, expected);

        const std::string warning = "[10.0.0.7:50007] remote did not identify as SLAVE - set the game to DIAL";
        EXPECT_EQ(log.contains(warning), c.warns);
        // The names are read only from a full HELLO. A shorter one leaves them empty on a new car,
        // and the log line then shows an empty name and ('').
        const std::string name = c.size >= 69 ? "Driver" : "";
        const std::string nick = c.size >= 69 ? "DRV" : "";
        EXPECT_EQ(log.lines.back(), "[car 7] " + name + " ('" + nick + "') connected from 10.0.0.7:50007");
    }
}

TEST_F(HandshakeTest, HelloFieldsAreCutToTheirWidths) {
    // The fixture has already built the race at this point, so the test relies on the reply
    // reading the options when it is made. The host's text is cut one short of the field to leave
    // room for a NUL: 25 characters of the 26 byte name, 10 of the 11 byte nick.
    options.host_name = "ABCDEFGHIJKLMNOPQRSTUVWXYZ0123";  // 30 characters
    options.host_nick = "abcdefghijkl";                    // 12 characters
    auto& car = add_car(race, 39);
    // The final Z marks the last byte of the field, so a read that stops one short would be
    // noticed.
    const std::string name26 = "NNNNNNNNNNNNNNNNNNNNNNNNNZ";
    const std::string nick11 = "kkkkkkkkkkZ";
    receive(car, Hello, client_hello(69, "SLAVE", name26, nick11));

    // The client's fields may be full width, with no NUL at all.
    EXPECT_EQ(car.driver_name, name26);
    EXPECT_EQ(car.driver_nick, nick11);
    const Bytes reply = take_messages(car).at(0).payload;
    EXPECT_EQ(reply[30], 39);
    EXPECT_EQ(reply[31], 0);
    EXPECT_EQ(Bytes(reply.begin() + 32, reply.begin() + 57), text_bytes("ABCDEFGHIJKLMNOPQRSTUVWXY"));
    // The last byte of the name field, 32 + 25, must be the NUL; offset 68 is the same for the
    // nick.
    EXPECT_EQ(reply[57], 0);
    EXPECT_EQ(Bytes(reply.begin() + 58, reply.begin() + 68), text_bytes("abcdefghij"));
    EXPECT_EQ(reply[68], 0);
}

TEST_F(HandshakeTest, ShortHelloKeepsTheNamesOfAnEarlierOne) {
    auto& car = add_car(race, 2);
    receive(car, Hello, client_hello(69, "SLAVE", "First", "F"));
    // One byte short of a full HELLO: its names are ignored although most of them are there. The
    // stored HELLO is still replaced and the message still answered.
    receive(car, Hello, client_hello(68, "SLAVE", "Second", "S"));
    EXPECT_EQ(car.driver_name, "First");
    EXPECT_EQ(car.driver_nick, "F");
    EXPECT_EQ(car.hello.size(), 68u);
    EXPECT_EQ(take_messages(car).size(), 2u);
}

TEST_F(HandshakeTest, ControlBytesInNamesAreEscapedInTheLogOnly) {
    auto& car = add_car(race, 2);
    // An escape character and a newline followed by what looks like another car's prefix. Written
    // out as \x1b and \x0a, they stay text inside car 2's own line, while driver_name keeps the
    // raw bytes.
    const std::string name = "Evil\x1b[2J\n[car 3]";
    receive(car, Hello, client_hello(69, "SLAVE", name, std::string("n\x7f", 2)));
    EXPECT_EQ(car.driver_name, name);
    EXPECT_EQ(log.lines.back(), "[car 2] Evil\\x1b[2J\\x0a[car 3] ('n\\x7f') connected from 10.0.0.2:50002");
}

// A new HELLO restarts the handshake from any point, here from within the session.
TEST_F(HandshakeTest, RepeatedHelloReturnsToPhaseOne) {
    auto& car = add_car(race, 2, InSession);
    receive(car, Hello, client_hello(69));
    EXPECT_EQ(car.phase, Identified);
}

// ---- TRACKLIST ------------------------------------------------------------

Bytes track_list(std::int32_t count, const std::string& names) {
    Bytes p(tracklist_layout::names_at, 0);
    write_u32(p, tracklist_layout::count_at, static_cast<std::uint32_t>(count));
    p.insert(p.end(), names.begin(), names.end());
    return p;
}

// The list goes back byte for byte, whether or not a track could be read from it, and the car
// moves on in either case. The count that is stored and logged is that of the tracks read: a
// header saying 3 with no names gives "0 tracks".
TEST_F(HandshakeTest, TrackListIsEchoedAndMovesToTheTrackMenu) {
    struct Case {
        const char* label;
        Bytes payload;
        std::size_t tracks;
    };
    const Case cases[] = {
        {"two tracks", track_list(2, std::string("a\0Alpha\0b\0Beta\0", 15)), 2},
        {"no readable track", track_list(3, ""), 0},
        {"empty payload", Bytes{}, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        LoggedRace fresh{options, settings, logger};
        auto& car = add_car(fresh.race, 4, Identified);
        log.lines.clear();
        fresh.race.handle_message(car, Message{TrackList, c.payload});

        EXPECT_EQ(car.track_list_payload, c.payload);
        EXPECT_EQ(car.track_short_names.size(), c.tracks);
        EXPECT_EQ(car.phase, TrackMenu);
        auto sent = take_messages(car);
        ASSERT_EQ(sent.size(), 2u);
        EXPECT_EQ(sent[0].id, TrackList);
        EXPECT_EQ(sent[0].payload, c.payload);
        EXPECT_EQ(sent[1].id, ClockSync);
        // The first four bytes are zero whatever the tick is; the next test shows the same payload
        // at a large tick.
        EXPECT_EQ(sent[1].payload, (Bytes{0, 0, 0, 0, 1, 1}));
        EXPECT_EQ(log.lines, Lines{"[car 4] " + std::to_string(c.tracks) + " tracks"});
    }
}

// Without a selected track the repeated list ends in the menu. With one, the car is sent on at
// once: after the echo and the first clock come the track selection and a second clock.
TEST_F(HandshakeTest, RepeatedTrackListFromTheSessionGoesBackThroughTheMenu) {
    auto& car = add_car(race, 2, InSession);
    receive(car, TrackList, track_list(1, std::string("a\0A\0", 4)));
    EXPECT_EQ(car.phase, TrackMenu);

    race.select_track("a");
    car.phase = InSession;
    // Empties the queue of what the first list and the selection produced, so that the four
    // answers counted below belong to the second list.
    take_messages(car);
    // Larger than 32 bits on purpose of the check below: the second clock carries only the low
    // four bytes, lowest first, so 0x100000005 becomes 5, 0, 0, 0.
    race.tick = 0x1'0000'0005;
    receive(car, TrackList, track_list(1, std::string("a\0A\0", 4)));
    EXPECT_EQ(car.phase, TrackSelected);
    auto sent = take_messages(car);
    ASSERT_EQ(sent.size(), 4u);
    EXPECT_EQ(sent[0].id, TrackList);
    EXPECT_EQ(sent[1].payload, (Bytes{0, 0, 0, 0, 1, 1}));
    EXPECT_EQ(sent[2].id, TrackSel);
    EXPECT_EQ(sent[3].id, ClockSync);
    EXPECT_EQ(sent[3].payload, (Bytes{5, 0, 0, 0, 1, 1}));
}

// ---- Everything else ------------------------------------------------------

TEST_F(HandshakeTest, MessagesAreLoggedAndOtherwiseLeftAlone) {
    struct Case {
        std::uint32_t id;
        Bytes payload;
        Lines lines;
    };
    const std::string in = "[car 3] <- ";
    // The rows cover the limits of each payload. A COMMAND needs 6 bytes, so 5 give only the
    // receive line. A pit parameter other than 0, even -1, means start. GRID/READY counts as ready
    // up to 3 bytes but not at 4. EXIT reports its first byte unsigned, so 0xFF is 255, and -1
    // stands for an empty payload. Ids print unsigned as well.
    const Case cases[] = {
        {Command, Bytes{33, 0, 0, 0, 0}, {in + "COMMAND (1009) len 5"}},
        {Command, command_payload(PitStop, 0), {in + "COMMAND (1009) len 6", "[car 3] pit end"}},
        {Command, command_payload(PitStop, 1), {in + "COMMAND (1009) len 6", "[car 3] pit start"}},
        {Command, command_payload(PitStop, -1), {in + "COMMAND (1009) len 6", "[car 3] pit start"}},
        {Command, command_payload(7, -5), {in + "COMMAND (1009) len 6", "[car 3] command 7 param -5"}},
        {Command,
         command_payload(0xFFFF, INT32_MIN),
         {in + "COMMAND (1009) len 6", "[car 3] command 65535 param -2147483648"}},
        {GridReady, Bytes{}, {in + "GRID/READY (1008) len 0", "[car 3] ready in track menu"}},
        {GridReady, Bytes{1, 2, 3}, {in + "GRID/READY (1008) len 3", "[car 3] ready in track menu"}},
        {GridReady, Bytes{1, 2, 3, 4}, {in + "GRID/READY (1008) len 4"}},
        {TrackCheck, Bytes(40, 9), {in + "TRACKCHECK (1012) len 40"}},
        {Exit, Bytes{}, {in + "EXIT (1022) len 0", "[car 3] exit -1"}},
        {Exit, Bytes{0xFF, 1}, {in + "EXIT (1022) len 2", "[car 3] exit 255"}},
        {Exit, Bytes{0}, {in + "EXIT (1022) len 1", "[car 3] exit 0"}},
        {1005, Bytes{}, {in + "? (1005) len 0", "[car 3] unhandled message 1005 len 0"}},
        {TrackSel,
         Bytes(tracksel_layout::length, 0),
         {in + "TRACKSEL (1003) len 19", "[car 3] unhandled message 1003 len 19"}},
        {Weather, Bytes{}, {in + "WEATHER (1004) len 0", "[car 3] unhandled message 1004 len 0"}},
        {ClockSync, Bytes(6, 0), {in + "CLOCKSYNC (1013) len 6", "[car 3] unhandled message 1013 len 6"}},
        {Incompat, Bytes{1}, {in + "INCOMPAT (1021) len 1", "[car 3] unhandled message 1021 len 1"}},
        {0xFFFFFFFF, Bytes{}, {in + "? (4294967295) len 0", "[car 3] unhandled message 4294967295 len 0"}},
    };
    // Level 2 adds the receive line, which is the first line of every case.
    logger.verbosity = 2;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.lines.front());
        LoggedRace fresh{options, settings, logger};
        auto& car = add_car(fresh.race, 3, TrackMenu);
        log.lines.clear();
        fresh.race.handle_message(car, Message{c.id, c.payload});
        // The whole list is compared, so an additional line fails the case as much as a missing
        // one.
        EXPECT_EQ(log.lines, c.lines);
        EXPECT_EQ(car.phase, TrackMenu);
        EXPECT_FALSE(car.entered);
        // None of these messages may be answered, change the phase or mark the car as entered.
        EXPECT_TRUE(take_messages(car).empty());
    }
}

TEST_F(HandshakeTest, HexDumpFollowsTheReceiveLineAtLevelThree) {
    auto& car = add_car(race, 3);
    logger.verbosity = 2;
    receive(car, Exit, Bytes{1});
    EXPECT_EQ(log.lines.size(), 2u);  // receive line and exit line, no dump
    log.lines.clear();
    logger.verbosity = 3;
    receive(car, Exit, Bytes{1});
    ASSERT_EQ(log.lines.size(), 3u);
    // The dump comes directly after the receive line and before the exit line at index 2.
    EXPECT_EQ(log.lines[1], hex_dump(Bytes{1}));
}

// ---- Entering the session and autogo --------------------------------------

TEST_F(HandshakeTest, EnteringSessionMarksTheCar) {
    auto& car = add_car(race, 2, InSession);
    receive(car, Command, command_payload(EnteringSession, 0));
    EXPECT_TRUE(car.entered);
    // The exact list also shows that the receive line is not written at the fixture's own
    // verbosity, and that this entry starts no session.
    EXPECT_EQ(log.lines, Lines{"[car 2] entering session"});
}

TEST_F(HandshakeTest, AutogoWaitsForEveryCarInTheSession) {
    // Autogo needs a session to start; with NoSession it is never due.
    race.session = Practice;
    // a and b are used after further add_car calls, so the references it returns must stay valid
    // when cars are added.
    auto& a = add_car(race, 2, InSession);
    auto& b = add_car(race, 3, InSession);
    add_car(race, 4, TrackSelected);  // not in the session: never waited for

    receive(a, Command, command_payload(EnteringSession, 0));
    EXPECT_FALSE(autogo_due(race));
    EXPECT_FALSE(race.session_started);
    // handle_message starts the session itself on this entry. Once session_started is set,
    // autogo_due is false again, which keeps the session from being started twice.
    receive(b, Command, command_payload(EnteringSession, 0));
    // The last driver in starts the session: COMMAND 32 to the session cars.
    EXPECT_TRUE(race.session_started);
    EXPECT_FALSE(autogo_due(race));
    EXPECT_TRUE(log.contains("session started"));
}

// Asks autogo_due directly, with the race's fields set by hand, so no message handling can start
// the session first. The first row meets every condition and each later row breaks one of them.
TEST_F(HandshakeTest, AutogoDecision) {
    struct Case {
        const char* label;
        bool autogo;
        std::int32_t session;
        bool started;
        bool second_entered;
        bool due;
    };
    const Case cases[] = {
        {"all entered", true, Race, false, true, true},           {"one still out", true, Race, false, false, false},
        {"switch off", false, Race, false, true, false},          {"no session", true, NoSession, false, true, false},
        {"already started", true, Qualifying, true, true, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        LoggedRace fresh{options, settings, logger};
        fresh.race.autogo = c.autogo;
        fresh.race.session = c.session;
        fresh.race.session_started = c.started;
        // The returned reference is used at once to mark the car as entered, without sending a
        // COMMAND.
        add_car(fresh.race, 2, InSession).entered = true;
        add_car(fresh.race, 3, InSession).entered = c.second_entered;
        // Has not entered, yet the first case is still due: only cars InSession are waited for.
        add_car(fresh.race, 5, TrackMenu);
        EXPECT_EQ(autogo_due(fresh.race), c.due);
    }
}

}  // namespace
