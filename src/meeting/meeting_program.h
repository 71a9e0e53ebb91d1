// The meeting program: wait for drivers, select a track, practice, qualify,
// warm up, race, show the results, and again. A state machine that is handed
// the time and the race's state and answers with console lines; whoever owns
// it runs them as the operator's lines are run and tells it the replies.
#pragma once

#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "meeting/schedule.h"
#include "platform/command_queue.h"

// What a program is made of ([meeting] in the config file). Durations in
// milliseconds; a session whose duration (or, for the race, laps) is 0 is
// left out.
struct MeetingSettings {
    bool enabled = false;                // a program was given
    bool autostart = true;               // runs from the start; else from `meeting start`
    std::int32_t min_cars = 1;           // cars through the handshake before a meeting starts
    std::vector<std::string> tracks;     // the rotation; empty: the track most cars offer
    std::int64_t track_wait_ms = 10000;  // the cars load the track before the first session
    std::int64_t practice_ms = 0;
    std::int64_t qualify_ms = 0;
    std::int64_t warmup_ms = 0;
    std::int32_t race_laps = 0;
    // The race ends when every car finished (the race decides), or this long
    // after the winner.
    std::int64_t after_winner_ms = 120000;
    std::int64_t results_ms = 60000;   // the pause that shows the results
    std::int64_t go_after_ms = 60000;  // `go` when a session has not started by itself by then
    bool repeat = true;
    std::int32_t meetings = 0;  // with repeat: how many in all (0: no end)
    // Each meeting waits for the schedule's next start (none: it starts when
    // the drivers are there); one short of drivers at its start waits this
    // long for them, then gives way to the next start.
    std::vector<ScheduleEntry> schedule;
    std::int64_t start_wait_ms = 600000;
};

// What the program sees of the race.
struct MeetingView {
    std::int32_t cars = 0;  // connected cars that finished the handshake (sent their track list)
    // Each such car's short track names; filled only when wants_track_lists().
    std::vector<std::vector<std::string>> track_lists;
    std::int32_t session = -1;  // the session number initialised last (-1: none)
    bool session_open = false;  // initialised and not yet ended
    bool session_started = false;
    bool green = false;
    bool autogreen = true;
    std::int32_t finished = 0;  // cars that finished the open (or last) session
    std::int64_t wall_ms = 0;   // the wall clock (ms since 1970, UTC), for the schedule
};

// Where a program stands, for `meeting` and the live page.
struct MeetingStatus {
    std::string state;             // "off", "stopped", "running", "paused", "finished"
    std::int32_t meeting = 0;      // 1-based, 0 before the first
    std::string step;              // "waiting", "track", "practice", "qualify", "warmup", "race", "results"
    std::string now;               // "practice, 1:30 left", "waiting for 2 more drivers"
    std::string next;              // the step after this one ("" when none)
    std::int64_t next_in_ms = -1;  // when it comes (-1: not known, it waits on the race)
    std::int32_t drivers_missing = 0;
    std::string pause_reason;
    // The schedule's next start (wall clock, ms since 1970; -1: no schedule)
    // and its entry as written ("Fri 20:00").
    std::int64_t next_start_ms = -1;
    std::string next_start;
};

// The program's steps in the order a meeting takes them.
enum class MeetingStep { WaitCars, Track, Practice, Qualify, Warmup, Race, Results };
const char* meeting_step_name(MeetingStep step);

// "1:30", "0:05", "1:02:00".
std::string clock_text(std::int64_t ms);

// The track a meeting takes: the first of the rotation, from its `turn`, that
// every car offers, else the rotation's track most cars offer; with no
// rotation, the track most cars offer (ties: the first by name). Empty when
// no car offers one of them.
std::string choose_track(const std::vector<std::string>& rotation, std::size_t turn,
                         const std::vector<std::vector<std::string>>& track_lists);

class MeetingProgram {
public:
    static constexpr std::int64_t never = std::numeric_limits<std::int64_t>::max();
    // The name its lines are logged with.
    static constexpr const char* caller = "meeting";

