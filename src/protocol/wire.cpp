#include "protocol/wire.h"

#include <array>

namespace {

// CRC-16/MODBUS (reflected polynomial 0xA001, start 0xFFFF, no final XOR),
// one table step per byte instead of eight shifts.
constexpr std::array<std::uint16_t, 256> crc_table = [] {
    std::array<std::uint16_t, 256> t{};
    for (unsigned n = 0; n < 256; ++n) {
        std::uint16_t c = static_cast<std::uint16_t>(n);
        for (int bit = 0; bit < 8; ++bit) c = (c & 1) ? static_cast<std::uint16_t>((c >> 1) ^ 0xA001) : c >> 1;
        t[n] = c;
    }
    return t;
}();

}  // namespace

std::uint16_t crc16(const std::uint8_t* data, std::size_t size) {
    // Through a plain pointer: the fuzz build leaves this loop uninstrumented,
    // and an instrumented std::array::operator[] would not be inlined into it.
    const std::uint16_t* const table = crc_table.data();
    std::uint16_t crc = 0xFFFF;
    for (std::size_t i = 0; i < size; ++i) crc = static_cast<std::uint16_t>((crc >> 8) ^ table[(crc ^ data[i]) & 0xFF]);
    return crc;
}
