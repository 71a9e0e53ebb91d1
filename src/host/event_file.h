// --events FILE: every event of the race as one JSON object per line (the
// per-packet traces and the ticks excepted: it does not ask for them), for
// tools that follow a meeting (the soak run, the end-to-end tests, an
// operator's own scripts). Each line carries the format's version ("v"), the
// event's name ("event"), the tick and the wall-clock time ("time_ms"), and
// the event's own fields; docs/http-api.md lists them. Standings snapshots are
// written at most once a second. Lines are flushed as written.
#pragma once

#include <cstdio>
#include <map>
#include <string>
#include <utility>

#include "race/events.h"

constexpr int event_file_version = 1;

// One event as its JSON line (without the line feed).
std::string event_json(const Event& e);

class EventFile {
public:
    explicit EventFile(std::FILE* file) : file_(file) {}
    void operator()(const Event& e);

    // Events a client can provoke as often as it likes (a HELLO, a host's
    // packet, a command) are written at most this often per car and kind in a
    // window of five seconds; the rest are counted and written as one
    // "repeated" line when the next of its kind comes after the window, or
    // when the car leaves.
    static constexpr std::int32_t allowance = 3;
    static constexpr std::int64_t window_ticks = 150;

private:
    struct Window {
        std::int64_t start = 0;
        std::int32_t written = 0;
        std::int64_t suppressed = 0;
    };
    void write_line(const std::string& text);
    // False when the event is only counted.
    bool admit(const Event& e, const std::string& name, std::int32_t car);
    void summarise(std::int64_t tick, std::int32_t car, const std::string& name, Window& w);

    std::FILE* file_;  // not owned
    std::int64_t last_standings_tick_ = -1000;
    std::map<std::pair<std::int32_t, std::string>, Window> windows_;
};
