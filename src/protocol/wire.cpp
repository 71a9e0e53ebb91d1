#include "protocol/wire.h"

#include <cstddef>

namespace {

// CRC-16/MODBUS (reflected polynomial 0xA001, start 0xFFFF, no final XOR),
// eight bytes a step ("slicing by eight"): t[k][n] is the register that
// byte n leaves after k more zero bytes have gone through, so the eight
// bytes' shares are looked up at once and added, instead of eight steps that
// each wait for the one before. The host sums every packet it sends and
// every one it receives.
struct CrcTables {
    std::uint16_t t[8][256];
};
constexpr CrcTables crc_tables = [] {
    CrcTables c{};
    auto& t = c.t;
    for (unsigned n = 0; n < 256; ++n) {
        std::uint16_t v = static_cast<std::uint16_t>(n);
        for (int bit = 0; bit < 8; ++bit) v = (v & 1) ? static_cast<std::uint16_t>((v >> 1) ^ 0xA001) : v >> 1;
        t[0][n] = v;
    }
    for (std::size_t k = 1; k < 8; ++k)
        for (unsigned n = 0; n < 256; ++n)
            t[k][n] = static_cast<std::uint16_t>((t[k - 1][n] >> 8) ^ t[0][t[k - 1][n] & 0xFF]);
    return c;
}();

}  // namespace

std::uint16_t crc16(const std::uint8_t* data, std::size_t size) {
    // Plain arrays, not std::array: the fuzz build leaves this function
    // uninstrumented, and an instrumented operator[] would not be inlined
    // into it.
    const auto& t0 = crc_tables.t[0];
    const auto& t1 = crc_tables.t[1];
    const auto& t2 = crc_tables.t[2];
    const auto& t3 = crc_tables.t[3];
    const auto& t4 = crc_tables.t[4];
    const auto& t5 = crc_tables.t[5];
    const auto& t6 = crc_tables.t[6];
    const auto& t7 = crc_tables.t[7];
    std::uint16_t crc = 0xFFFF;
    std::size_t i = 0;
    for (; i + 8 <= size; i += 8) {
        const std::uint8_t* b = data + i;
        const unsigned low = (crc ^ b[0]) & 0xFF;
        const unsigned high = ((crc >> 8) ^ b[1]) & 0xFF;
        crc = static_cast<std::uint16_t>(t7[low] ^ t6[high] ^ t5[b[2]] ^ t4[b[3]] ^ t3[b[4]] ^ t2[b[5]] ^ t1[b[6]] ^
                                         t0[b[7]]);
    }
    for (; i < size; ++i) crc = static_cast<std::uint16_t>((crc >> 8) ^ t0[(crc ^ data[i]) & 0xFF]);
    return crc;
}
