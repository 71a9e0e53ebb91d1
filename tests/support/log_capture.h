// The lines a test's logger prints, collected while the capture lives.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "platform/log.h"

// Collects a logger's lines by installing itself as the sink, and leaves the logger with an empty
// sink when destroyed. The sink holds `this`, so copying is deleted, and the logger must outlive
// the capture. `contains` compares whole lines, not parts of them.
class LogCapture {
public:
    explicit LogCapture(Logger& logger) : logger_(logger) {
        logger_.sink = [this](std::string_view line) { lines.emplace_back(line); };
    }
    ~LogCapture() { logger_.sink = {}; }
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;

    bool contains(const std::string& line) const {
        for (const auto& l : lines)
            if (l == line) return true;
        return false;
    }

    std::vector<std::string> lines;

private:
    Logger& logger_;
};
