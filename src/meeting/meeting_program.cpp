/*
 * Runs a race meeting as a list of steps and answers with the console lines each step needs.
 * next_line() looks at the current step through run_step(), which queues lines, waits or moves on,
 * and then hands out one queued line. answered() and operator_ran() take in what became of lines
 * and may pause the program, while control() carries out the `meeting` commands. next_ask_ns()
 * gives the time of the next look, so its cases must keep to the same deadlines as run_step().
 * Durations run on the steady clock in nanoseconds, the schedule on the wall clock in
 * milliseconds.
 */
#include "meeting/meeting_program.h"

#include <algorithm>
#include <cstdio>
#include <map>
#include <set>
#include <sstream>

#include "meeting/meeting_settings.h"
#include "protocol/messages.h"

namespace {

// The settings are in milliseconds and the step clock in nanoseconds, so a duration is multiplied
// by this before it is compared with a difference of steady times.
constexpr std::int64_t ns_per_ms = 1000000;

// Any count but 1 takes the "s", 0 included: "1 lap", "0 more drivers". The word must be one that
// forms its plural that way.
std::string plural(std::int64_t n, const char* thing) {
    std::string text = std::to_string(n);
    text += ' ';
    text += thing;
    if (n != 1) text += 's';
    return text;
}

// The session each session step initialises, with its command.
struct SessionStep {
    MeetingStep step;
    // Compared with MeetingView::session to tell whether the race is still in this step's session.
    std::int32_t session;
    const char* command;
};
constexpr SessionStep session_steps[] = {
    {MeetingStep::Practice, Practice, "practice"},
    {MeetingStep::Qualify, Qualifying, "qualify"},
    {MeetingStep::Warmup, Warmup, "warmup"},
    {MeetingStep::Race, Race, "race"},
};

// Null for the steps that are no session (WaitCars, Track, Results). run_step() dereferences the
// result unchecked, so a new session step needs its row in the table above.
const SessionStep* session_step(MeetingStep step) {
    for (const SessionStep& s : session_steps)
        if (s.step == step) return &s;
    return nullptr;
}

// An operator's line that changes the track or the session: the operator
// takes the meeting over.
bool takes_over(const std::string& line) {
    // The first word alone decides, and it must match exactly: "race" takes over, "set laps 5"
    // does not.
    std::istringstream words(line);
    std::string word;
    words >> word;
    static const std::set<std::string> session_commands = {"track", "practice", "qualify", "warmup", "race", "exit"};
    return session_commands.count(word) != 0;
}

// Rounds up, so that 0 means the moment has come: with 1,500,000 ns to go this gives 2 ms. A
// moment already past gives 0.
std::int64_t remaining_ms(std::int64_t until_ns, std::int64_t now) {
    return std::max<std::int64_t>(0, (until_ns - now + ns_per_ms - 1) / ns_per_ms);
}

}  // namespace

const char* meeting_step_name(MeetingStep step) {
    switch (step) {
    case MeetingStep::WaitCars: return "waiting";
    case MeetingStep::Track: return "track";
    case MeetingStep::Practice: return "practice";
    case MeetingStep::Qualify: return "qualify";
    case MeetingStep::Warmup: return "warmup";
    case MeetingStep::Race: return "race";
    case MeetingStep::Results: return "results";
    }
    // Reached by a value outside the enum; the switch has no default, which lets a compiler warn
    // when a new step lacks a name.
    return "?";
}

std::string clock_text(std::int64_t ms) {
    // Whole seconds, rounded up: 89,001 ms becomes 90 s and reads "1:30", and "0:00" appears once
    // nothing is left. Negative times count as 0. From 3600 s on the hours come first, as in
    // "1:00:00".
    const std::int64_t s = std::max<std::int64_t>(0, (ms + 999) / 1000);
    char text[32];
    if (s >= 3600)
        std::snprintf(text, sizeof text, "%lld:%02lld:%02lld", static_cast<long long>(s / 3600),
                      static_cast<long long>(s / 60 % 60), static_cast<long long>(s % 60));
    else
        std::snprintf(text, sizeof text, "%lld:%02lld", static_cast<long long>(s / 60), static_cast<long long>(s % 60));
    return text;
}

