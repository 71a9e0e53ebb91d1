// TODO(race): placeholders until the race session lands.
#include "host/host_state.h"

void CarConnection::parse_track_list() {}
// Gives 19 zero bytes whatever the car, so the caller still gets a payload of fixed size.
Bytes HostState::build_track_selection(const CarConnection&) const { return Bytes(19, 0); }
void HostState::send_track_selection(CarConnection&) {}
void HostState::select_track(const std::string&) {}
void HostState::init_session(std::int32_t) {}
// Gives 44 zero bytes, whatever cars are connected.
Bytes HostState::build_grid() const { return Bytes(44, 0); }
void HostState::start_session() {}
void HostState::show_flag(std::int32_t) {}
void HostState::take_position(CarConnection&, std::span<const std::uint8_t>) {}
void HostState::count_lap(CarConnection&, std::uint32_t) {}
void HostState::line_flags(CarConnection&) {}
void HostState::send_position_packet(CarConnection&) {}
// The list is empty, so a caller must not take its first element unchecked.
std::vector<CarConnection*> HostState::standings() const { return {}; }
// The span is not written: its bytes stay as the caller left them.
void HostState::write_standings_record(std::span<std::uint8_t>) {}
