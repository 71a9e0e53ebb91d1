// The host's side of its cars' connections: accepting callers into cars of the
// race, and writing what each car's link has queued to its socket.
#pragma once

#include <cstdint>

#include "link/endpoint.h"

struct HostState;

// How long accepting pauses after it failed for want of descriptors or memory.
constexpr std::int64_t accept_backoff_ticks = 8;

// Accepts every waiting client and appends a car for each one kept.
void accept_cars(HostState& host);

// Writes what the socket takes of the endpoint's output, telnet answers first.
void flush_output(LinkEndpoint& endpoint);
