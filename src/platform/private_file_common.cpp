#include <cerrno>
#include <cstdio>
#include <cstring>
#include <random>

#include "platform/private_file.h"

std::optional<std::string> read_small_file(const std::string& path, std::size_t limit, std::string& error) {
    std::FILE* f = std::fopen(path.c_str(), "rb");
    if (f == nullptr) {
        error = std::strerror(errno);
        return std::nullopt;
    }
    std::string content;
    char buffer[512];
    std::size_t n = 0;
    while ((n = std::fread(buffer, 1, sizeof buffer, f)) > 0) {
        content.append(buffer, n);
        if (content.size() > limit) {
            std::fclose(f);
            error = "longer than " + std::to_string(limit) + " bytes";
            return std::nullopt;
        }
    }
    const bool failed = std::ferror(f) != 0;
    std::fclose(f);
    if (failed) {
        error = "read error";
        return std::nullopt;
    }
    return content;
}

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
