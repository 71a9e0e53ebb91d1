// The game's message catalogue, the session numbers and the COMMAND codes.
// The race handles the messages (race/handshake.cpp).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "protocol/bytes.h"

// The session numbers the game knows, and none.
enum SessionNumber : std::int32_t { NoSession = -1, Practice = 0, Qualifying = 2, Warmup = 4, Race = 6 };

enum MessageId : std::uint32_t {
    Hello = 1001,
    TrackList = 1002,
    TrackSel = 1003,
    Weather = 1004,
    GridReady = 1008,
    Command = 1009,
    TrackCheck = 1012,
    ClockSync = 1013,
    Incompat = 1021,
    Exit = 1022,
};

enum CommandCode : std::uint16_t {
    GreenFlag = 1,
    YellowFlag = 2,
    WhiteFlag = 3,
    ChequeredFlag = 6,
    StartDriving = 32,
    EnteringSession = 33,
    PitStop = 34,
    WinnerMessage = 38,
    SessionInit = 39,
    FinishPosition = 40,
};

// Name printed in logs; "?" for ids outside the catalogue.
const char* message_name(std::uint32_t id);

// CLOCKSYNC payload: the low 32 bits of a host tick, then 1 and 1.
Bytes clock_sync_payload(std::int64_t tick);

// COMMAND payload: the code's low 16 bits, then the parameter (32 bits).
Bytes command_payload(std::int32_t code, std::int32_t param);
