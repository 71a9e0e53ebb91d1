// What happens in a race, as data: the race's only output. The race (and the
// host around it) publish typed events; subscribers (the log, the event file,
// the results, the web page) receive each one at once, in order, on the
// loop's thread. A subscriber only copies or formats what it is given and
// returns: it never waits, so it cannot hold the loop up.
//
// Two kinds are only for subscribers that ask for them: the per-packet traces
// (each names its trace level, numbered as the log's verbosity levels), and
// CarTick, every car every tick. The race publishes these only when
// EventBus::wants says someone takes them, so nobody pays for them otherwise.
// PositionTaken, a trace, is also given to subscribers that ask for every
// position (the replay) whatever their trace level.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <type_traits>
#include <variant>
#include <vector>

#include "link/link_health.h"
#include "race/timing.h"

namespace event {

// Why a car left. Refused: a caller turned away for want of a free number
// (it never had a car). Banned: turned away at its HELLO by the ban list, or
// dropped when the operator banned it.
enum class LeaveReason : std::uint8_t { Closed, TimedOut, Kicked, OutputBacklog, QueueBacklog, Refused, Banned };
const char* leave_reason_name(LeaveReason reason);

struct CarConnected {
    std::int32_t car;
    std::string peer;
};
// The answer to every HELLO.
struct CarIdentified {
    std::int32_t car;
    std::string name;
    std::string nick;
    std::string peer;
};
// A caller the ban list turns away at its HELLO (by its driver's name or its
// address), or a connected car the operator's ban drops; its car_left follows.
struct CarBanned {
    std::int32_t car;
    std::string name;  // the driver's name as the game sent it
    std::string peer;
    bool by_address;
    std::string reason;  // the ban's, may be empty
};
// A HELLO from a game set to answer calls (it still gets its answer).
struct HelloNotSlave {
    std::int32_t car;
    std::string peer;
};
struct TrackListReceived {
    std::int32_t car;
    std::int32_t tracks;
};
struct CarLeft {
    std::int32_t car;  // 0 when refused
    LeaveReason reason;
    std::string peer;
    std::optional<LinkFigures> link;  // the car's link as it went; none when refused
};
struct TrackSelected {
    std::string track;
};
struct SessionInitialised {
    std::int32_t session;
    std::int32_t laps;               // the race distance setting at the time
    std::vector<std::int32_t> cars;  // the cars taken into the session
    // What its timing began with: the session's number in this run (1-based),
    // its track, the track length known then (0: none yet) and each car's
    // names, in the order of `cars`.
    std::int32_t number = 0;
    std::string track = {};
    std::uint32_t track_length = 0;
    std::vector<SessionTiming::Entrant> entrants = {};
};
// The session ended (the next one initialised, the cars sent back to a menu,
// every car of a race finished, the host stopping), with its final
// classification.
struct SessionClosed {
    std::int32_t session;
    std::int32_t number;  // 1-based, in the order the sessions were initialised this run
    std::shared_ptr<const SessionResult> result;
};
// A steward's decision after a session (the operator's `penalty`): a penalty
// given to a car, or its penalties cleared, with the session's classification
// as it now stands. Session `number` may be one no longer kept in memory (its
// classification then came from its results file).
struct PenaltyApplied {
    std::int32_t number;
    Penalty penalty;
    std::int32_t position_before;  // the car's place before and after
    std::int32_t position_after;
    std::shared_ptr<const SessionResult> result;
};
struct PenaltyCleared {
    std::int32_t number;
    std::int32_t car;
    std::string name;
    std::vector<Penalty> cleared;  // the penalties it had
    std::int32_t position_before;
    std::int32_t position_after;
    std::shared_ptr<const SessionResult> result;
};
struct CarEntered {
    std::int32_t car;
    std::int32_t session;
};
struct SessionStarted {
    std::int32_t session;
};
// The green flag; car is the one whose pace lap ended it, 0 when the operator
// or a non-race session gave it.
struct SessionGreen {
    std::int32_t session;
    std::int32_t car;
    // Race: the cars in the second half of the lap at the green, which first
    // cross the line to lap 0 (as the timing was told).
    std::vector<std::int32_t> behind_line = {};
};
// A flag sent: to every car in the session (car 0), or to one car at the line.
struct FlagShown {
    std::int32_t code;
    std::int32_t car;
};
// A crossing of the line forwards. lap: the game's count after it (0: a race
// car reaching the line after the green); the lap's time as the results have
// it, -1 when untimed or not a lap of the session.
struct LapCompleted {
    std::int32_t car;
    std::int32_t lap;
    std::int64_t lap_ticks;
    std::int64_t lap_ms = -1;
};
// A car backed over the line: its last lap is taken back, to be driven again;
// lap: its count after.
struct LapTakenBack {
    std::int32_t car;
    std::int32_t lap;
};
// Commands a car sends besides entering the session.
struct Pit {
    std::int32_t car;
    bool start;  // false: the stop ended
};
struct CarCommand {
    std::int32_t car;
    std::int32_t code;
    std::int32_t param;
};
struct CarExit {
    std::int32_t car;
    std::int32_t code;  // -1: the message carried none
};
struct UnhandledMessage {
    std::int32_t car;
    std::uint32_t id;
    std::uint32_t length;
};
// A NULL packet claiming to come from a host: the game is set to answer calls.
struct HostClaim {
    std::int32_t car;
    std::string peer;
};
// A host's position packet from a client: both sides think they are hosts.
struct HostPositionPacket {
    std::int32_t car;
    std::string peer;
};
enum class PositionFault : std::uint8_t { BeyondAnyTrack, OutOfReach };
const char* position_fault_name(PositionFault fault);
// A position no car could report, ignored; published once per car.
struct PositionIgnored {
    std::int32_t car;
    PositionFault reason;
    std::uint32_t dlong;
    std::uint32_t last_dlong;  // out of reach: where the car was
    std::int64_t ticks;        // out of reach: the ticks since
};
// A car's bytes show a telnet mode unlike the host's; published once per car.
struct TelnetModeMismatch {
    std::int32_t car;
    TelnetMismatch kind;
    std::string advice;  // telnet_mismatch_advice
};
// The car sent nothing for too long; its car_left follows.
struct CarTimedOut {
    std::int32_t car;
};
// A message the host could not send: no block transfer carries it.
struct MessageTooLong {
    std::int32_t car;
    std::uint32_t id;
    std::uint64_t length;
};
// The selected track is missing from a car's list: it is pointed at its first.
struct TrackNotListed {
    std::int32_t car;
    std::string track;
};
struct CarFinished {
    std::int32_t car;
    std::int32_t position;
};
struct StandingsRow {
    std::int32_t car;
    std::int32_t laps;
    std::uint32_t dlong;
    std::int32_t best_lap_ms;   // 0: none yet
    std::int32_t line_time_ms;  // -1: none yet
    bool finished;
};
// The order of the cars with a position, at most once a tick while a session runs.
struct Standings {
    std::int32_t session;
    std::uint32_t track_length;
    std::vector<StandingsRow> rows;
};

// A program of console lines that runs the meeting by itself (the meeting
// program, named by `caller`): a line it ran, with the reply's verdict; what
// it said (waiting for drivers, paused and why, its last meeting run); and the
// operator's `meeting ...` command that steers it. Its owner publishes them on
// the race's bus, so the log, the event file and the live page each take them
// as they take the race's own.
struct ProgramStep {
    std::string caller;
    std::string line;
    bool ok;
    std::string error;  // the refusal, when not ok
};
struct ProgramNote {
    std::string caller;
    std::string note;
};
struct ProgramControl {
    std::string command;  // "meeting pause"
    bool ok;
    std::string error;
};

// Per-packet traces, published only to subscribers that ask for their level.
// The payload is a view of the message, valid while the event is handed out:
// a subscriber that keeps the event copies what it needs.
struct MessageReceived {
    static constexpr int trace_level = 2;
    std::int32_t car;
    std::uint32_t id;
    std::span<const std::uint8_t> payload;
};
struct MessageSent {
    static constexpr int trace_level = 2;
    std::int32_t car;
    std::uint32_t id;
    std::span<const std::uint8_t> payload;
};
// The car is in the track menu, waiting for the grid.
struct CarReady {
    static constexpr int trace_level = 2;
    std::int32_t car;
};
struct PositionTaken {
    static constexpr int trace_level = 4;
    std::int32_t car;
    std::uint32_t dlong;
    std::int32_t dlat;
    std::uint32_t orient;
    std::uint8_t flags;
    std::uint32_t dmg;
};
// A tick passed for a live car, for subscribers that act on time (the log
// closes its repeat windows); only to subscribers that ask for ticks.
struct CarTick {
    std::int32_t car;
};

template <class T>
concept Trace = requires {
    T::trace_level;
};

}  // namespace event