// Counts for each name how many cars offer it, then goes by the rotation if there is one, else by
// the counts alone.
std::string choose_track(const std::vector<std::string>& rotation, std::size_t turn,
                         const std::vector<std::vector<std::string>>& track_lists) {
    std::map<std::string, std::size_t> offered_by;  // name order breaks ties
    for (const auto& list : track_lists)
        for (const std::string& name : std::set<std::string>(list.begin(), list.end())) ++offered_by[name];
    // Looks up with find(), so that asking for a rotation track no car offers adds no entry to the
    // map.
    auto count = [&](const std::string& name) {
        const auto it = offered_by.find(name);
        return it == offered_by.end() ? std::size_t{0} : it->second;
    };
    std::string best;
    std::size_t best_count = 0;
    if (rotation.empty()) {
        // The map runs in name order and a later name must have a strictly higher count, so of two
        // tracks offered by 3 cars each the first by name stays.
        for (const auto& [name, n] : offered_by)
            if (n > best_count) best = name, best_count = n;
        return best;
    }
    // The turn wraps round the rotation: with 3 tracks and turn 4 the search goes through indexes
    // 1, 2, 0. Among tracks with equal counts the one met first from the turn wins.
    for (std::size_t i = 0; i < rotation.size(); ++i) {
        const std::string& name = rotation[(turn + i) % rotation.size()];
        const std::size_t n = count(name);
        // A car that lists a name twice was counted once above, so this equality means that all
        // cars have it. With no lists at all both sides are 0 and the rotation's track for this
        // turn is taken.
        if (n == track_lists.size()) return name;
        if (n > best_count) best = name, best_count = n;
    }
    return best;
}

// The steps are built from the member, as the parameter has been moved from by then. This keeps
// steps_ filled before the first meeting begins.
MeetingProgram::MeetingProgram(MeetingSettings settings) : settings_(std::move(settings)) { build_steps(); }

// With practice and 5 race laps but no qualifying or warmup this gives WaitCars, Track, Practice,
// Race, Results. WaitCars must stay at index 0: enter(0) means waiting for drivers, and a
// return_to_ of 0 means there is no step to go back to. Call it while index_ is 0 or the program
// is not running, since index_ would otherwise point at a different step.
void MeetingProgram::build_steps() {
    steps_ = {MeetingStep::WaitCars, MeetingStep::Track};
    if (settings_.practice_ms > 0) steps_.push_back(MeetingStep::Practice);
    if (settings_.qualify_ms > 0) steps_.push_back(MeetingStep::Qualify);
    if (settings_.warmup_ms > 0) steps_.push_back(MeetingStep::Warmup);
    if (settings_.race_laps > 0) steps_.push_back(MeetingStep::Race);
    steps_.push_back(MeetingStep::Results);
}

// The race has laps and no duration, so it gives 0 like the steps that are no session;
// program_text() uses that to tell timed sessions apart.
std::int64_t MeetingProgram::session_ms(MeetingStep step) const {
    switch (step) {
    case MeetingStep::Practice: return settings_.practice_ms;
    case MeetingStep::Qualify: return settings_.qualify_ms;
    case MeetingStep::Warmup: return settings_.warmup_ms;
    default: return 0;
    }
}

void MeetingProgram::begin_meeting(std::int64_t now) {
    // Settings changed during the last meeting come in here, before enter(), because the list of
    // steps may change with them.
    if (next_settings_) {
        settings_ = std::move(*next_settings_);
        next_settings_.reset();
        build_steps();
    }
    // The count goes on after a stop and a new start. It also picks the turn in the track
    // rotation.
    ++meeting_;
    run_ = Run::Running;
    back_sent_ = false;
    return_to_ = 0;
    start_at_ms_ = -1;
    enter(0, now);
}

// Clears all progress that belongs to a single step. Clearing skip_ here makes one `meeting next`
// end one step. What belongs to the whole meeting (back_sent_, return_to_, start_at_ms_) is left
// alone, as a meeting can re-enter WaitCars halfway.
void MeetingProgram::enter(std::size_t index, std::int64_t now) {
    index_ = index;
    entered_ = false;
    skip_ = false;
    since_ = now;
    started_at_ = -1;
    winner_at_ = -1;
    go_sent_ = false;
    green_sent_ = false;
    said_missing_ = -1;
    no_track_ = false;
    wake_at_ = never;
}

