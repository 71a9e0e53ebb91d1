// The host's side of its cars' connections: accepting callers into cars of the
// race, and writing what each car's link has queued to its socket.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "link/endpoint.h"
#include "protocol/wire.h"

struct HostState;

// How long accepting pauses after it failed for want of descriptors or memory.
constexpr std::int64_t accept_backoff_ticks = 8;

// A burst of calls turned away ends after this long without one.
constexpr std::int64_t burst_quiet_ticks = std::int64_t{10} * ticks_per_second;

// Why a caller from `address` (a.b.c.d) is turned away before it gets a car
// (--max-cars, --calls-per-address); empty when it is let in. Cars already
// dropped but not yet swept do not count.
std::string limit_refusal(const HostState& host, const std::string& address);

// Calls from one address (loopback included): a burst of more than a full field,
// then one a second. A game calls once a session; a client that hangs up and
// calls again at once, again and again, would otherwise make each call a car
// whose lines and events start afresh.
constexpr std::int32_t call_burst = 64;
constexpr std::int64_t call_interval_ticks = ticks_per_second;
// Addresses remembered for it at most; past that, those whose burst is whole
// again are forgotten, and a new address is let in untracked.
constexpr std::size_t call_rate_addresses = 4096;

// Counts a call from `address` let in by the limits above; why it is turned
// away instead when it comes faster than the rate (empty: let in).
std::string call_rate_refusal(HostState& host, const std::string& address);

// Logs a call turned away for `why`: one line for the first call of a burst
// (the same reason within burst_quiet_ticks of the last), and how many more
// the last burst turned away when a new one starts.
void log_turned_away(HostState& host, const std::string& why);

// Accepts every waiting client and appends a car for each one kept.
void accept_cars(HostState& host);

// Writes what the socket takes of the endpoint's output, telnet answers first.
void flush_output(LinkEndpoint& endpoint);
