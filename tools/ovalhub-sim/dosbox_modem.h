// The receiving side of DOSBox's emulated modem in telnet mode, as the sim's
// --telnet=dosbox plays it without DOSBox. The modem takes a received IAC as a
// command unless the far end has said WILL TRANSMIT-BINARY, after which
// 255 255 is one data byte 255. It answers DO 0 and DO 3 with WILL, refuses
// other options of WILL/DO/WONT/DONT with WONT (also a "command" byte 255 before
// binary: 255 255 x loses the 255, swallows x and answers 255 252 x), answers
// WILL BINARY with nothing, and drops GO-AHEAD. Sending is plain: the modem
// never doubles a 255 the game writes.
#pragma once

#include <cstddef>
#include <cstdint>

#include "protocol/bytes.h"

struct DosboxModemReceiver {
    bool binary = false;  // the far end said WILL TRANSMIT-BINARY
    bool in_iac = false;
    bool in_option = false;
    std::uint8_t command = 0;

    // Data bytes of one received chunk; answers are appended to `replies`.
    Bytes decode(const std::uint8_t* data, std::size_t length, Bytes& replies);
};
