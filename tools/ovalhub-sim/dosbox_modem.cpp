/*
 * Removes telnet commands from received data one byte at a time; the state is kept in the object,
 * so a command split between two chunks is continued by the next decode call.
 */
#include "dosbox_modem.h"

namespace {

constexpr std::uint8_t iac = 255, do_ = 253, wont = 252, will = 251, go_ahead = 249;

bool known_option(std::uint8_t option) { return option == 0 || option == 1 || option == 3; }

}  // namespace

Bytes DosboxModemReceiver::decode(const std::uint8_t* data, std::size_t length, Bytes& replies) {
    Bytes out;
    out.reserve(length);
    for (std::size_t i = 0; i < length; ++i) {
        const std::uint8_t b = data[i];
        if (in_option) {
            // The option byte after any "command", 255 included before binary.
            if (!known_option(b) && command > 250) replies.insert(replies.end(), {iac, wont, b});
            if (command == will && b == 0) binary = true;
            if (command == wont && b == 0) binary = false;
            // For 255 253 3 the 255 sets in_iac, 253 becomes `command`, and 3 is answered with 255
            // 251 3.
            if (command == do_ && (b == 0 || b == 3)) replies.insert(replies.end(), {iac, will, b});
            in_iac = in_option = false;
        } else if (in_iac) {
            // GO-AHEAD has no option byte, so waiting for one would swallow a byte of data.
            if (b == go_ahead) {
                in_iac = false;
            } else if (b == iac && binary) {
                out.push_back(iac);
                in_iac = false;
            } else {
                command = b;
                in_option = true;
            }
        } else if (b == iac) {
            in_iac = true;
        } else {
            out.push_back(b);
        }
    }
    return out;
}
