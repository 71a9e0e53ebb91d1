// The results of this run's ended sessions, kept from the race's events (each
// session_closed carries its final classification, decided by SessionTiming),
// and the console's view of a classification.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "race/events.h"
#include "race/timing.h"

const char* session_name(std::int32_t session);

// m:ss.mmm; "-" for none (negative).
std::string format_ms(std::int64_t ms);

// The row's gap to the leader: "+0:01.500", "+2 laps", or empty for none (the
// leader, a car without a time to compare, or one that was ahead at the line).
std::string format_gap(const ResultRow& r);

class ResultsBook {
public:
    // Subscribe this to the race's events.
    void on_event(const Event& e);

    const std::vector<std::shared_ptr<const SessionResult>>& sessions() const { return sessions_; }
    // Session n of this run (from 1), or the last one (0); null when it has not ended.
    const SessionResult* ended_session(std::int32_t n = 0) const;

private:
    std::vector<std::shared_ptr<const SessionResult>> sessions_;
};

// The classification as the console prints it: a heading and one line a car.
std::vector<std::string> results_table(const SessionResult& s);
