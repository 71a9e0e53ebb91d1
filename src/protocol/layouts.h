// Layouts of the game's messages (the payloads the block transfer carries):
// named offsets and sizes, and the builders and readers that more than one
// side needs. The host, the stand-in, the sniffer, the fuzz targets, the
// benchmarks and the tests all read and build payloads through these.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "protocol/bytes.h"

// HELLO (69 bytes), both ways: role, version block, car number, names.
namespace hello_layout {
constexpr std::size_t length = 69;
constexpr std::size_t role_at = 0;
constexpr std::size_t role_size = 8;
constexpr std::size_t version_at = 8;
constexpr std::size_t version_end = 30;  // a HELLO this long carries a version block
constexpr std::size_t version_size = version_end - version_at;
constexpr std::size_t version_tag_at = 28;  // u16, inside the version block
constexpr std::size_t car_at = 30;          // the car number the host gives the car
constexpr std::size_t name_at = 32;
constexpr std::size_t name_size = 26;
constexpr std::size_t nick_at = 58;
constexpr std::size_t nick_size = 11;
// The version block a DOS game of this family sends.
inline constexpr char version_text[] = "BREL    VII.0.1";
constexpr std::uint16_t version_tag = 10;
}  // namespace hello_layout

// TRACKLIST, from a car and echoed back: a count, then from names_at each
// track's short and long name, both NUL-terminated.
namespace tracklist_layout {
constexpr std::size_t count_at = 0;   // i32
constexpr std::size_t names_at = 34;  // bytes 4..33 mean nothing to the host
}  // namespace tracklist_layout

// TRACKSEL (19 bytes), from the host: the selected track as an index into the
// car's own list, its short name, and the race settings.
namespace tracksel_layout {
constexpr std::size_t length = 19;
constexpr std::size_t index_at = 0;
constexpr std::size_t next_car_at = 2;
constexpr std::size_t byte3_at = 3;  // always 2
constexpr std::size_t damage_at = 4;
constexpr std::size_t pace_at = 5;
constexpr std::size_t yellow_at = 6;
constexpr std::size_t byte7_at = 7;  // always 1
constexpr std::size_t name_at = 8;
constexpr std::size_t name_size = 8;  // an eight-byte name has no NUL
constexpr std::size_t race_length_at = 17;
constexpr std::size_t byte18_at = 18;  // always 0x21
}  // namespace tracksel_layout

// COMMAND (6 bytes), both ways.
namespace command_layout {
constexpr std::size_t length = 6;
constexpr std::size_t code_at = 0;   // u16
constexpr std::size_t param_at = 2;  // i32
}  // namespace command_layout

// GRID/READY: from the host the grid (44 bytes); from a car in the track menu
// at most ready_max_length bytes that only say "ready".
namespace grid_layout {
constexpr std::size_t length = 44;
constexpr std::size_t byte0_at = 0;  // always 1
constexpr std::size_t session_at = 1;
constexpr std::size_t trackver_at = 2;
constexpr std::size_t cars_at = 3;  // car numbers in grid order, 0 after the last
constexpr std::size_t car_slots = 40;
constexpr std::size_t next_car_at = 43;
constexpr std::size_t ready_max_length = 3;
}  // namespace grid_layout

// WEATHER (24 bytes), from the host: six i32 words, the last always 0.
namespace weather_layout {
constexpr std::size_t length = 24;
constexpr std::size_t temp_at = 0;
constexpr std::size_t field2_at = 4;
constexpr std::size_t field3_at = 8;
constexpr std::size_t winddir_at = 12;
constexpr std::size_t wind_at = 16;
constexpr std::size_t fields_end = 20;  // what the sniffer needs to show them
}  // namespace weather_layout

// Text of a fixed-width field: its bytes up to the first NUL, at most `size`,
// none beyond the end of the payload.
std::string field_text(std::span<const std::uint8_t> payload, std::size_t at, std::size_t size);

// Writes at most `max` bytes of `text` at `at`; the rest of the field stays as it was.
void put_text(std::span<std::uint8_t> payload, std::size_t at, std::string_view text, std::size_t max);

// A HELLO with the game's version block. Each name is cut one byte short of
// its field, so the game always finds a terminating NUL.
Bytes hello_payload(std::string_view role, std::uint8_t car, std::string_view name, std::string_view nick);

struct HelloFields {
    std::string role;
    std::uint8_t car = 0;
    std::string name;
    std::string nick;
};
// The fields of a HELLO of full length; a shorter one yields empty fields.
HelloFields read_hello(std::span<const std::uint8_t> payload);

struct TrackNames {
    std::string short_name;
    std::string long_name;
};
// A car's TRACKLIST: the count, unread bytes to names_at, then the names.
Bytes track_list_payload(std::span<const TrackNames> tracks);
