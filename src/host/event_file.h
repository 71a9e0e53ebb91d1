// --events FILE: every event of the race as one JSON object per line (the
// per-packet traces and the ticks excepted: it does not ask for them), for
// tools that follow a meeting (the soak run, the end-to-end tests, an
// operator's own scripts). Each line carries the format's version ("v"), the
// event's name ("event"), the tick and the wall-clock time ("time_ms"), and
// the event's own fields; docs/http-api.md lists them. Standings snapshots are
// written at most once a second. Lines are flushed as written.
#pragma once

#include <array>
#include <cstdio>
#include <map>
#include <string>
#include <utility>

#include "platform/log.h"
#include "platform/whole_write.h"
#include "race/events.h"
#include "race/repeat_limiter.h"

constexpr int event_file_version = 1;

// One event as its JSON line (without the line feed).
std::string event_json(const Event& e);

class EventFile {
public:
    // A line that cannot be written whole (a full disk, a file size limit)
    // leaves nothing behind; the first failure and, once lines go in again,
    // the number lost are told in `log` (none: not told), naming `path`.
    explicit EventFile(std::FILE* file, Logger* log = nullptr, std::string path = "the events file")
        : file_(file), log_(log), path_(std::move(path)) {}
    void operator()(const Event& e);

    // Events a client can provoke as often as it likes (a HELLO, a host's
    // packet, a command) go through the log's decision (race/repeat_limiter.h):
    // a few per car and kind in a window of five seconds; the rest are counted
    // and written as one "repeated" line when the next of its kind comes after
    // the window, or when the car leaves.
    static constexpr std::int64_t window_ticks = RepeatCounter::window_ticks;

private:
    struct CarRepeats {
        RepeatCounter counter;
        std::array<std::string, static_cast<std::size_t>(ClientLine::count_)> names;  // events' names by kind
    };
    void write_line(const std::string& text);
    void summarise(std::int64_t tick, std::int32_t car, const std::string& name, std::int64_t count);

    std::FILE* file_;  // not owned
    Logger* log_;      // not owned
    std::string path_;
    WriteFailures failures_;
    std::int64_t last_standings_tick_ = -1000;
    std::map<std::int32_t, CarRepeats> repeats_;  // by car number, until the car leaves
};
