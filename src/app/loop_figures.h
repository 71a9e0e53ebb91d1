// The host's figures as the web server shows them (/metrics, /livez,
// /readyz): the loop's counts and state copied into the server's struct once
// a tick, on the loop's thread. The host and the web server stand side by
// side and do not see each other; the program joins them here.
#pragma once

#include <cstdint>

#include "host/host_state.h"
#include "web/metrics.h"

LoopFigures loop_figures(const HostState& host, const RaceEventCounts& counts, std::int64_t now_ns);

// The idle loop wakes at least every `interval_ns`, or as often as it did.
void wake_idle_loop_every(HostState& host, std::int64_t interval_ns);