void MeetingProgram::next_step(std::int64_t now) {
    if (index_ + 1 < steps_.size())
        enter(index_ + 1, now);
    else
        end_meeting(now);
}

void MeetingProgram::end_meeting(std::int64_t now) {
    // meeting_ is the number of the meeting that just ended: with meetings at 3, meeting 2 is
    // followed by another and meeting 3 is the last. next_step_name() tests the same condition and
    // must agree with it.
    if (settings_.repeat && (settings_.meetings == 0 || meeting_ < settings_.meetings)) {
        begin_meeting(now);
        return;
    }
    run_ = Run::Finished;
    note("meeting: the program has run its last meeting (" + plural(meeting_, "meeting") +
         ") - 'meeting start' runs it again");
}

// True means that the step changed and next_line() may look again at once; false means that lines
// were queued or that the step waits.
bool MeetingProgram::run_step(std::int64_t now, const MeetingView& view) {
    const MeetingStep step = steps_[index_];
    const std::int64_t min_cars = settings_.min_cars;
    switch (step) {
    case MeetingStep::WaitCars: {
        // A wait in mid-meeting skips the schedule: this meeting has already had its start, and
        // wait_for_start() would hold it back for the next one.
        if (return_to_ == 0 && wait_for_start(now, view)) return false;
        if (view.cars >= min_cars || skip_) {
            // The start is used up, also when `meeting next` cut the wait for it short, so that
            // the following meeting looks for a later one.
            if (start_at_ms_ >= 0) last_start_ms_ = start_at_ms_;
            start_at_ms_ = -1;
            // Copied first because return_to_ must be 0 again by the time the step is entered;
            // left set, it would make a later wait jump back here.
            const std::size_t back = return_to_;
            return_to_ = 0;
            if (back != 0)
                enter(back, now);
            else
                next_step(now);
            return true;
        }
        const std::int32_t missing = static_cast<std::int32_t>(min_cars - view.cars);
        // Told when the number changes and not at each look: going from 2 missing to 1 gives one
        // new note.
        if (missing != said_missing_) {
            said_missing_ = missing;
            note("meeting: waiting for " + plural(missing, "more driver"));
        }
        return false;
    }
    case MeetingStep::Track: {
        if (!entered_) {
            if (skip_) {
                next_step(now);
                return true;
            }
            // The owner fills the lists when asked; this look had none.
            if (view.track_lists.empty() && view.cars > 0) return false;
            // Meeting numbers begin at 1 and the rotation at 0, so the first meeting starts its
            // search at the first track.
            const std::string name =
                choose_track(settings_.tracks, static_cast<std::size_t>(meeting_ - 1), view.track_lists);
            if (name.empty()) {
                // no_track_ keeps the note from being repeated at each look and lets next_ask_ns()
                // wait for the cars to change.
                if (!no_track_) note("meeting: no car offers a track to select - waiting");
                no_track_ = true;
                return false;
            }
            no_track_ = false;
            pending_.push_back("track " + name);
            entered_ = true;
            // The loading time counts from the selection; the step may have waited long before
            // that for a car with a usable track.
            since_ = now;
            return false;
        }
        if (skip_ || now - since_ >= settings_.track_wait_ms * ns_per_ms) {
            next_step(now);
            return true;
        }
        return false;
    }
    case MeetingStep::Practice:
    case MeetingStep::Qualify:
    case MeetingStep::Warmup:
    case MeetingStep::Race: {
        const SessionStep& s = *session_step(step);
        if (!entered_) {
            if (skip_) {
                next_step(now);
                return true;
            }
            // Drivers may have left since the last step, so the number is checked again before
            // each session. The step's index is kept before enter(0) overwrites it, and WaitCars
            // comes back to it once enough cars are there.
            if (view.cars < min_cars) {
                return_to_ = index_;
                enter(0, now);
                return true;
            }
            // The laps go ahead of the race command. If they are refused, pause() drops the queued
            // race command with them.
            if (step == MeetingStep::Race) pending_.push_back("set laps " + std::to_string(settings_.race_laps));
            pending_.push_back(s.command);
            // From the next look on, the view must show this session, or the step counts as over.
            // next_line() does not look again while lines are queued, so the owner has been given
            // the command by then and must have run it before asking again.
            entered_ = true;
            since_ = now;
            return false;
        }
        // Ended another way (`meeting next`, or the race ended before it started).
        if (skip_ || view.session != s.session || (!view.session_started && !view.session_open)) {
            next_step(now);
            return true;
        }
        if (!view.session_started) {
            // since_ is when the command was queued. With go_after_ms at 60000, a session still
            // not started a minute later gets one `go`, and go_sent_ prevents a second.
            if (!go_sent_ && now - since_ >= settings_.go_after_ms * ns_per_ms) {
                go_sent_ = true;
                pending_.push_back("go");
            }
            return false;
        }
        // The session's time runs from the first look that saw it started, not from the command,
        // so the cars' time to enter is not taken off it.
        if (started_at_ < 0) started_at_ = now;
        if (step != MeetingStep::Race) {
            // When the time is up the step moves on without closing the session: the next
            // session's command follows, or Results closes what is still open.
            if (now - started_at_ < session_ms(step) * ns_per_ms) return false;
            next_step(now);
            return true;
        }
        // The race ends itself once every car finished (or left); with no
        // car left there is nothing to wait for.
        if (!view.session_open || view.cars == 0) {
            next_step(now);
            return true;
        }
        // Needed when the race does not go green by itself. The flag is needed because the view
        // may not show green yet at the next look.
        if (!view.green && !view.autogreen && !green_sent_) {
            green_sent_ = true;
            pending_.push_back("green");
            return false;
        }
        if (view.finished > 0 && winner_at_ < 0) winner_at_ = now;
        // The slower cars get this long after the winner was seen: with 120000 ms and a winner
        // seen at 300 s, the step ends at 420 s if the race has not ended before.
        if (winner_at_ >= 0 && now - winner_at_ >= settings_.after_winner_ms * ns_per_ms) {
            next_step(now);
            return true;
        }
        return false;
    }
    case MeetingStep::Results: {
        if (!entered_) {
            // A session still open (the race's time after the winner ran out,
            // or a timed session ended the meeting) ends as the operator ends
            // one: the cars go back to the track menu.
            // A race that every car finished has its table in the log already.
            if (view.session_open) {
                pending_.push_back("exit 0");
                pending_.push_back("results");
                back_sent_ = true;
            }
            entered_ = true;
            // The time for showing the results starts here, after any lines that close the race
            // were queued.
            since_ = now;
            return false;
        }
        if (skip_ || now - since_ >= settings_.results_ms * ns_per_ms) {
            // The cars go back to the track menu before the next meeting (or
            // the end) is told.
            if (!back_sent_) {
                pending_.push_back("exit 0");
                // The step stays for one more look so that the line goes out first. since_ and
                // skip_ are unchanged, so the next look comes straight back here and ends the
                // meeting.
                back_sent_ = true;
                return false;
            }
            end_meeting(now);
            return true;
        }
        return false;
    }
    }
    return false;
}

