#include <random>

#include "platform/private_file.h"

std::string random_hex(std::size_t n) {
    // The system's source on both platforms (getrandom or /dev/urandom on
    // Linux, RtlGenRandom through rand_s with mingw-w64's libstdc++).
    std::random_device source;
    static const char digits[] = "0123456789abcdef";
    std::string out;
    out.reserve(2 * n);
    for (std::size_t i = 0; i < n; ++i) {
        const auto b = static_cast<unsigned>(source()) & 0xffu;
        out += digits[b >> 4];
        out += digits[b & 15];
    }
    return out;
}
