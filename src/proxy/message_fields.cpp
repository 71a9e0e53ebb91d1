/*
 * Describes a message's payload as one line of text. message_fields picks a formatter by message
 * id; the formatter checks the payload's size before it reads fixed offsets, and returns an empty
 * string when too little is there. Text taken from the payload goes through field(), which quotes
 * it and makes it printable. Nothing is kept between calls.
 */
#include "proxy/message_fields.h"

#include <algorithm>
#include <cstdio>
#include <string_view>

#include "platform/log.h"
#include "protocol/bytes.h"
#include "protocol/layouts.h"
#include "protocol/messages.h"

namespace {

// Text of a fixed-width field: its bytes up to the first NUL, made printable.
std::string field(std::span<const std::uint8_t> p, std::size_t at, std::size_t size) {
    // A field that starts beyond the payload gives nothing at all, while one that is there but
    // blank gives a pair of quotes.
    if (at >= p.size()) return {};
    std::string text(1, '\'');
    text += printable_text(field_text(p, at, size));
    text += '\'';
    return text;
}

std::string hello(std::span<const std::uint8_t> p) {
    using namespace hello_layout;
    // The direct read of p[car_at] below relies on this check.
    if (p.size() < length) return {};
    std::string text = "role ";
    text += field(p, role_at, role_size);
    text += " version ";
    // Printing ends at the first NUL, so in a block built by hello_payload the binary tag after
    // the text is not shown.
    text += field(p, version_at, version_size);
    text += " car ";
    text += std::to_string(p[car_at]);
    text += " name ";
    text += field(p, name_at, name_size);
    text += " nick ";
    text += field(p, nick_at, nick_size);
    return text;
}

// The count, then each short name; long names only make the line long.
std::string track_list(std::span<const std::uint8_t> p) {
    // Only the count has to be there: a payload that ends before names_at still gives its count,
    // then "none".
    if (p.size() < tracklist_layout::count_at + 4) return {};
    const auto count = read_i32(p, tracklist_layout::count_at);
    std::string text = "count ";
    text += std::to_string(count);
    text += " tracks";
    std::size_t at = tracklist_layout::names_at;
    int listed = 0;
    // The count comes from the sender and is printed as sent, but it does not steer the loop
    // alone: 255 entries and the payload's end bound it too. A negative count lists nothing.
    for (std::int32_t i = 0; i < std::min(count, 255) && at < p.size(); ++i) {
        // Without a NUL this is p.end(), so the name runs to the end of the payload and `at`
        // becomes p.size() + 1, which ends the loop.
        const auto nul = std::find(p.begin() + static_cast<std::ptrdiff_t>(at), p.end(), std::uint8_t{0});
        const std::size_t end = static_cast<std::size_t>(nul - p.begin());
        text += ' ';
        text += field(p, at, end - at);
        at = end + 1;
        // Skips the long name. The min keeps the start of the search from passing p.end() when the
        // short name had no NUL. With "ab", "cd" from 34, the NULs are at 36 and 39, and the next
        // entry starts at 40.
        const auto nul2 =
            std::find(p.begin() + static_cast<std::ptrdiff_t>(std::min(at, p.size())), p.end(), std::uint8_t{0});
        at = static_cast<std::size_t>(nul2 - p.begin()) + 1;
        ++listed;
    }
    if (listed == 0) text += " none";
    return text;
}

std::string track_sel(std::span<const std::uint8_t> p) {
    using namespace tracksel_layout;
    if (p.size() < length) return {};
    char text[128];
    // The string behind c_str() lives until the whole call ends. A line too long for the buffer is
    // cut, still with its NUL.
    std::snprintf(text, sizeof text, "index %u track %s next car %u damage %u pace %u yellow %u length %u",
                  unsigned{p[index_at]}, field(p, name_at, name_size).c_str(), unsigned{p[next_car_at]},
                  unsigned{p[damage_at]}, unsigned{p[pace_at]}, unsigned{p[yellow_at]}, unsigned{p[race_length_at]});
    return text;
}

std::string weather(std::span<const std::uint8_t> p) {
    using namespace weather_layout;
    // The sixth word is not printed, so 20 of the 24 bytes are enough.
    if (p.size() < fields_end) return {};
    char text[128];
    // Five values of 11 characters and 36 of labels make 91 at most, so the buffer holds every
    // line.
    std::snprintf(text, sizeof text, "temp %d field2 %d field3 %d winddir %d wind %d", read_i32(p, temp_at),
                  read_i32(p, field2_at), read_i32(p, field3_at), read_i32(p, winddir_at), read_i32(p, wind_at));
    return text;
}

// Takes the raw byte from the payload, so a number between the known ones, such as 1, gives "?".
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
    using namespace grid_layout;
    // Must come before the length check, which would turn a short ready message into an empty
    // line. An empty payload counts as ready too; 4 to 43 bytes give nothing.
    if (p.size() <= ready_max_length) return "ready";
    if (p.size() < length) return {};
    char head[64];
    std::snprintf(head, sizeof head, "session %u (%s) trackver %u grid", unsigned{p[session_at]},
                  session_name(p[session_at]), unsigned{p[trackver_at]});
    std::string text = head;
    // Stops at the first 0 or after 40 slots, so a full grid does not run on into the next car's
    // byte at 43. Bytes 7, 12, 0 list as "7 12".
    for (std::size_t i = cars_at; i < cars_at + car_slots && p[i] != 0; ++i) {
        text += ' ';
        text += std::to_string(p[i]);
    }
    text += " next car ";
    text += std::to_string(p[next_car_at]);
    return text;
}

std::string command(std::span<const std::uint8_t> p) {
    if (p.size() < command_layout::length) return {};
    // The code is read unsigned and the parameter signed, so a parameter of FF FF FF FF (hex)
    // prints as -1.
    const unsigned code = read_u16(p, command_layout::code_at);
    const std::int32_t param = read_i32(p, command_layout::param_at);
    char text[96];
    std::snprintf(text, sizeof text, "code %u param %d (%s)", code, param, command_meaning(code, param));
    return text;
}

}  // namespace

// The parameter matters for PitStop only, where 0 means the stop ends and anything else that it
// starts.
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

// An empty result means either an id without a formatter, such as TrackCheck, or a payload too
// short for its layout; the caller cannot tell which.
std::string message_fields(std::uint32_t id, std::span<const std::uint8_t> p) {
    switch (id) {
    case Hello: return hello(p);
    case TrackList: return track_list(p);
    case TrackSel: return track_sel(p);
    case Weather: return weather(p);
    case GridReady: return grid(p);
    case Command: return command(p);
    case ClockSync: {
        // Four bytes are enough, as the two after the tick are not shown.
        if (p.size() < 4) return {};
        char text[32];
        std::snprintf(text, sizeof text, "tick %u", static_cast<unsigned>(read_u32(p, 0)));
        return text;
    }
    case Exit:
        // Guards p[0], the only byte read here. Values above 1 are printed as a bare number.
        if (p.empty()) return {};
        {
            char text[48];
            std::snprintf(text, sizeof text, "to %u%s", unsigned{p[0]},
                          p[0] == 0   ? " (track menu)"
                          : p[0] == 1 ? " (multiplayer menu)"
                                      : "");
            return text;
        }
    default: return {};
    }
}