// Picks a start, holds the meeting until then, and after it allows start_wait_ms for the drivers
// to come. False leaves it to run_step() to count the drivers; a skipped wait, an empty schedule
// and a start with enough cars end there too.
bool MeetingProgram::wait_for_start(std::int64_t now, const MeetingView& view) {
    if (settings_.schedule.empty() || skip_) return false;
    // Turns a wall-clock time into a steady one by its distance from now: 5000 ms ahead becomes
    // now + 5,000,000,000 ns. A time already past becomes now.
    auto in = [&](std::int64_t at_ms) { return now + std::max<std::int64_t>(0, at_ms - view.wall_ms) * ns_per_ms; };
    // The second look is for a start given up in the first: it picks the next one and sets its
    // wake-up in the same call.
    for (int look = 0; look < 2; ++look) {
        // A picked start is kept from look to look, so that the drivers' extra time is counted
        // from the same moment throughout.
        if (start_at_ms_ < 0) {
            // Not the start just taken or given up once more.
            const auto next = next_scheduled_start(settings_.schedule, std::max(view.wall_ms, last_start_ms_ + 1000),
                                                   machine_clock());
            // No further start in the schedule: the meeting then begins as soon as the drivers are
            // there.
            if (!next) return false;
            start_at_ms_ = next->at_ms;
            start_entry_ = next->entry;
            said_missing_ = -1;
            if (start_at_ms_ > view.wall_ms)
                note("meeting: next meeting " + settings_.schedule[start_entry_].text + " (in " +
                     clock_text(start_at_ms_ - view.wall_ms) + ")");
        }
        if (view.wall_ms < start_at_ms_) {
            wake_at_ = in(start_at_ms_);
            return true;
        }
        if (view.cars >= settings_.min_cars) return false;
        // A start at 20:00 with start_wait_ms at 600000 is held open until 20:10.
        const std::int64_t give_up = start_at_ms_ + settings_.start_wait_ms;
        if (view.wall_ms < give_up) {
            wake_at_ = in(give_up);
            return false;  // the wait for drivers says what it waits for
        }
        note("meeting: the meeting of " + settings_.schedule[start_entry_].text +
             " did not start: " + plural(settings_.min_cars - view.cars, "more driver") + " needed");
        last_start_ms_ = start_at_ms_;
        start_at_ms_ = -1;
    }
    return true;
}