    explicit MeetingProgram(MeetingSettings settings);

    const MeetingSettings& settings() const { return settings_; }

    // The next line due at `now` (steady clock, ns) for a race that looks
    // like `view`; none when nothing is due. The owner runs it and hands its
    // reply to answered() before asking again.
    std::optional<std::string> next_line(std::int64_t now, const MeetingView& view);
    // A refused line pauses the program: it does not press on past a step
    // that did not happen.
    void answered(const std::string& line, const CommandReply& reply, std::int64_t now);
    // An operator's line ran (the console, the web admin): a session command
    // of theirs pauses the program until `meeting resume`.
    void operator_ran(const std::string& line, const CommandReply& reply, std::int64_t now);
    // `meeting [pause|resume|next|stop|start]`, `meeting show` (the settings)
    // and `meeting set NAME VALUE`: `args` is what follows the word. A setting
    // changed while a meeting runs takes effect from the next meeting; while
    // the program waits for a meeting to begin (or is stopped), at once.
    CommandReply control(const std::string& args, std::int64_t now, const MeetingView& view);

    // When it next needs asking if nothing in the race changes (never: only
    // when something does).
    std::int64_t next_ask_ns() const;
    bool wants_track_lists() const;
    // What it has to say (waiting, paused, finished), once each; the owner logs it.
    std::vector<std::string> take_notes();
    MeetingStatus status(std::int64_t now, const MeetingView& view) const;
    // The program in one line: "1 car or more, practice 2:00, race 2 laps, results 1:00, repeated".
    std::string program_text() const;

private:
    enum class Run { Stopped, Running, Finished };

    void begin_meeting(std::int64_t now);
    void enter(std::size_t index, std::int64_t now);
    void next_step(std::int64_t now);
    // One look at the current step: queues its lines or moves on (true).
    bool run_step(std::int64_t now, const MeetingView& view);
    void end_meeting(std::int64_t now);
    void pause(std::int64_t now, std::string reason);
    void resume(std::int64_t now);
    void note(std::string text) { notes_.push_back(std::move(text)); }
    void build_steps();
    CommandReply change_setting(const std::string& name, const std::string& value);
    std::int64_t session_ms(MeetingStep step) const;
    std::string next_step_name() const;
    // The schedule's wait before a meeting: true while it holds the meeting back.
    bool wait_for_start(std::int64_t now, const MeetingView& view);

    MeetingSettings settings_;
    std::optional<MeetingSettings> next_settings_;  // changed while a meeting ran: from the next one
    std::vector<MeetingStep> steps_;                // the program's steps, WaitCars first

    Run run_ = Run::Stopped;
    bool paused_ = false;
    std::string pause_reason_;
    std::int64_t paused_at_ = 0;
    std::int32_t meeting_ = 0;
    std::size_t index_ = 0;
    std::size_t return_to_ = 0;         // where a wait for drivers in mid-meeting goes back to (0: on)
    std::vector<std::string> pending_;  // lines of the step still to give, first first

    // The current step's progress.
    bool entered_ = false;
    bool skip_ = false;             // `meeting next`
    std::int64_t since_ = 0;        // when the step began (entry given)
    std::int64_t started_at_ = -1;  // when its session was seen started
    std::int64_t winner_at_ = -1;   // when the race's first finisher was seen
    bool go_sent_ = false;
    bool green_sent_ = false;
    bool back_sent_ = false;  // `exit 0` given this meeting
    std::int32_t said_missing_ = -1;
    std::int64_t start_at_ms_ = -1;    // the scheduled start this meeting waits for (wall clock)
    std::size_t start_entry_ = 0;      // its entry
    std::int64_t last_start_ms_ = -1;  // the last start taken or given up, not to be taken twice
    std::int64_t wake_at_ = never;     // the schedule's next moment to look (steady clock)
    bool no_track_ = false;            // no car offers one: it waits for the cars to change

    std::vector<std::string> notes_;
};
