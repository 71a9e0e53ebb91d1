// Telnet byte layer (RFC 854) between the socket and the packet framing.
// Receiving: strips commands, answers option negotiation (accepting only
// TRANSMIT-BINARY and SUPPRESS-GO-AHEAD), restores 255 255 to one 255.
// Sending: doubles every 255. With telnet off both directions are copies.
// The host never opens a negotiation; it only answers.
// DOSBox mode (with enabled): DOSBox's modem in telnet mode never doubles a
// 255 the game sends and sends no commands of its own unasked, so received
// bytes are data as they come; it restores 255 255 to one 255 only after the
// far end offered TRANSMIT-BINARY, which the host does once at connection.
#pragma once

#include <cstddef>
#include <cstdint>

#include "protocol/bytes.h"

enum class TelnetState : std::uint8_t { Data, Iac, Option, Subnegotiation, SubnegotiationIac };

struct TelnetFilter {
    bool enabled = false;
    bool dosbox = false;  // with enabled: receive without telnet parsing (see above)
    TelnetState state = TelnetState::Data;
    std::uint8_t verb = 0;
    Bytes replies;  // negotiation answers not yet sent
    // IACs followed by a byte that starts no telnet command (0 to 239): a far
    // end that does not double 255 sent them, since telnet never does.
    std::uint64_t lone_iac = 0;

    // Data bytes carried by one received chunk; answers go to `replies`.
    Bytes decode(const std::uint8_t* data, std::size_t length);
    // The same, appended to `out` (a buffer the caller reuses).
    void decode_into(const std::uint8_t* data, std::size_t length, Bytes& out);
};

// IAC WILL TRANSMIT-BINARY: sent once to a car in DOSBox mode, before anything else.
inline constexpr std::uint8_t dosbox_binary_offer[] = {255, 251, 0};

Bytes escape_output(bool telnet, std::span<const std::uint8_t> bytes);
// The same, appended to `out`.
void escape_output_into(bool telnet, std::span<const std::uint8_t> bytes, Bytes& out);