// Gives one line a call even if the step queued two, so that the owner can report a refusal before
// the second goes out. Steps that are over are passed through in the same call.
std::optional<std::string> MeetingProgram::next_line(std::int64_t now, const MeetingView& view) {
    // Each step either gives lines, waits or moves on; a whole meeting has
    // fewer steps than this.
    for (int look = 0; look < 32 && pending_.empty() && run_ == Run::Running && !paused_; ++look)
        if (!run_step(now, view)) break;
    if (pending_.empty()) return std::nullopt;
    std::string line = std::move(pending_.front());
    pending_.erase(pending_.begin());
    return line;
}

void MeetingProgram::pause(std::int64_t now, std::string reason) {
    paused_ = true;
    paused_at_ = now;
    pause_reason_ = std::move(reason);
    // The rest of the step's lines is dropped, not held for later; they followed from a state that
    // may no longer be true.
    pending_.clear();
}

void MeetingProgram::resume(std::int64_t now) {
    // The step's clock stood still while paused.
    const std::int64_t shift = now - paused_at_;
    // Moving the start times forward keeps the time already used: a step begun at 100 s, paused at
    // 130 s and resumed at 190 s now counts from 160 s, so 30 s are still used up.
    since_ += shift;
    // -1 marks a moment not yet seen. Shifting it could make it positive and so look like a real
    // time.
    if (started_at_ >= 0) started_at_ += shift;
    if (winner_at_ >= 0) winner_at_ += shift;
    paused_ = false;
    pause_reason_.clear();
    // Lets the wait for drivers be told again after the pause.
    said_missing_ = -1;
}

void MeetingProgram::answered(const std::string& line, const CommandReply& reply, std::int64_t now) {
    // Nothing to do for an accepted line: the step noted its progress when it queued it.
    if (reply.ok) return;
    pause(now, "'" + line + "' was refused: " + reply.error);
    note("meeting: paused - " + pause_reason_ + " ('meeting resume' goes on, 'meeting next' skips the step)");
}

void MeetingProgram::operator_ran(const std::string& line, const CommandReply& reply, std::int64_t now) {
    // A refused line changed nothing in the race, so the program keeps running. A pause already in
    // force keeps its first reason.
    if (run_ != Run::Running || paused_ || !reply.ok || !takes_over(line)) return;
    std::istringstream words(line);
    std::string word;
    words >> word;
    pause(now, "the operator's '" + word + "' took over");
    note("meeting: paused - " + pause_reason_ + " ('meeting resume' goes on)");
}

