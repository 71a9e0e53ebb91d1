// The operator's or the system's request to stop: Ctrl+C and SIGTERM on POSIX;
// Ctrl+C, Ctrl+Break and closing the console window on Windows. The handlers
// only raise a flag that the loop reads on every pass, so the host can stop
// the way `quit` does: results written, closing line logged. Signals are the
// process's own, so the flag is too.
#pragma once

#include <atomic>

class WakeSignal;

namespace stop_signal {

// Installs the handlers (once; later calls do nothing).
void install();

// A handler also notifies `wake` (nullptr: none), so that a loop asleep
// without a time limit sees the flag at once, whichever thread took the signal.
void set_wake(WakeSignal* wake);

// Raised by a handler; never lowered.
const std::atomic<bool>& requested();

// Tells a handler that waits for the program's clean-up (Windows gives a
// closing console window only a few seconds) that it is done.
void cleanup_done();

}  // namespace stop_signal
