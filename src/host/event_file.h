// --events FILE: every event of the race as one JSON object per line (the
// per-packet traces and the ticks excepted: it does not ask for them), for
// tools that follow a meeting (the soak run, the end-to-end tests, an
// operator's own scripts). Each line carries the format's version ("v"), the
// event's name ("event"), the tick and the wall-clock time ("time_ms"), and
// the event's own fields; the README lists them. Standings snapshots are
// written at most once a second. Lines are flushed as written.
#pragma once

#include <cstdio>
#include <string>

#include "race/events.h"

constexpr int event_file_version = 1;

// One event as its JSON line (without the line feed).
std::string event_json(const Event& e);

class EventFile {
public:
    explicit EventFile(std::FILE* file) : file_(file) {}
    void operator()(const Event& e);

private:
    std::FILE* file_;  // not owned
    std::int64_t last_standings_tick_ = -1000;
};
