// Byte buffers and little-endian field access for wire layouts.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

using Bytes = std::vector<std::uint8_t>;

// Room for `more` bytes after what `b` holds, in one step that still doubles
// (reserve alone would grow to the exact size, and every later append would
// move the whole buffer again).
inline void reserve_more(Bytes& b, std::size_t more) {
    const std::size_t needed = b.size() + more;
    if (needed > b.capacity()) b.reserve(std::max(needed, 2 * b.capacity()));
}

// The caller must make sure that at + 1 lies inside the span, as the index is not checked. Bytes
// 34 12 (hex) read as 0x1234.
inline std::uint16_t read_u16(std::span<const std::uint8_t> b, std::size_t at) {
    return static_cast<std::uint16_t>(b[at] | (b[at + 1] << 8));
}
inline std::uint32_t read_u32(std::span<const std::uint8_t> b, std::size_t at) {
    // Each byte is widened to unsigned 32 bits before its shift; as a plain int, a top byte of
    // 0x80 or more would reach the sign bit.
    return static_cast<std::uint32_t>(b[at]) | (static_cast<std::uint32_t>(b[at + 1]) << 8) |
           (static_cast<std::uint32_t>(b[at + 2]) << 16) | (static_cast<std::uint32_t>(b[at + 3]) << 24);
}
// The same 32 bits taken as two's complement: FF FF FF FF reads as -1.
inline std::int32_t read_i32(std::span<const std::uint8_t> b, std::size_t at) {
    return static_cast<std::int32_t>(read_u32(b, at));
}
inline void write_u16(std::span<std::uint8_t> b, std::size_t at, std::uint16_t v) {
    b[at] = static_cast<std::uint8_t>(v);
    b[at + 1] = static_cast<std::uint8_t>(v >> 8);
}
inline void write_u32(std::span<std::uint8_t> b, std::size_t at, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) b[at + i] = static_cast<std::uint8_t>(v >> (8 * i));
}
