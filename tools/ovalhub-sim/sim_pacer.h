// Writes a connection's output the way DOSBox's modem delivers a game's bytes:
// one small write per millisecond (about 6 bytes at 57600 baud, 12 at 115200),
// so the host has to reassemble every packet across several reads.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

class Pacer {
public:
    explicit Pacer(int bytes_per_ms) : per_ms_(bytes_per_ms > 0 ? static_cast<std::size_t>(bytes_per_ms) : 0) {}

    bool enabled() const { return per_ms_ > 0; }

    // Sizes of the writes due at `now_ms` (milliseconds from any fixed origin,
    // never going back) for `pending` waiting bytes, oldest bytes first. One
    // write per millisecond; after a late wake-up at most `max_catch_up` of
    // the missed ones are made up, and an idle connection earns no credit.
    std::vector<std::size_t> writes_due(std::int64_t now_ms, std::size_t pending);

    static constexpr std::int64_t max_catch_up = 4;

private:
    std::size_t per_ms_;
    std::int64_t next_ms_ = 0;
    bool idle_ = true;
};
