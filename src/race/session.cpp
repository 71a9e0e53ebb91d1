// TODO(race): sessions and flags.
#include "host/host_state.h"

void HostState::init_session(std::int32_t) {}
Bytes HostState::build_grid() const { return Bytes(44, 0); }
void HostState::start_session() {}
void HostState::show_flag(std::int32_t) {}
