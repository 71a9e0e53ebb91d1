// Test helpers: the settings and the logger a test builds its races with, read
// what they log, and start every test from the settings' start values.
#pragma once

#include <string>
#include <vector>

#include "app/options.h"
#include "platform/log.h"
#include "race/settings.h"

// The records the tests hand to the races they build. Only tests keep them in
// one place; the program's entry owns its own.
Options& options();
HostOptions& host_options();
RaceSettings& race_settings();
Logger& test_logger();
// Back to the start values (closes a log file).
void reset_settings();

// The command line into the tests' records.
inline CommandLine parse_command_line(const std::vector<std::string>& args) {
    CommandLine cl = parse_command_line(args, options(), race_settings());
    test_logger().verbosity = options().verbosity;
    return cl;
}

class LogCapture {
public:
    LogCapture() {
        test_logger().sink = [this](std::string_view line) { lines.emplace_back(line); };
    }
    ~LogCapture() { test_logger().sink = {}; }
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;

    bool contains(const std::string& line) const {
        for (const auto& l : lines)
            if (l == line) return true;
        return false;
    }

    std::vector<std::string> lines;
};

// Resets the options and RaceSettings on entry and exit.
struct SettingsReset {
    SettingsReset() { reset_settings(); }
    ~SettingsReset() { reset_settings(); }
};
