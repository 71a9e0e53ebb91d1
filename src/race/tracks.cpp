// TODO(race): track list and selection.
#include "host/host_state.h"

void CarConnection::parse_track_list() {}
Bytes HostState::build_track_selection(const CarConnection&) const { return Bytes(19, 0); }
void HostState::send_track_selection(CarConnection&) {}
void HostState::select_track(const std::string&) {}
