#include "platform/stop_signal.h"

#include <windows.h>

#include "platform/wake_signal.h"

namespace stop_signal {

namespace {

std::atomic<bool> g_requested{false};
std::atomic<bool> g_cleaned_up{false};
std::atomic<WakeSignal*> g_wake{nullptr};

// The handler runs on a thread of its own: the loop's wait ends through the
// wake signal.
void request() {
    g_requested.store(true);
    if (WakeSignal* wake = g_wake.load()) wake->notify();
}

BOOL WINAPI on_console_event(DWORD type) {
    switch (type) {
    case CTRL_C_EVENT:
    case CTRL_BREAK_EVENT: request(); return TRUE;
    case CTRL_CLOSE_EVENT:
    case CTRL_LOGOFF_EVENT:
    case CTRL_SHUTDOWN_EVENT:
        // Windows ends the process when this returns (or after about five
        // seconds): wait here until the loop has written the results.
        request();
        for (int i = 0; i < 450 && !g_cleaned_up.load(); ++i) ::Sleep(10);
        return TRUE;
    default: return FALSE;
    }
}

}  // namespace

void install() {
    static bool installed = false;
    if (installed) return;
    installed = true;
    ::SetConsoleCtrlHandler(on_console_event, TRUE);
}

void set_wake(WakeSignal* wake) { g_wake.store(wake); }

const std::atomic<bool>& requested() { return g_requested; }

void cleanup_done() { g_cleaned_up.store(true); }

}  // namespace stop_signal
