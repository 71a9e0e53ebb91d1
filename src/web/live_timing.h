// What the live timing page shows, kept from the race's events on the loop's
// thread and handed to the web server as an immutable snapshot at most once a
// tick. The server's thread only ever reads snapshots: it never touches the
// race.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "race/events.h"
#include "race/results.h"

struct RaceControl;

struct LiveCar {
    std::int32_t position = 0;
    std::int32_t car = 0;
    std::string name;
    std::int32_t laps = 0;
    std::uint32_t dlong = 0;
    std::int64_t last_lap_ms = -1;  // -1: none yet
    std::int64_t best_lap_ms = -1;
    // Gap to the leader, as the session's timing decides it: laps behind,
    // else ms; -1 ms when there is none.
    std::int32_t gap_laps = 0;
    std::int64_t gap_ms = -1;
    bool white = false;
    bool finished = false;
    std::int32_t finish_position = 0;
    // To the car one place ahead, by the same rule.
    std::int32_t interval_laps = 0;
    std::int64_t interval_ms = -1;
    // Running, finished, or out (disconnected, kicked): a car that left keeps
    // its row and its laps for the rest of the session.
    ResultStatus status = ResultStatus::Running;
};

// A car connected to the host, whether or not it drives in the session.
struct LiveEntrant {
    std::int32_t car = 0;
    std::string name;
    std::int32_t phase = 0;
};

struct LiveTrackName {
    std::string short_name;
    std::string long_name;
};

// A race setting or an operator's switch as it is now, by its console name
// (race/setting_table.h); the admin page's fields start from these.
struct LiveSetting {
    const char* name;
    std::int64_t value;
    bool operator==(const LiveSetting&) const = default;
};

// The meeting program as the page shows it; the entry, which sees the
// program, hands it in (web does not see it).
struct LiveProgram {
    std::string state;             // "running", "paused", "stopped", "finished"; empty: no program
    std::int32_t meeting = 0;      // 1-based
    std::string step;              // "waiting", "track", "practice", "qualify", "warmup", "race", "results"
    std::int32_t waiting_for = 0;  // drivers still missing while it waits
    std::string next;              // the next step ("" when none)
    std::int64_t next_at_ms = -1;  // when, on the wall clock (ms since 1970); -1: it waits on the race
    std::string paused_reason;
    std::int64_t next_start_ms = -1;  // the schedule's next meeting, on the wall clock; -1: no schedule
    std::string next_start;           // its entry as written ("Fri 20:00")

    bool operator==(const LiveProgram&) const = default;
};

struct LiveSnapshot {
    std::uint64_t version = 0;  // counts up with every snapshot published
    std::int64_t tick = 0;
    std::int64_t wall_ms = 0;
    std::string track;  // empty: none selected
    std::int32_t session = -1;
    bool started = false;
    bool green = false;
    // "none", "pace" (the race's pace lap), "green", "yellow", "white", "chequered".
    std::string flag = "none";
    std::int64_t clock_ticks = 0;  // race: since the green; other sessions: since the start
    std::int32_t race_laps = 0;
    std::int32_t laps_to_go = -1;  // race only
    std::uint32_t track_length = 0;
    std::vector<LiveCar> standings;
    std::vector<LiveEntrant> entrants;
    std::vector<LiveTrackName> tracks;  // the tracks every car that listed its tracks has
    std::vector<LiveSetting> settings;  // in setting_table()'s order
    std::vector<LiveSetting> switches;  // in switch_table()'s order, 1 on, 0 off
    // This run's ended sessions, shared between snapshots until one more ends.
    std::shared_ptr<const std::vector<SessionResult>> results;
    std::uint64_t results_version = 0;
    LiveProgram program;
};

// The live table's rows: a view of the session's classification.
std::vector<LiveCar> live_standings(const SessionResult& classification);

// Subscribe on_event to the race's events; call build() once a tick (the
// loop's after_tick) and publish what it returns, when not null.
class LiveTiming {
public:
    explicit LiveTiming(const RaceControl& race) : race_(race) {}

    void on_event(const Event& e);
    // A new snapshot when anything changed since the last one, else null.
    std::shared_ptr<const LiveSnapshot> build();
    // The program for the next snapshots; a change makes one.
    void set_program(LiveProgram program);

private:
    void reset_session();
    void fill_session(LiveSnapshot& s) const;
    void fill_standings(LiveSnapshot& s) const;
    void fill_entrants(LiveSnapshot& s) const;
    void fill_tracks_and_results(LiveSnapshot& s);
    // The settings and switches now; a change makes a new snapshot, as the
    // operator's `set` publishes no event.
    std::pair<std::vector<LiveSetting>, std::vector<LiveSetting>> read_settings() const;

    const RaceControl& race_;
    LiveProgram program_;
    bool dirty_ = true;
    bool tracks_dirty_ = true;  // the list is worked out again only when a car came, went or listed
    std::vector<LiveTrackName> tracks_;
    std::vector<LiveSetting> settings_;
    std::vector<LiveSetting> switches_;
    std::uint64_t version_ = 0;
    std::int64_t tick_ = 0;
    std::int64_t wall_ms_ = 0;
    std::string track_;
    std::int32_t session_ = -1;
    std::int32_t race_laps_ = 0;
    bool started_ = false;
    bool green_ = false;
    std::int64_t clock_from_ = 0;
    std::int64_t clock_stopped_ = -1;  // the winner's crossing: the race clock stops there
    std::string flag_ = "none";
    std::uint32_t track_length_ = 0;
    std::vector<SessionResult> ended_;  // the newest, at most results_kept_in_memory
    std::uint64_t ended_count_ = 0;
    std::uint64_t decisions_ = 0;  // the stewards' penalties given and cleared
    std::shared_ptr<const std::vector<SessionResult>> results_ = std::make_shared<const std::vector<SessionResult>>();
};