CommandReply MeetingProgram::control(const std::string& args, std::int64_t now, const MeetingView& view) {
    std::istringstream words(args);
    std::string word;
    words >> word;
    CommandReply reply;
    // Both helpers fill the one reply and return a copy of it, so each branch can end in a single
    // return. The word must have been read before they are called, as the error names it.
    auto refuse = [&](std::string reason) {
        reply.ok = false;
        reply.error = "meeting " + word + ": " + std::move(reason);
        return reply;
    };
    auto say = [&](std::string line) {
        reply.lines.push_back(std::move(line));
        return reply;
    };
    const bool running = run_ == Run::Running;
    if (word.empty()) {
        const MeetingStatus s = status(now, view);
        std::string head = "meeting program: " + s.state;
        if (s.meeting > 0) head += ", meeting " + std::to_string(s.meeting);
        if (!s.now.empty()) head += ": " + s.now;
        reply.lines.push_back(head);
        if (!s.pause_reason.empty()) reply.lines.push_back("  paused: " + s.pause_reason);
        if (!s.next.empty())
            reply.lines.push_back("  next: " + s.next + (s.next_in_ms >= 0 ? " in " + clock_text(s.next_in_ms) : ""));
        reply.lines.push_back("  program: " + program_text());
        return reply;
    }
    if (word == "pause") {
        if (!running) return refuse("the program is not running");
        if (paused_) return refuse("already paused");
        pause(now, "by the operator");
        return say("meeting paused - 'meeting resume' goes on");
    }
    if (word == "resume") {
        if (!running) return refuse("the program is not running ('meeting start' starts it)");
        if (!paused_) return refuse("the program is not paused");
        resume(now);
        return say("meeting resumed");
    }
    if (word == "next") {
        if (!running) return refuse("the program is not running");
        // Sets a mark that run_step() acts on at its next look. resume() leaves the mark alone, so
        // a skip asked for during a pause takes effect afterwards.
        skip_ = true;
        return say(std::string("meeting: ") + meeting_step_name(steps_[index_]) + " ends now" +
                   (paused_ ? " (once resumed)" : ""));
    }
    if (word == "stop") {
        if (!running) return refuse("the program is not running");
        // No line is queued to end the session, so the cars stay where they are. The step's
        // progress is left as it is too, since begin_meeting() resets it.
        run_ = Run::Stopped;
        paused_ = false;
        pause_reason_.clear();
        pending_.clear();
        return say("meeting stopped - the race stays as it is; 'meeting start' begins a new meeting");
    }
    if (word == "start") {
        if (running) return refuse("the program is already running ('meeting stop' first)");
        paused_ = false;
        pause_reason_.clear();
        pending_.clear();
        begin_meeting(now);
        return say("meeting " + std::to_string(meeting_) + " started");
    }
    if (word == "show") {
        // Shows the settings as last changed, even if the meeting under way still runs on the
        // older ones.
        const MeetingSettings& shown = next_settings_ ? *next_settings_ : settings_;
        for (const MeetingSettingInfo& info : meeting_setting_table()) {
            // A longer row is cut at 255 characters by snprintf().
            char line[256];
            std::snprintf(line, sizeof line, "  %-13s %-16s %s", info.name, meeting_setting_text(shown, info).c_str(),
                          info.help);
            reply.lines.emplace_back(line);
        }
        if (next_settings_) reply.lines.emplace_back("  (changed: from the next meeting)");
        return reply;
    }
    if (word == "set") {
        std::string name;
        words >> name;
        std::string value;
        // Takes the rest of the line, so a value can hold several words. The blank after the name
        // comes along: "set NAME a b" gives " a b".
        std::getline(words, value);
        CommandReply changed = change_setting(name, value);
        if (!changed.ok) changed.error = "meeting set: " + changed.error;
        return changed;
    }
    return refuse("unknown - meeting [pause|resume|next|stop|start] (also: meeting show, meeting set <name> <value>)");
}

