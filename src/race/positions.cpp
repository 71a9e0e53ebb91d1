// TODO(race): positions, laps and flags.
#include "host/host_state.h"
#include "link/intake.h"

void HostState::take_position(CarConnection& car, std::span<const std::uint8_t> packet) { update_lag(*this, car, packet[2]); }
void HostState::count_lap(CarConnection&, std::uint32_t) {}
void HostState::line_flags(CarConnection&) {}
