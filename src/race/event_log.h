// The log as a subscriber of a race's events: every line the race has for its
// operator is formatted here from the event it publishes. Lines a client can
// provoke at will go through a repeat limiter per car (CarTick closes its
// windows, the car's departure summarises what is left); the events
// themselves are never limited. The log takes the traces up to its verbosity.
#pragma once

#include <cstdint>
#include <map>
#include <span>
#include <string>

#include "platform/log.h"
#include "race/events.h"
#include "race/repeat_limiter.h"
#include "race/results.h"

class EventLog {
public:
    explicit EventLog(Logger& log) : log_(log) {}
    EventLog(const EventLog&) = delete;
    EventLog& operator=(const EventLog&) = delete;

    // Subscribes to a race's events, before every other subscriber. The log
    // must outlive the race's publishing.
    void attach(EventBus& events);

    void operator()(const Event& e);

private:
    void write(std::int64_t tick, const event::CarConnected& d);
    void write(std::int64_t tick, const event::CarIdentified& d);
    void write(std::int64_t tick, const event::HelloNotSlave& d);
    void write(std::int64_t tick, const event::TrackListReceived& d);
    void write(std::int64_t tick, const event::CarLeft& d);
    void write(std::int64_t tick, const event::TrackSelected& d);
    void write(std::int64_t tick, const event::TrackNotListed& d);
    void write(std::int64_t tick, const event::CarBanned& d);
    void write(std::int64_t tick, const event::SessionInitialised& d);
    void write(std::int64_t tick, const event::SessionClosed& d);
    void write(std::int64_t tick, const event::CarEntered& d);
    void write(std::int64_t tick, const event::SessionStarted& d);
    void write(std::int64_t tick, const event::SessionGreen& d);
    void write(std::int64_t tick, const event::FlagShown& d);
    void write(std::int64_t tick, const event::LapCompleted& d);
    void write(std::int64_t tick, const event::LapTakenBack& d);
    void write(std::int64_t tick, const event::CarFinished& d);
    void write(std::int64_t tick, const event::Standings& d);
    void write(std::int64_t tick, const event::Pit& d);
    void write(std::int64_t tick, const event::CarCommand& d);
    void write(std::int64_t tick, const event::CarExit& d);
    void write(std::int64_t tick, const event::UnhandledMessage& d);
    void write(std::int64_t tick, const event::HostClaim& d);
    void write(std::int64_t tick, const event::HostPositionPacket& d);
    void write(std::int64_t tick, const event::PositionIgnored& d);
    void write(std::int64_t tick, const event::CarTimedOut& d);
    void write(std::int64_t tick, const event::MessageTooLong& d);
    void write(std::int64_t tick, const event::MessageReceived& d);
    void write(std::int64_t tick, const event::MessageSent& d);
    void write(std::int64_t tick, const event::CarReady& d);
    void write(std::int64_t tick, const event::PositionTaken& d);
    void write(std::int64_t tick, const event::CarTick& d);
    void write(std::int64_t tick, const event::ProgramStep& d);
    void write(std::int64_t tick, const event::ProgramNote& d);
    void write(std::int64_t tick, const event::ProgramControl& d);
    void write(std::int64_t tick, const event::PenaltyApplied& d);
    void write(std::int64_t tick, const event::PenaltyCleared& d);
    void write(std::int64_t tick, const event::TelnetModeMismatch& d);

    // A message's line (level 2) and its hex dump (level 3), either way.
    void trace_message(const char* arrow, std::int32_t car, std::uint32_t id, std::span<const std::uint8_t> payload);

    Logger& log_;
    std::string dump_;                               // the hex dump of the last message traced, its room reused
    std::map<std::int32_t, RepeatLimiter> repeats_;  // by car number, until the car leaves
};