CommandReply MeetingProgram::change_setting(const std::string& name, const std::string& value) {
    CommandReply reply;
    const MeetingSettingInfo* info = find_meeting_setting(name);
    if (info == nullptr) {
        reply.ok = false;
        reply.error = name.empty() ? "meeting set <name> <value> - 'meeting show' lists them"
                                   : "'" + name + "' is no setting of the program - 'meeting show' lists them";
        return reply;
    }
    // Works on a copy, so a refused value leaves the program untouched. It starts from changes
    // already waiting, so that a second `meeting set` in the same meeting adds to the first.
    MeetingSettings changed = next_settings_ ? *next_settings_ : settings_;
    std::optional<std::string> problem = set_meeting_setting(changed, *info, value);
    // A value can be good by itself and still not fit the other settings, so the whole set is
    // checked after the change.
    if (!problem) problem = meeting_settings_problem(changed);
    if (problem) {
        reply.ok = false;
        reply.error = std::string(info->name) + ": " + *problem;
        return reply;
    }
    // Written before the settings are moved away below.
    std::string said = std::string("meeting ") + info->name + " " + meeting_setting_text(changed, *info);
    // Between meetings (or before the first step of one) the program takes
    // it now; a meeting under way keeps its program to its end.
    const bool between = run_ != Run::Running || (index_ == 0 && return_to_ == 0 && pending_.empty());
    if (between) {
        settings_ = std::move(changed);
        next_settings_.reset();
        // The list may get shorter here. index_ is either 0 or out of use until begin_meeting()
        // sets it.
        build_steps();
        start_at_ms_ = -1;  // the schedule may be another
        said_missing_ = -1;
        // Makes next_ask_ns() report a look as due at once, so that a start is picked from the new
        // schedule without waiting for the old wake-up.
        wake_at_ = 0;
    } else {
        next_settings_ = std::move(changed);
        said += " (from the next meeting)";
    }
    reply.lines.push_back(std::move(said));
    return reply;
}

// With a schedule the line opens with its entries, as in "at Fri 20:00, 2 cars or more, practice
// 2:00". It describes settings_, so changes waiting for the next meeting do not show.
std::string MeetingProgram::program_text() const {
    std::string text;
    for (const ScheduleEntry& entry : settings_.schedule) {
        text += text.empty() ? "at " : ", ";
        text += entry.text;
    }
    if (!text.empty()) text += ", ";
    text += plural(settings_.min_cars, "car") + " or more";
    if (!settings_.tracks.empty()) {
        text += ", tracks";
        for (const std::string& t : settings_.tracks) text += " " + t;
    }
    // Going through steps_ leaves out the sessions that are switched off; waiting, track and
    // results have no session time and print nothing here.
    for (MeetingStep step : steps_) {
        if (step == MeetingStep::Race)
            text += ", race " + plural(settings_.race_laps, "lap");
        else if (session_ms(step) > 0)
            text += std::string(", ") + meeting_step_name(step) + " " + clock_text(session_ms(step));
    }
    text += ", results " + clock_text(settings_.results_ms);
    if (!settings_.repeat)
        text += ", once";
    else if (settings_.meetings > 0)
        text += ", " + plural(settings_.meetings, "meeting");
    else
        text += ", repeated";
    return text;
}

// 0 means ask at once. A deadline that is later than the one run_step() tests would leave the step
// standing past its time.
std::int64_t MeetingProgram::next_ask_ns() const {
    if (run_ != Run::Running || paused_) return never;
    if (!pending_.empty() || skip_) return 0;
    const MeetingStep step = steps_[index_];
    auto at = [](std::int64_t from, std::int64_t ms) { return from + ms * ns_per_ms; };
    switch (step) {
    case MeetingStep::WaitCars: return wake_at_;  // else a call wakes the loop
    case MeetingStep::Track:
        if (!entered_) return no_track_ ? never : 0;  // a car that comes or lists wakes the loop
        return at(since_, settings_.track_wait_ms);
    case MeetingStep::Practice:
    case MeetingStep::Qualify:
    case MeetingStep::Warmup:
    case MeetingStep::Race:
        if (!entered_) return 0;
        // Once `go` was sent there is no further deadline: the step waits for the race to report
        // the start.
        if (started_at_ < 0) return go_sent_ ? never : at(since_, settings_.go_after_ms);
        if (step != MeetingStep::Race) return at(started_at_, session_ms(step));
        return winner_at_ >= 0 ? at(winner_at_, settings_.after_winner_ms) : never;
    case MeetingStep::Results: return entered_ ? at(since_, settings_.results_ms) : 0;
    }
    return never;
}

bool MeetingProgram::wants_track_lists() const {
    if (run_ != Run::Running || paused_) return false;
    return steps_[index_] == MeetingStep::Track && !entered_;
}

std::vector<std::string> MeetingProgram::take_notes() {
    std::vector<std::string> taken;
    // The swap empties the member while handing the notes over, so none is given twice.
    taken.swap(notes_);
    return taken;
}

