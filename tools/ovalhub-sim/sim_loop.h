// The socket shell of ovalhub-sim: one connection per car, all served from one
// loop that runs the 30-per-second tick, reads, writes (paced or whole) and
// prints what the cars report. The cars' logic is SimCar's.
#pragma once

#include <csignal>

#include "sim_options.h"

// Runs the cars until what was asked is done, the time is up, every
// connection is gone or `stop` turns non-zero. Returns the exit status:
// 0 when every car succeeded, 1 otherwise.
int run_sim(const SimOptions& options, const volatile std::sig_atomic_t& stop);
