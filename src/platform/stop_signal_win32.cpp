#include "platform/stop_signal.h"

#include <windows.h>

namespace stop_signal {

namespace {

std::atomic<bool> g_requested{false};
std::atomic<bool> g_cleaned_up{false};

BOOL WINAPI on_console_event(DWORD type) {
    switch (type) {
    case CTRL_C_EVENT:
    case CTRL_BREAK_EVENT:
        g_requested.store(true);
        return TRUE;
    case CTRL_CLOSE_EVENT:
    case CTRL_LOGOFF_EVENT:
    case CTRL_SHUTDOWN_EVENT:
        // Windows ends the process when this returns (or after about five
        // seconds): wait here until the loop has written the results.
        g_requested.store(true);
        for (int i = 0; i < 450 && !g_cleaned_up.load(); ++i) ::Sleep(10);
        return TRUE;
    default:
        return FALSE;
    }
}

}  // namespace

void install() {
    static bool installed = false;
    if (installed) return;
    installed = true;
    ::SetConsoleCtrlHandler(on_console_event, TRUE);
}

const std::atomic<bool>& requested() { return g_requested; }

void cleanup_done() { g_cleaned_up.store(true); }

}  // namespace stop_signal
