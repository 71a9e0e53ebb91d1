#include "link/link_meter.h"

#include <algorithm>

bool LinkMeter::advance(std::int64_t tick) {
    tick_ = tick;
    const std::int64_t second = tick / ticks_per_second;
    if (second <= second_) return false;  // the usual call
    if (second - second_ > window_seconds) {
        // A stall longer than the window: every second in it is older than a minute.
        mark_ = total;
        seconds_.fill(TrafficTally{});
        minute_ = TrafficTally{};
    } else {
        // The seconds after the first (the loop stalled) close empty.
        while (second_ < second) close_second();
    }
    second_ = second;
    rank_round_trips();
    return true;
}

void LinkMeter::close_second() {
    TrafficTally& slot = seconds_[static_cast<std::size_t>(second_ % window_seconds)];
    minute_ -= slot;
    slot = total - mark_;
    minute_ += slot;
    mark_ = total;
    ++second_;
}

std::int64_t LinkMeter::minute_seconds() const {
    return std::min<std::int64_t>(second_ - first_second_, window_seconds);
}

void LinkMeter::round_trip(std::int64_t ticks) {
    trips_[trips_next_] = RoundTrip{tick_, static_cast<std::int32_t>(std::clamp<std::int64_t>(ticks, 0, INT32_MAX))};
    trips_next_ = (trips_next_ + 1) % round_trip_slots;
    trips_held_ = std::min(trips_held_ + 1, round_trip_slots);
}

void LinkMeter::rank_round_trips() {
    std::array<std::int32_t, round_trip_slots> recent{};
    std::size_t n = 0;
    const std::int64_t from = tick_ - std::int64_t{window_seconds} * ticks_per_second;
    for (std::size_t i = 0; i < trips_held_; ++i)
        if (trips_[i].at_tick > from) recent[n++] = trips_[i].ticks;
    rtt_count_ = n;
    if (n == 0) {
        rtt_median_ = rtt_p95_ = -1;
        return;
    }
    std::sort(recent.begin(), recent.begin() + static_cast<std::ptrdiff_t>(n));
    // Nearest rank: the smallest value with at least that share at or below it.
    auto rank = [&](std::size_t percent) { return recent[(n * percent + 99) / 100 - 1]; };
    rtt_median_ = rank(50);
    rtt_p95_ = rank(95);
}
