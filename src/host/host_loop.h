// The host's event loop: one thread runs every pass in a fixed order (when a
// tick is due: read every ready car once, then accept; tick catch-up,
// operator lines, the program's lines, flush every car, sweep, then sleep
// until the next tick is due or an operator line comes). The cars' bytes
// wait in their sockets until the tick that uses them, so the loop wakes
// about as often as it ticks, not once per packet. The tick count is
// recomputed from the start time on every pass, so it never drifts; ticks
// missed during a stall run back to back. With no car and no session the loop
// sleeps until a call or an operator line comes (or the program's next step
// is due), and the ticks it slept through then run as after any stall.
#pragma once

#include <cstdint>

#include "host/clock.h"
#include "host/host_state.h"
#include "platform/net.h"
#include "protocol/wire.h"

// What one pass reads from one car at most: a game sends about 1 KB a second,
// and a flooding client must not keep the loop away from the others.
constexpr std::size_t max_read_per_pass = 65536;

// Ticks due after `elapsed_ns`: whole milliseconds first, then ticks.
std::int64_t tick_target(std::int64_t elapsed_ns);
// When tick n falls due, from the start: the first whole millisecond by
// which tick_target reaches n.
std::int64_t tick_due_ns(std::int64_t tick);
// A tick that starts later than this after its due time is counted late.
constexpr std::int64_t late_tick_ns = 10000000;
// How long until the next tick is due, in us rounded up (0: due already).
std::int64_t wait_until_tick_us(const HostState& host, std::int64_t now_ns);
// True when at least one tick is due by now_ns.
bool tick_due(const HostState& host, std::int64_t now_ns);

// Runs the ticks due by now_ns; returns how many ran. Each tick's lateness
// (now_ns against its due time) is counted when `timed`: not for the ticks an
// idle host slept through, or those due while the program started.
std::int64_t catch_up_ticks(HostState& host, std::int64_t now_ns, bool timed = true);
// Runs the operator's queued lines, until one of them asks the loop to stop.
void run_console_lines(HostState& host);
// Runs one line as the operator's are run: logged with its caller (none: the
// console), its reply printed and returned.
CommandReply run_command_line(HostState& host, const std::string& line, const std::string& caller);
// A program's lines at most this many a pass: a meeting step is a few lines.
constexpr int max_program_lines_per_pass = 16;
// Runs the lines the program (host.program) has due, each answered to it.
void run_program_lines(HostState& host);
// How long an idle pass may sleep for the program: -1 without limit.
std::int64_t program_wait_us(const HostState& host, std::int64_t now_ns);
// Waits (bounded by wait_us; 0: only looks) until a car or the listener is
// readable, reads and decodes each ready car once, then accepts.
void read_network(HostState& host, std::int64_t wait_us);
// Sends what every car has queued, as far as its socket takes it.
void flush_cars(HostState& host);
// read_network, then flush_cars.
void service_network(HostState& host, std::int64_t wait_us);
// The wait between two ticks: on the operator queue's wake signal alone, at
// most timeout_us.
void sleep_until_tick(HostState& host, std::int64_t timeout_us);
// The race's sweep of its dead cars; each leaving car's socket is closed and
// its link's counts kept in host.departed_traffic.
void sweep_dead_cars(HostState& host);

// True once the operator's quit or a stop signal asked the loop to end.
bool stopping(const HostState& host);
// True when nothing needs the ticks: no car, no started session, the
// listener not held back, and a wake signal for operator lines. An idle pass
// sleeps until a call or a line arrives instead of waiting for the tick.
bool host_idle(const HostState& host);
// The idle pass's wait: the listener and the operator queue's wake signal,
// without a time limit (timeout_us -1) or until the program is due.
void sleep_until_called(HostState& host, std::int64_t timeout_us = -1);
// The idle pass's time limit in us: the program's next step (program_us, -1
// for none) or host.idle_wake_ns, whichever comes first; -1 for none.
std::int64_t idle_wait_us(const HostState& host, std::int64_t program_us);

// One whole pass of the loop.
void run_pass(HostState& host, const Clock& clock);

// Opens the listener, prints the banner and runs passes until the operator's
// quit. Returns 0 then, or 1 at once when the port cannot be opened.
int run_host(HostState& host, const Clock& clock);
