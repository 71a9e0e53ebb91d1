// Test helpers: read what the host logs, and start every test from the
// process-wide settings' start values.
#pragma once

#include <string>
#include <vector>

#include "host/log.h"
#include "host/options.h"

class LogCapture {
public:
    LogCapture() {
        set_log_sink([this](std::string_view line) { lines.emplace_back(line); });
    }
    ~LogCapture() { set_log_sink({}); }
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;

    bool contains(const std::string& line) const {
        for (const auto& l : lines)
            if (l == line) return true;
        return false;
    }

    std::vector<std::string> lines;
};

// Resets Options and RaceSettings on entry and exit.
struct SettingsReset {
    SettingsReset() { reset_settings(); }
    ~SettingsReset() { reset_settings(); }
};
