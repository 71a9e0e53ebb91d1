// Facts of the game's link that every side shares: the tick rate. The game,
// the host and every tool count time in these ticks.
#pragma once

#include <cstdint>

constexpr int ticks_per_second = 30;

// Milliseconds in `ticks` ticks, rounded down as the game's clock does.
constexpr std::int64_t ticks_to_ms(std::int64_t ticks) { return ticks * 1000 / ticks_per_second; }
