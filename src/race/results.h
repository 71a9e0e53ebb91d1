// The results of this run's ended sessions, kept from the race's events (each
// session_closed carries its final classification, decided by SessionTiming),
// and the console's view of a classification.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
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

// A session as its results files keep it: as it ran, and the penalties given
// since (which the file's rows already show).
struct StoredSession {
    SessionResult as_run;
    std::vector<Penalty> penalties;
};

// Ended sessions kept in memory (the book, the live page's results): a host
// that runs meetings for months keeps only the newest; the older ones are in
// the results folder (--results), which the live page reads on demand.
constexpr std::size_t results_kept_in_memory = 20;

class ResultsBook {
public:
    // Subscribe this to the race's events.
    void on_event(const Event& e);

    // The newest ended sessions, at most results_kept_in_memory, oldest first.
    const std::deque<std::shared_ptr<const SessionResult>>& sessions() const { return sessions_; }
    // Session n of this run (from 1), or the last one (0); null when it has not
    // ended or is no longer kept.
    const SessionResult* ended_session(std::int32_t n = 0) const;
    // Every session ended this run, kept or not.
    std::size_t ended_count() const { return ended_count_; }
    // Kept session n as it ran, before any penalty; null when not kept.
    const SessionResult* as_run(std::int32_t n) const;

private:
    std::deque<std::shared_ptr<const SessionResult>> sessions_;
    std::deque<std::shared_ptr<const SessionResult>> as_run_;  // beside sessions_, one for one
    std::size_t ended_count_ = 0;
};

// A field of a CSV file as text: quoted when it holds a comma, a quote or a
// line break. Driver names are the players' own: one that begins like a
// formula (=, +, -, @) is written with a single quote before it, quoted, so a
// spreadsheet shows it instead of running it. Every CSV the program writes
// takes its fields through here.
std::string csv_field(const std::string& text);

// The classification as the console prints it: a heading and one line a car;
// then the penalties given, one line each.
std::vector<std::string> results_table(const SessionResult& s);

// A penalty as the tables show it: "+5s" (the row's total added), "DSQ", or empty.
std::string penalty_mark(const ResultRow& r);
// One penalty given: "+5s" or "dsq", and its reason after a colon when it has one.
std::string penalty_text(const Penalty& p);
// The line that records a steward's decision, in the log and the operator's
// record: "session 4 (race): car 3 (Ann) +5s: jumped the start - P1 -> P2",
// "session 4 (race): car 3 (Ann) cleared +5s: jumped the start - P2 -> P1".
std::string penalty_line(const event::PenaltyApplied& d);
std::string penalty_line(const event::PenaltyCleared& d);
