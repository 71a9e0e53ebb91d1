/*
 * Builds message payloads by hand and checks the text that message_fields() makes of each. A
 * payload starts as a zero-filled buffer, gets strings and numbers written at fixed offsets, and
 * joins a table of rows that one loop compares with the expected text. Some rows expect an empty
 * string, because the payload is too short or nothing is known of the id.
 */
#include "proxy/message_fields.h"

#include <gtest/gtest.h>

#include <string>

#include "protocol/bytes.h"
#include "protocol/messages.h"

namespace {

// Takes p by value and returns it, so calls nest to fill several fields of one buffer. at +
// s.size() must not exceed p.size(). No terminator is written; the zero fill behind the text ends
// it.
Bytes with_text(Bytes p, std::size_t at, const std::string& s) {
    for (std::size_t i = 0; i < s.size(); ++i) p[at + i] = static_cast<std::uint8_t>(s[i]);
    return p;
}

TEST(MessageFields, KnownLayouts) {
    Bytes hello = with_text(
        with_text(with_text(with_text(Bytes(69, 0), 0, "SLAVE"), 8, "BREL    VII.0.1"), 32, "Sim\n1"), 58, "S1");
    hello[30] = 4;
    Bytes list = with_text(Bytes(34, 0), 0, "\x02");
    // Two zero-terminated strings per track follow the 34-byte head; the expected text shows the
    // first of each pair.
    for (const char* s : {"SPEEDWY", "Grand Speedway", "OVAL", "Oval"}) {
        list.insert(list.end(), s, s + std::string(s).size());
        list.push_back(0);
    }
    Bytes sel = with_text(Bytes(19, 0), 8, "SPEEDWY");
    sel[0] = 1, sel[2] = 5, sel[4] = 1, sel[5] = 1, sel[6] = 1, sel[17] = 100;
    Bytes weather(24, 0);
    write_u32(weather, 0, 750);
    // Stored as 0xfffffffd; the expected "wind -3" holds only if the field is read back as signed.
    write_u32(weather, 16, static_cast<std::uint32_t>(-3));
    Bytes grid(44, 0);
    grid[1] = 6, grid[3] = 2, grid[4] = 3, grid[5] = 1, grid[43] = 4;
    Bytes clock(6, 0);
    write_u32(clock, 0, 1234);

    struct Row {
        std::uint32_t id;
        Bytes payload;
        const char* text;
    };
    const Row rows[] = {
        {1001, hello, "role 'SLAVE' version 'BREL    VII.0.1' car 4 name 'Sim\\x0a1' nick 'S1'"},
        {1001, Bytes(68, 0), ""},  // too short for the names
        {1002, list, "count 2 tracks 'SPEEDWY' 'OVAL'"},
        {1002, Bytes(4, 0), "count 0 tracks none"},
        {1003, sel, "index 1 track 'SPEEDWY' next car 5 damage 1 pace 1 yellow 1 length 100"},
        {1004, weather, "temp 750 field2 0 field3 0 winddir 0 wind -3"},
        {1008, grid, "session 6 (race) trackver 0 grid 2 3 1 next car 4"},
        {1008, Bytes{1, 2}, "ready"},
        {1009, command_payload(33, 0), "code 33 param 0 (entering session)"},
        {1009, command_payload(34, -1), "code 34 param -1 (pit stop starts)"},
        {1009, command_payload(34, 0), "code 34 param 0 (pit stop ends)"},
        {1009, command_payload(40, 3), "code 40 param 3 (finishing position)"},
        {1009, command_payload(38, 17), "code 38 param 17 (winner's message)"},
        {1009, command_payload(99, 7), "code 99 param 7 (unknown)"},
        {1009, Bytes(5, 0), ""},
        {1013, clock, "tick 1234"},
        {1022, Bytes{1}, "to 1 (multiplayer menu)"},
        {1012, Bytes(10, 0), ""},  // TRACKCHECK: nothing known
    };
    for (const Row& r : rows) EXPECT_EQ(message_fields(r.id, r.payload), r.text) << r.id;
}

}  // namespace
