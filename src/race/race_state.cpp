/*
 * Derives the track length and the next car number afresh at each call; nothing is cached.
 */
#include <algorithm>

#include "host/host_state.h"
#include "host/options.h"

std::uint32_t HostState::track_length() const {
    const auto tracklen = static_cast<std::uint32_t>(race_settings().tracklen);
    return tracklen != 0 ? tracklen : learned_track_length;
}

std::int32_t HostState::next_car_number_byte() const {
    // An empty list gives 2.
    std::int32_t highest = 1;
    for (const auto& car : cars) highest = std::max(highest, car->car_number);
    return highest + 1;
}