using EventData =
    std::variant<event::CarConnected, event::CarIdentified, event::TrackListReceived, event::CarLeft,
                 event::TrackSelected, event::SessionInitialised, event::SessionClosed, event::CarEntered,
                 event::SessionStarted, event::SessionGreen, event::FlagShown, event::LapCompleted, event::LapTakenBack,
                 event::CarFinished, event::Standings, event::HelloNotSlave, event::Pit, event::CarCommand,
                 event::CarExit, event::UnhandledMessage, event::HostClaim, event::HostPositionPacket,
                 event::PositionIgnored, event::CarTimedOut, event::MessageTooLong, event::TrackNotListed,
                 event::CarBanned, event::MessageReceived, event::MessageSent, event::CarReady, event::PositionTaken,
                 event::CarTick, event::ProgramStep, event::ProgramNote, event::ProgramControl, event::PenaltyApplied,
                 event::PenaltyCleared, event::TelnetModeMismatch>;

struct Event {
    std::int64_t tick = 0;
    std::int64_t wall_ms = 0;  // milliseconds since 1970, as handed in by the loop
    EventData data;
};

// What a subscriber takes besides the ordinary events. The trace level is
// asked again at every publish decision, so it can follow a setting that
// changes while the race runs (the log's verbosity).
struct EventInterest {
    std::function<int()> trace_level;  // unset: no traces
    bool ticks = false;                // CarTick
    bool positions = false;            // PositionTaken, whatever the trace level
};

