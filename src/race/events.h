// What happens in a race, as data. The race (and the host around it) publish
// typed events; subscribers (the log, the event file, later results and the
// web page) receive each one at once, in order, on the loop's thread. A
// subscriber only copies or formats what it is given and returns: it never
// waits, so it cannot hold the loop up.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <variant>
#include <vector>

#include "race/timing.h"

namespace event {

// Why a car left. Refused: a caller turned away for want of a free number
// (it never had a car).
enum class LeaveReason : std::uint8_t { Closed, TimedOut, Kicked, OutputBacklog, QueueBacklog, Refused };
const char* leave_reason_name(LeaveReason reason);

struct CarConnected {
    std::int32_t car;
    std::string peer;
};
struct CarIdentified {
    std::int32_t car;
    std::string name;
    std::string nick;
};
struct TrackListReceived {
    std::int32_t car;
    std::int32_t tracks;
};
struct CarLeft {
    std::int32_t car;  // 0 when refused
    LeaveReason reason;
    std::string peer;
};
struct TrackSelected {
    std::string track;
};
struct SessionInitialised {
    std::int32_t session;
    std::int32_t laps;               // the race distance setting at the time
    std::vector<std::int32_t> cars;  // the cars taken into the session
};
// The session ended (the next one initialised, the cars sent back to a menu,
// every car of a race finished, the host stopping), with its final
// classification.
struct SessionClosed {
    std::int32_t session;
    std::int32_t number;  // 1-based, in the order the sessions were initialised this run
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
struct CarFinished {
    std::int32_t car;
    std::int32_t position;
};
struct StandingsRow {
    std::int32_t car;
    std::int32_t laps;
    std::uint32_t dlong;
    std::int32_t best_lap_ms;  // 0: none yet
    std::int32_t line_time_ms;  // -1: none yet
    bool finished;
};
// The order of the cars with a position, at most once a tick while a session runs.
struct Standings {
    std::int32_t session;
    std::uint32_t track_length;
    std::vector<StandingsRow> rows;
};

}  // namespace event

using EventData = std::variant<event::CarConnected, event::CarIdentified, event::TrackListReceived, event::CarLeft,
                               event::TrackSelected, event::SessionInitialised, event::SessionClosed,
                               event::CarEntered,
                               event::SessionStarted, event::SessionGreen, event::FlagShown, event::LapCompleted,
                               event::CarFinished, event::Standings>;

struct Event {
    std::int64_t tick = 0;
    std::int64_t wall_ms = 0;  // milliseconds since 1970, as handed in by the loop
    EventData data;
};

class EventBus {
public:
    using Subscriber = std::function<void(const Event&)>;
    void subscribe(Subscriber subscriber) { subscribers_.push_back(std::move(subscriber)); }
    void publish(const Event& e) const {
        for (const auto& s : subscribers_) s(e);
    }
    bool empty() const { return subscribers_.empty(); }

private:
    std::vector<Subscriber> subscribers_;
};
