// The classification of every session of this run, kept from the race's
// events: who drove, their laps and lap times, where they finished or why
// they stopped. A car that leaves keeps its row. ResultsBook subscribes to a
// race's events; the console, the results files and the web page read it.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "race/events.h"

enum class ResultStatus : std::uint8_t { Running, Finished, Disconnected, Kicked };
const char* result_status_name(ResultStatus status);

struct ResultRow {
    std::int32_t position = 0;  // 1-based place in the classification
    std::int32_t car = 0;
    std::string name;
    std::string nick;
    std::int32_t laps = 0;          // laps completed (timed or not)
    std::int64_t total_ticks = -1;  // race: from the green to the last crossing; -1: none
    // Gap to the leader: in ticks when on the leader's lap, else in laps.
    std::int64_t gap_ticks = 0;
    std::int32_t gap_laps = 0;
    std::int64_t best_lap_ticks = -1;
    std::int32_t best_lap_number = 0;
    std::int64_t last_lap_ticks = -1;
    std::vector<std::int64_t> lap_ticks;       // every timed lap, in order
    std::vector<std::int32_t> position_at_lap;  // race: place when it completed lap k+1 (lap chart)
    ResultStatus status = ResultStatus::Running;
    std::int32_t status_lap = 0;  // the lap at which it disconnected or was kicked
    std::uint32_t dlong = 0;      // last known distance, for the order of running cars
};

struct SessionResult {
    std::int32_t number = 0;   // 1-based, in the order the sessions were initialised this run
    std::int32_t session = 0;  // 0 practice, 2 qualifying, 4 warmup, 6 race
    std::string track;
    std::int64_t start_ms = 0;  // wall clock at the initialisation
    std::int32_t race_laps = 0;
    bool ended = false;
    std::vector<ResultRow> rows;  // in classification order
};

const char* session_name(std::int32_t session);

// m:ss.mmm from ticks at the game's rate; "-" for none.
std::string format_ticks(std::int64_t ticks);

// The row's gap to the leader: "+0:01.500", "+2 laps", or empty for none (the
// leader, or a car ahead on the road but behind at the line).
std::string format_gap(const SessionResult& s, const ResultRow& r);

class ResultsBook {
public:
    // Subscribe this to the race's events.
    void on_event(const Event& e);

    // Ends the open session (exit, quit, a stop signal): it is classified a
    // last time and handed to the end callback. Nothing when none is open.
    void end_session(std::int64_t wall_ms);

    // Called with each session when it ends (the race's table, the files).
    void subscribe_end(std::function<void(const SessionResult&)> subscriber) {
        end_subscribers_.push_back(std::move(subscriber));
    }

    const std::vector<SessionResult>& sessions() const { return sessions_; }
    // The open session, if any (the last one, not ended).
    const SessionResult* open_session() const;
    // The last ended session; n counts from 1 in this run (0: the last).
    const SessionResult* ended_session(std::int32_t n = 0) const;
    // The open session classified as it stands now (empty when none is open).
    SessionResult live() const;

private:
    ResultRow& row_for(SessionResult& s, std::int32_t car);
    void classify(SessionResult& s) const;
    void finish_if_everyone_did(std::int64_t wall_ms);

    struct Driver {
        std::string name;
        std::string nick;
    };
    std::vector<std::pair<std::int32_t, Driver>> drivers_;  // by car number, latest identification
    std::string track_;
    std::vector<SessionResult> sessions_;
    std::int64_t green_tick_ = -1;
    std::vector<std::int32_t> crossings_;  // race: cars that completed lap k+1 so far
    std::vector<std::function<void(const SessionResult&)>> end_subscribers_;
};

// The classification as the console prints it: a heading and one line a car.
std::vector<std::string> results_table(const SessionResult& s);
