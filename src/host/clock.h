// The loop's only time source, injectable so tests can run passes at chosen times.
#pragma once

#include <chrono>
#include <cstdint>

struct Clock {
    virtual ~Clock() = default;
    virtual std::int64_t now_ns() const = 0;  // monotonic
};

struct SteadyClock final : Clock {
    std::int64_t now_ns() const override {
        return std::chrono::duration_cast<std::chrono::nanoseconds>(
                   std::chrono::steady_clock::now().time_since_epoch())
            .count();
    }
};
