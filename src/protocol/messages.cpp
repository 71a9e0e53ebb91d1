/*
 * Names message ids for logs and builds the COMMAND and CLOCKSYNC payloads, six bytes each,
 * through the little-endian writers.
 */
#include "protocol/messages.h"

#include <cstdio>

#include "protocol/layouts.h"

const char* message_name(std::uint32_t id) {
    switch (id) {
    case Hello: return "HELLO";
    case TrackList: return "TRACKLIST";
    case TrackSel: return "TRACKSEL";
    case Weather: return "WEATHER";
    case GridReady: return "GRID/READY";
    case Command: return "COMMAND";
    case TrackCheck: return "TRACKCHECK";
    case ClockSync: return "CLOCKSYNC";
    case Incompat: return "INCOMPAT";
    case Exit: return "EXIT";
    default: return "?";
    }
}

Bytes command_payload(std::int32_t code, std::int32_t param) {
    Bytes payload(command_layout::length, 0);
    // Code 34 with parameter -1 becomes 22 00 FF FF FF FF (hex).
    write_u16(payload, command_layout::code_at, static_cast<std::uint16_t>(code));
    write_u32(payload, command_layout::param_at, static_cast<std::uint32_t>(param));
    return payload;
}

Bytes clock_sync_payload(std::int64_t tick) {
    Bytes payload(6, 0);
    // The tick wraps at 32 bits: 4294967297 is sent as 1, so a receiver cannot tell the two apart.
    write_u32(payload, 0, static_cast<std::uint32_t>(tick));
    payload[4] = 1;
    payload[5] = 1;
    return payload;
}
