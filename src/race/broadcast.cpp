// TODO(race): position broadcast.
#include "host/host_state.h"

void HostState::send_position_packet(CarConnection&) {}
std::vector<CarConnection*> HostState::standings() const { return {}; }
void HostState::write_standings_record(std::span<std::uint8_t>) {}
