#include "link/telnet_filter.h"

namespace {

constexpr std::uint8_t iac = 255, dont = 254, do_ = 253, wont = 252, will = 251, sb = 250, se = 240;

// Only TRANSMIT-BINARY (0) and SUPPRESS-GO-AHEAD (3) are accepted.
bool accepted_option(std::uint8_t option) { return option == 0 || option == 3; }

}  // namespace

Bytes TelnetFilter::decode(const std::uint8_t* data, std::size_t length) {
    if (!enabled || dosbox) return Bytes(data, data + length);
    Bytes out;
    out.reserve(length);
    for (std::size_t i = 0; i < length; ++i) {
        const std::uint8_t b = data[i];
        switch (state) {
        case TelnetState::Data:
            if (b == iac)
                state = TelnetState::Iac;
            else
                out.push_back(b);
            break;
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
    return out;
}

Bytes escape_output(bool telnet, std::span<const std::uint8_t> bytes) {
    Bytes out;
    out.reserve(bytes.size() + (telnet ? 8 : 0));
    for (std::uint8_t b : bytes) {
        out.push_back(b);
        if (telnet && b == iac) out.push_back(iac);
    }
    return out;
}