std::string MeetingProgram::next_step_name() const {
    // In a mid-meeting wait the step that follows is the interrupted one, not the one after
    // WaitCars in the list.
    if (steps_[index_] == MeetingStep::WaitCars && return_to_ != 0) return meeting_step_name(steps_[return_to_]);
    if (index_ + 1 < steps_.size()) return meeting_step_name(steps_[index_ + 1]);
    if (settings_.repeat && (settings_.meetings == 0 || meeting_ < settings_.meetings))
        return "meeting " + std::to_string(meeting_ + 1);
    return {};
}

MeetingStatus MeetingProgram::status(std::int64_t now, const MeetingView& view) const {
    MeetingStatus s;
    s.meeting = meeting_;
    if (run_ == Run::Stopped) {
        s.state = "stopped";
        return s;
    }
    if (run_ == Run::Finished) {
        s.state = "finished";
        return s;
    }
    // A start already picked is the one to show; otherwise it is looked up with the same lower
    // bound as in wait_for_start(), but not stored, as asking for the status must not change the
    // program.
    if (start_at_ms_ >= 0) {
        s.next_start_ms = start_at_ms_;
        s.next_start = settings_.schedule[start_entry_].text;
    } else if (const auto next = next_scheduled_start(settings_.schedule, std::max(view.wall_ms, last_start_ms_ + 1000),
                                                      machine_clock())) {
        s.next_start_ms = next->at_ms;
        s.next_start = settings_.schedule[next->entry].text;
    }
    s.state = paused_ ? "paused" : "running";
    s.pause_reason = pause_reason_;
    const MeetingStep step = steps_[index_];
    s.step = meeting_step_name(step);
    s.next = next_step_name();
    // While paused the clock stands still where the pause began.
    const std::int64_t at = paused_ ? paused_at_ : now;
    auto until = [&](std::int64_t from, std::int64_t ms) { return remaining_ms(from + ms * ns_per_ms, at); };
    switch (step) {
    case MeetingStep::WaitCars:
        s.drivers_missing = std::max<std::int32_t>(0, settings_.min_cars - view.cars);
        s.now = "waiting for " + plural(s.drivers_missing, "more driver");
        if (start_at_ms_ >= 0 && return_to_ == 0) {
            if (view.wall_ms < start_at_ms_) {
                // Before the scheduled time the program waits for the clock, so no drivers are
                // reported missing. The coming meeting already has its number, because
                // begin_meeting() counted it before this wait.
                s.drivers_missing = 0;
                s.now = "next meeting " + settings_.schedule[start_entry_].text;
                s.next = "meeting " + std::to_string(meeting_);
                s.next_in_ms = start_at_ms_ - view.wall_ms;
            } else {
                s.now += " (until " + clock_text(start_at_ms_ + settings_.start_wait_ms - view.wall_ms) + ")";
            }
        }
        break;
    case MeetingStep::Track:
        s.now = entered_ ? "track selected, the cars load it" : "selecting a track";
        if (entered_) s.next_in_ms = until(since_, settings_.track_wait_ms);
        break;
    case MeetingStep::Practice:
    case MeetingStep::Qualify:
    case MeetingStep::Warmup:
    case MeetingStep::Race:
        s.now = s.step;
        if (!entered_) {
            s.now = "starting " + s.step;
        } else if (started_at_ < 0) {
            s.now += ", the cars enter";
        } else if (step != MeetingStep::Race) {
            s.next_in_ms = until(started_at_, session_ms(step));
            s.now += ", " + clock_text(s.next_in_ms) + " left";
        } else {
            s.now += ", " + plural(settings_.race_laps, "lap");
            if (winner_at_ >= 0) {
                s.next_in_ms = until(winner_at_, settings_.after_winner_ms);
                s.now += ", the winner is in";
            }
        }
        break;
    case MeetingStep::Results:
        s.now = "results";
        if (entered_) s.next_in_ms = until(since_, settings_.results_ms);
        break;
    }
    // With the clock standing still there is no telling when the next step comes. The time left in
    // s.now stays, frozen at the moment of the pause.
    if (paused_) s.next_in_ms = -1;
    return s;
}
