#include "link/telnet_filter.h"

#include <cstring>

namespace {

constexpr std::uint8_t iac = 255, dont = 254, do_ = 253, wont = 252, will = 251, sb = 250, se = 240;

// Only TRANSMIT-BINARY (0) and SUPPRESS-GO-AHEAD (3) are accepted.
bool accepted_option(std::uint8_t option) { return option == 0 || option == 3; }

}  // namespace

Bytes TelnetFilter::decode(const std::uint8_t* data, std::size_t length) {
    Bytes out;
    out.reserve(length);
    decode_into(data, length, out);
    return out;
}

void TelnetFilter::decode_into(const std::uint8_t* data, std::size_t length, Bytes& out) {
    reserve_more(out, length);  // never more than came in: one growth at most, not one per piece
    if (!enabled || dosbox) {
        out.insert(out.end(), data, data + length);
        return;
    }
    std::size_t i = 0;
    while (i < length) {
        if (state == TelnetState::Data) {
            // Data up to the next IAC goes across in one piece.
            const void* found = std::memchr(data + i, iac, length - i);
            const std::size_t end =
                found ? static_cast<std::size_t>(static_cast<const std::uint8_t*>(found) - data) : length;
            out.insert(out.end(), data + i, data + end);
            if (end == length) return;
            state = TelnetState::Iac;
            i = end + 1;
            continue;
        }
        const std::uint8_t b = data[i++];
        switch (state) {
        case TelnetState::Data: break;  // taken above
        case TelnetState::Iac:
            if (b == iac) {
                out.push_back(iac);
                state = TelnetState::Data;
            } else if (b >= will && b <= dont) {
                verb = b;
                state = TelnetState::Option;
            } else if (b == sb) {
                state = TelnetState::Subnegotiation;
            } else {
                if (b < se) ++lone_iac;
                state = TelnetState::Data;  // other commands are ignored
            }
            break;
        case TelnetState::Option:
            // WONT and DONT need no answer; every WILL and DO is answered, repeats too.
            if (verb == will) replies.insert(replies.end(), {iac, accepted_option(b) ? do_ : dont, b});
            if (verb == do_) replies.insert(replies.end(), {iac, accepted_option(b) ? will : wont, b});
            state = TelnetState::Data;
            break;
        case TelnetState::Subnegotiation:
            if (b == iac) state = TelnetState::SubnegotiationIac;
            break;
        case TelnetState::SubnegotiationIac: state = b == se ? TelnetState::Data : TelnetState::Subnegotiation; break;
        }
    }
}

Bytes escape_output(bool telnet, std::span<const std::uint8_t> bytes) {
    Bytes out;
    out.reserve(bytes.size() + (telnet ? 8 : 0));
    escape_output_into(telnet, bytes, out);
    return out;
}

void escape_output_into(bool telnet, std::span<const std::uint8_t> bytes, Bytes& out) {
    const std::uint8_t* from = bytes.data();
    const std::uint8_t* const end = from + bytes.size();
    while (from != end) {
        // Up to and with the next 255, which is then sent twice.
        const void* found = telnet ? std::memchr(from, iac, static_cast<std::size_t>(end - from)) : nullptr;
        // The piece includes the 255 found, and the push below adds its twin: 1 255 2 goes out as
        // 1 255, 255, then 2.
        const std::uint8_t* const to = found ? static_cast<const std::uint8_t*>(found) + 1 : end;
        out.insert(out.end(), from, to);
        if (found) out.push_back(iac);
        from = to;
    }
}
