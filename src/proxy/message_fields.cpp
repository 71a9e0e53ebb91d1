#include "proxy/message_fields.h"

#include <algorithm>
#include <cstdio>
#include <string_view>

#include "platform/log.h"
#include "link/bytes.h"
#include "race/messages.h"

namespace {

// Text of a fixed-width field: its bytes up to the first NUL, made printable.
std::string field(std::span<const std::uint8_t> p, std::size_t at, std::size_t size) {
    if (at >= p.size()) return {};
    const auto f = p.subspan(at, std::min(size, p.size() - at));
    const auto end = std::find(f.begin(), f.end(), std::uint8_t{0});
    std::string text(1, '\'');
    text += printable_text(
        std::string_view(reinterpret_cast<const char*>(f.data()), static_cast<std::size_t>(end - f.begin())));
    text += '\'';
    return text;
}

std::uint32_t le32(std::span<const std::uint8_t> p, std::size_t at) {
    return static_cast<std::uint32_t>(p[at]) | static_cast<std::uint32_t>(p[at + 1]) << 8 |
           static_cast<std::uint32_t>(p[at + 2]) << 16 | static_cast<std::uint32_t>(p[at + 3]) << 24;
}

std::string hello(std::span<const std::uint8_t> p) {
    if (p.size() < 69) return {};
    std::string text = "role ";
    text += field(p, 0, 8);
    text += " version ";
    text += field(p, 8, 22);
    text += " car ";
    text += std::to_string(p[30]);
    text += " name ";
    text += field(p, 32, 26);
    text += " nick ";
    text += field(p, 58, 11);
    return text;
}

// The count, then each short name; long names only make the line long.
std::string track_list(std::span<const std::uint8_t> p) {
    if (p.size() < 4) return {};
    const auto count = static_cast<std::int32_t>(le32(p, 0));
    std::string text = "count ";
    text += std::to_string(count);
    text += " tracks";
    std::size_t at = 34;
    int listed = 0;
    for (std::int32_t i = 0; i < std::min(count, 255) && at < p.size(); ++i) {
        const auto nul = std::find(p.begin() + static_cast<std::ptrdiff_t>(at), p.end(), std::uint8_t{0});
        const std::size_t end = static_cast<std::size_t>(nul - p.begin());
        text += ' ';
        text += field(p, at, end - at);
        at = end + 1;
        const auto nul2 = std::find(p.begin() + static_cast<std::ptrdiff_t>(std::min(at, p.size())), p.end(),
                                    std::uint8_t{0});
        at = static_cast<std::size_t>(nul2 - p.begin()) + 1;
        ++listed;
    }
    if (listed == 0) text += " none";
    return text;
}

std::string track_sel(std::span<const std::uint8_t> p) {
    if (p.size() < 19) return {};
    char text[128];
    std::snprintf(text, sizeof text, "index %u track %s next car %u damage %u pace %u yellow %u length %u",
                  unsigned{p[0]}, field(p, 8, 8).c_str(), unsigned{p[2]}, unsigned{p[4]}, unsigned{p[5]},
                  unsigned{p[6]}, unsigned{p[17]});
    return text;
}

std::string weather(std::span<const std::uint8_t> p) {
    if (p.size() < 20) return {};
    char text[128];
    std::snprintf(text, sizeof text, "temp %d field2 %d field3 %d winddir %d wind %d",
                  static_cast<std::int32_t>(le32(p, 0)), static_cast<std::int32_t>(le32(p, 4)),
                  static_cast<std::int32_t>(le32(p, 8)), static_cast<std::int32_t>(le32(p, 12)),
                  static_cast<std::int32_t>(le32(p, 16)));
    return text;
}

const char* session_name(unsigned s) {
    switch (s) {
    case 0: return "practice";
    case 2: return "qualifying";
    case 4: return "warmup";
    case 6: return "race";
    default: return "?";
    }
}

// A car's GRID/READY of 3 bytes or fewer says it is ready in the track menu.
std::string grid(std::span<const std::uint8_t> p) {
    if (p.size() <= 3) return "ready";
    if (p.size() < 44) return {};
    char head[64];
    std::snprintf(head, sizeof head, "session %u (%s) trackver %u grid", unsigned{p[1]}, session_name(p[1]),
                  unsigned{p[2]});
    std::string text = head;
    for (std::size_t i = 3; i < 43 && p[i] != 0; ++i) {
        text += ' ';
        text += std::to_string(p[i]);
    }
    text += " next car ";
    text += std::to_string(p[43]);
    return text;
}

std::string command(std::span<const std::uint8_t> p) {
    if (p.size() < 6) return {};
    const unsigned code = static_cast<unsigned>(p[0] | p[1] << 8);
    const auto param = static_cast<std::int32_t>(le32(p, 2));
    char text[96];
    std::snprintf(text, sizeof text, "code %u param %d (%s)", code, param, command_meaning(code, param));
    return text;
}

}  // namespace

const char* command_meaning(std::uint32_t code, std::int32_t param) {
    switch (code) {
    case GreenFlag: return "green flag";
    case YellowFlag: return "yellow flag";
    case WhiteFlag: return "white flag";
    case ChequeredFlag: return "chequered flag";
    case StartDriving: return "start driving";
    case EnteringSession: return "entering session";
    case PitStop: return param != 0 ? "pit stop starts" : "pit stop ends";
    case WinnerMessage: return "winner's message";
    case SessionInit: return "session initialised";
    case FinishPosition: return "finishing position";
    default: return "unknown";
    }
}

std::string message_fields(std::uint32_t id, std::span<const std::uint8_t> p) {
    switch (id) {
    case Hello: return hello(p);
    case TrackList: return track_list(p);
    case TrackSel: return track_sel(p);
    case Weather: return weather(p);
    case GridReady: return grid(p);
    case Command: return command(p);
    case ClockSync: {
        if (p.size() < 4) return {};
        char text[32];
        std::snprintf(text, sizeof text, "tick %u", static_cast<unsigned>(le32(p, 0)));
        return text;
    }
    case Exit:
        if (p.empty()) return {};
    {
        char text[48];
        std::snprintf(text, sizeof text, "to %u%s", unsigned{p[0]},
                      p[0] == 0 ? " (track menu)" : p[0] == 1 ? " (multiplayer menu)" : "");
        return text;
    }
    default: return {};
    }
}
