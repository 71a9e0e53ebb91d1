// The frame scanner's rules written as plainly as possible: after any
// rejected sync the search resumes one byte after it. Quadratic on long runs
// of 16, which is why the real scanner skips ahead; the two must agree on
// everything else. Used by the scanner tests and the benchmarks.
#pragma once

#include <span>
#include <vector>

#include "link/frame.h"
#include "protocol/bytes.h"

struct ReferenceScanner {
    Bytes buffer;

    void feed(std::span<const std::uint8_t> bytes, std::vector<Bytes>& out) {
        buffer.insert(buffer.end(), bytes.begin(), bytes.end());
        std::size_t p = 0;
        std::size_t keep_from = 0;
        for (;;) {
            std::size_t i = p;
            while (i + 1 < buffer.size() && !(buffer[i] == 16 && buffer[i + 1] == 16)) ++i;
            if (i + 1 >= buffer.size()) {
                keep_from = !buffer.empty() && buffer.back() == 16 ? buffer.size() - 1 : buffer.size();
                break;
            }
            std::size_t k = i + 2;
            while (k < buffer.size() && buffer[k] == 16) ++k;
            if (k >= buffer.size()) {
                keep_from = i;
                break;
            }
            std::size_t len = 0;
            switch (buffer[k]) {
            case 1:
            case 2:
            case 4:
            case 5: len = 54; break;
            case 3: len = 31; break;
            case 6: len = 6; break;
            default: len = 0;
            }
            if (len == 0) {
                p = i + 1;
                continue;
            }
            if (buffer.size() - k < len) {
                keep_from = i;
                break;
            }
            const std::uint16_t stored = static_cast<std::uint16_t>(buffer[k + len - 2] | (buffer[k + len - 1] << 8));
            if (crc16(&buffer[k], len - 2) == stored) {
                out.emplace_back(buffer.begin() + static_cast<std::ptrdiff_t>(k),
                                 buffer.begin() + static_cast<std::ptrdiff_t>(k + len));
                p = k + len;
            } else {
                p = i + 1;
            }
        }
        buffer.erase(buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(keep_from));
        if (buffer.size() > 4096) buffer.clear();
    }
};
