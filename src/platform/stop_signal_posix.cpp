#include "platform/stop_signal.h"

#include <csignal>

#include "platform/wake_signal.h"

namespace stop_signal {

namespace {

std::atomic<bool> g_requested{false};
static_assert(std::atomic<bool>::is_always_lock_free, "set from a signal handler");

std::atomic<WakeSignal*> g_wake{nullptr};

extern "C" void on_stop_signal(int) {
    g_requested.store(true);
    // The signal may land on the console's reader thread, whose read goes on:
    // the loop's wait ends through the wake signal (one send, no lock).
    if (WakeSignal* wake = g_wake.load()) wake->notify();
}

}  // namespace

void install() {
    static bool installed = false;
    if (installed) return;
    installed = true;
    struct sigaction action {};
    action.sa_handler = on_stop_signal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = 0;  // no restart: a wait in progress ends, so the loop sees the flag at once
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
}

void set_wake(WakeSignal* wake) { g_wake.store(wake); }

const std::atomic<bool>& requested() { return g_requested; }

void cleanup_done() {}

}  // namespace stop_signal
