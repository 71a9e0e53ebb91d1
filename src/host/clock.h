// The loop's only time source, injectable so tests can run passes at chosen times.
#pragma once

#include <chrono>
#include <cstdint>

struct Clock {
    virtual ~Clock() = default;
    virtual std::int64_t now_ns() const = 0;  // monotonic
    // The calendar time for the events' time stamps, ms since 1970 (0: none).
    virtual std::int64_t wall_ms() const { return 0; }
};

struct SteadyClock final : Clock {
    std::int64_t now_ns() const override {
        return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
            .count();
    }
    std::int64_t wall_ms() const override {
        return std::chrono::duration_cast<std::chrono::milliseconds>(
                   std::chrono::system_clock::now().time_since_epoch())
            .count();
    }
};
