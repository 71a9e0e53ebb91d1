// Durations counted into fixed buckets, the shape a metrics histogram is
// scraped in: a count per bucket, how many in all and their sum. The bounds
// are fixed when the program is built, so counting one duration is a short
// search and two increments, with no allocation; the owner's thread counts and
// a copy of the whole struct is what others read.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

struct DurationHistogram {
    // Upper bounds, inclusive, in ns: 0.5 ms to 100 ms.
    static constexpr std::array<std::int64_t, 8> bounds_ns = {500000,   1000000,  2000000,  5000000,
                                                              10000000, 20000000, 50000000, 100000000};
    // counts[i]: durations above bounds_ns[i - 1] and at most bounds_ns[i];
    // the last: above every bound. Not cumulative (a scrape adds them up).
    std::array<std::uint64_t, bounds_ns.size() + 1> counts{};
    std::uint64_t count = 0;
    std::int64_t sum_ns = 0;

    // A negative duration counts as 0.
    void add(std::int64_t ns) {
        if (ns < 0) ns = 0;
        std::size_t i = 0;
        while (i < bounds_ns.size() && ns > bounds_ns[i]) ++i;
        ++counts[i];
        ++count;
        sum_ns += ns;
    }
};