class EventBus {
public:
    using Subscriber = std::function<void(const Event&)>;
    using Interest = EventInterest;

    void subscribe(Subscriber subscriber, Interest interest = {}) {
        ticks_wanted_ = ticks_wanted_ || interest.ticks;
        positions_wanted_ = positions_wanted_ || interest.positions;
        subscribers_.push_back({std::move(subscriber), std::move(interest)});
    }
    // Before every subscriber so far. The log goes first: its line for an
    // event comes before whatever others print in answer to it (the results'
    // table after the last finisher).
    void subscribe_first(Subscriber subscriber, Interest interest = {}) {
        ticks_wanted_ = ticks_wanted_ || interest.ticks;
        positions_wanted_ = positions_wanted_ || interest.positions;
        subscribers_.insert(subscribers_.begin(), {std::move(subscriber), std::move(interest)});
    }

    // Whether anyone takes events of type T: always for ordinary events. The
    // race asks before it builds a trace or a tick.
    template <class T>
    bool wants() const {
        if constexpr (std::is_same_v<T, event::CarTick>) {
            return ticks_wanted_;
        } else if constexpr (std::is_same_v<T, event::PositionTaken>) {
            if (positions_wanted_) return true;
            for (const Entry& s : subscribers_)
                if (takes_trace(s, T::trace_level)) return true;
            return false;
        } else if constexpr (event::Trace<T>) {
            for (const Entry& s : subscribers_)
                if (takes_trace(s, T::trace_level)) return true;
            return false;
        } else {
            return true;
        }
    }

    void publish(const Event& e) const;
    bool empty() const { return subscribers_.empty(); }

private:
    struct Entry {
        Subscriber subscriber;
        Interest interest;
    };
    static bool takes_trace(const Entry& s, int level) {
        return s.interest.trace_level && s.interest.trace_level() >= level;
    }

    std::vector<Entry> subscribers_;
    bool ticks_wanted_ = false;
    bool positions_wanted_ = false;
};
