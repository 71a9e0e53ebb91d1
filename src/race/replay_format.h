// The replay file's facts that its writer and its reader share: the magic,
// the version, the record types, the numbers' codings and the block check.
// docs/replay-format.md describes every byte; this is the one place in code
// that fixes them.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace replay {

constexpr std::array<std::uint8_t, 8> magic = {0x4F, 0x56, 0x52, 0x50, 0x0D, 0x0A, 0x1A, 0x0A};  // "OVRP\r\n\x1a\n"
constexpr std::uint8_t version = 1;
constexpr std::size_t header_size = magic.size() + 2;  // the magic, the version, the ticks per second

enum class Record : std::uint8_t {
    Sync = 0x01,
    Check = 0x02,
    Session = 0x03,
    Car = 0x04,
    Left = 0x05,
    Start = 0x06,
    Green = 0x07,
    Flag = 0x08,
    Lap = 0x09,
    LapBack = 0x0A,
    Finish = 0x0B,
    TrackLength = 0x0C,
    Positions = 0x0D,
    End = 0x0E,
};

constexpr std::size_t max_record_payload = 65535;
constexpr std::size_t max_text = 255;
constexpr std::int32_t max_car = 63;
// A position report's head byte: the car in the low six bits.
constexpr std::uint8_t head_car_mask = 0x3F;
constexpr std::uint8_t head_state_follows = 0x40;
constexpr std::uint8_t head_steady = 0x80;
constexpr std::uint8_t state_flags_follow = 0x01;
constexpr std::uint8_t state_damage_follows = 0x02;
// The replay keeps the heading's top 16 bits.
constexpr int heading_shift = 16;

// Unsigned LEB128 and its zigzag for signed numbers.
inline void put_uv(std::string& out, std::uint64_t v) {
    while (v >= 0x80) {
        out += static_cast<char>(static_cast<std::uint8_t>(v) | 0x80);
        v >>= 7;
    }
    out += static_cast<char>(v);
}
inline void put_sv(std::string& out, std::int64_t v) {
    put_uv(out, (static_cast<std::uint64_t>(v) << 1) ^ static_cast<std::uint64_t>(v >> 63));
}
inline void put_text(std::string& out, std::string_view text) {
    text = text.substr(0, max_text);
    put_uv(out, text.size());
    out += text;
}

// Reads from `data` at `at`, which moves past what was read; none when the
// bytes end first or the number does not fit 64 bits.
inline std::optional<std::uint64_t> get_uv(std::string_view data, std::size_t& at) {
    std::uint64_t v = 0;
    for (int shift = 0; shift < 64; shift += 7) {
        if (at >= data.size()) return std::nullopt;
        const auto byte = static_cast<std::uint8_t>(data[at++]);
        if (shift == 63 && byte > 1) return std::nullopt;
        v |= static_cast<std::uint64_t>(byte & 0x7F) << shift;
        if ((byte & 0x80) == 0) return v;
    }
    return std::nullopt;
}
inline std::optional<std::int64_t> get_sv(std::string_view data, std::size_t& at) {
    const auto u = get_uv(data, at);
    if (!u) return std::nullopt;
    return static_cast<std::int64_t>((*u >> 1) ^ (~(*u & 1) + 1));
}

// CRC-32 as Ethernet and zip have it ("123456789" -> 0xCBF43926).
std::uint32_t crc32(std::string_view data);

}  // namespace replay
