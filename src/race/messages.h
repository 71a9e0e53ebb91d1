// The game's message catalogue and the COMMAND codes.
#pragma once

#include <cstdint>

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
