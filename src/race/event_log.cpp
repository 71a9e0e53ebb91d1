/*
 * Turns race events into log lines. attach puts the log on the event bus, operator() picks the
 * write overload that fits the data an event carries, and that overload chooses the wording and
 * the verbosity level. Many lines that a car's own traffic can provoke again and again go through
 * repeats_, which holds one entry per car number, made on first use; CarTick flushes that entry
 * and CarLeft flushes and removes it. Other lines go straight to log_, and a few events have an
 * empty overload because they log nothing.
 */
#include "race/event_log.h"

#include "protocol/messages.h"
#include "race/ban_list.h"
#include "race/results.h"

namespace {

// The line before "[car N] disconnected" when the host, not the car, ended it.
const char* drop_line(event::LeaveReason reason) {
    // There is no default case, so a compiler that checks enum switches can point out a reason
    // added later without a line here.
    switch (reason) {
    case event::LeaveReason::Kicked: return "kicked by the operator";
    case event::LeaveReason::Banned: return "on the ban list";
    case event::LeaveReason::OutputBacklog: return "output backlog over the limit (the client stopped reading)";
    case event::LeaveReason::QueueBacklog: return "messages waiting to be sent over the limit";
    case event::LeaveReason::Closed:
    case event::LeaveReason::TimedOut:  // its own line came when it happened
    // Refused does not get this far, since the CarLeft overload returns before it asks for a drop
    // line. These three reasons leave the switch and give nullptr, which the caller takes as "no
    // extra line".
    case event::LeaveReason::Refused: break;
    }
    return nullptr;
}

}  // namespace

// Unlike drop_line, this has a name for each reason. The names are string literals, so the pointer
// stays valid and must not be freed.
const char* event::leave_reason_name(LeaveReason reason) {
    switch (reason) {
    case LeaveReason::Closed: return "closed";
    case LeaveReason::TimedOut: return "timed out";
    case LeaveReason::Kicked: return "kicked";
    case LeaveReason::OutputBacklog: return "output backlog";
    case LeaveReason::QueueBacklog: return "queue backlog";
    case LeaveReason::Refused: return "refused";
    case LeaveReason::Banned: return "banned";
    }
    // Reached only by a value that is none of the cases above, such as a number cast to the enum.
    return "?";
}

void EventLog::attach(EventBus& events) {
    // Both lambdas hold this, so the log must stay at its address for as long as the bus may call
    // them. The verbosity is handed over as a function, so a level changed after attach is seen at
    // the next call.
    events.subscribe_first([this](const Event& e) { (*this)(e); }, {[this] { return log_.verbosity; }, true});
}

void EventLog::operator()(const Event& e) {
    // The overload is chosen at compile time for each type the event can carry, so a new event
    // type needs its own write, even an empty one, before this builds.
    std::visit([&](const auto& d) { write(e.tick, d); }, e.data);
}

void EventLog::write(std::int64_t, const event::CarConnected& d) {
    log_.print(0, "connection from %s -> car %d", d.peer.c_str(), d.car);
}

void EventLog::write(std::int64_t tick, const event::CarIdentified& d) {
    // Name and nick come from the client's game, hence printable_text. Its temporary strings last
    // until the end of the whole call, so the c_str pointers are good while the line is formatted.
    repeats_[d.car].print(log_, ClientLine::Identified, tick, 0, "[car %d] %s ('%s') connected from %s", d.car,
                          printable_text(d.name).c_str(), printable_text(d.nick).c_str(), d.peer.c_str());
}

void EventLog::write(std::int64_t tick, const event::HelloNotSlave& d) {
    repeats_[d.car].print(log_, ClientLine::NotSlave, tick, 0,
                          "[%s] remote did not identify as SLAVE - set the game to DIAL", d.peer.c_str());
}

void EventLog::write(std::int64_t tick, const event::TrackListReceived& d) {
    repeats_[d.car].print(log_, ClientLine::TrackList, tick, 1, "[car %d] %d tracks", d.car, d.tracks);
}

void EventLog::write(std::int64_t tick, const event::CarLeft& d) {
    // A refused caller got no car number, so this must come before anything that looks up or names
    // the car.
    if (d.reason == event::LeaveReason::Refused) {
        log_.print(0, "rejected connection: no free car number");
        return;
    }
    // What the car provoked in its last window is summarised before it goes.
    if (const auto it = repeats_.find(d.car); it != repeats_.end()) {
        // Flush first, then erase: the entry holds what is still to be summarised. Erasing it also
        // gives the next car with this number a fresh start.
        it->second.flush(log_, tick, true);
        repeats_.erase(it);
    }
    // A kicked car 7 gives "[car 7] dropped: kicked by the operator" and then "[car 7]
    // disconnected"; one that closed the link itself gives only the second.
    if (const char* why = drop_line(d.reason)) log_.print(0, "[car %d] dropped: %s", d.car, why);
    log_.print(0, "[car %d] disconnected", d.car);
    if (d.link) log_.print(0, "[car %d] link: %s", d.car, link_summary_line(*d.link).c_str());
}

void EventLog::write(std::int64_t, const event::TelnetModeMismatch& d) {
    log_.print(0, "warning: %s", d.advice.c_str());
}

void EventLog::write(std::int64_t, const event::CarBanned& d) {
    // The leading space and the brackets belong to the reason, so an empty one leaves nothing
    // behind after "refused".
    const std::string reason = d.reason.empty() ? std::string() : " (" + printable_text(d.reason) + ")";
    log_.print(0, "[car %d] banned %s '%s' from %s refused%s", d.car, d.by_address ? "address" : "driver",
               d.by_address ? peer_address(d.peer).c_str() : printable_text(d.name).c_str(), d.peer.c_str(),
               reason.c_str());
}

void EventLog::write(std::int64_t, const event::TrackSelected& d) {
    log_.print(0, "track %s selected", d.track.c_str());
}

void EventLog::write(std::int64_t, const event::TrackNotListed& d) {
    log_.print(0, "warning: car %d does not list track '%s'", d.car, d.track.c_str());
}

void EventLog::write(std::int64_t, const event::SessionInitialised& d) {
    log_.print(0, "session %d initialised (0 practice, 2 qualifying, 4 warmup, 6 race); waiting for drivers",
               d.session);
    if (d.session == Race)
        log_.print(0, "race distance %d laps (change with 'set laps N' - it must match the laps the game shows)",
                   d.laps);
}

void EventLog::write(std::int64_t, const event::SessionClosed& d) {
    // A race's classification is shown once when it ends, after its finishing lines.
    if (d.session != Race || !d.result) return;
    for (const std::string& line : results_table(*d.result)) log_.line(0, line);
}

void EventLog::write(std::int64_t tick, const event::CarEntered& d) {
    repeats_[d.car].print(log_, ClientLine::Entering, tick, 1, "[car %d] entering session", d.car);
}

void EventLog::write(std::int64_t, const event::SessionStarted&) { log_.print(0, "session started"); }

void EventLog::write(std::int64_t, const event::SessionGreen& d) {
    // With car number 0 there is no car to name as having completed the pace lap, and the green is
    // not logged.
    if (d.car != 0) log_.print(0, "pace lap complete (car %d) - green flag", d.car);
}

void EventLog::write(std::int64_t, const event::FlagShown& d) {
    if (d.car != 0 && d.code == WhiteFlag) log_.print(1, "[car %d] white flag", d.car);
}

void EventLog::write(std::int64_t tick, const event::LapCompleted& d) {
    repeats_[d.car].print(log_, ClientLine::Lap, tick, 1, "[car %d] lap %d", d.car, d.lap);
}

// Only at -v: the lap lines that follow show the count going on as before.
void EventLog::write(std::int64_t tick, const event::LapTakenBack& d) {
    // d.lap is the count after the lap was taken away, so one more names the lap that was lost:
    // going from 5 laps back to 4 prints "lap 5 taken back". It shares the Lap kind with the
    // completed laps.
    repeats_[d.car].print(log_, ClientLine::Lap, tick, 2, "[car %d] backed over the line: lap %d taken back", d.car,
                          d.lap + 1);
}

void EventLog::write(std::int64_t, const event::CarFinished& d) {
    if (d.position == 1)
        log_.print(0, "[car %d] wins", d.car);
    else
        log_.print(0, "[car %d] finished P%d", d.car, d.position);
}

void EventLog::write(std::int64_t, const event::Standings&) {}

void EventLog::write(std::int64_t tick, const event::Pit& d) {
    repeats_[d.car].print(log_, ClientLine::Pit, tick, 1, "[car %d] pit %s", d.car, d.start ? "start" : "end");
}

void EventLog::write(std::int64_t tick, const event::CarCommand& d) {
    repeats_[d.car].print(log_, ClientLine::Command, tick, 1, "[car %d] command %d param %d", d.car, d.code, d.param);
}

void EventLog::write(std::int64_t tick, const event::CarExit& d) {
    repeats_[d.car].print(log_, ClientLine::Exit, tick, 1, "[car %d] exit %d", d.car, d.code);
}

void EventLog::write(std::int64_t tick, const event::UnhandledMessage& d) {
    repeats_[d.car].print(log_, ClientLine::Unhandled, tick, 1, "[car %d] unhandled message %u len %u", d.car, d.id,
                          d.length);
}

void EventLog::write(std::int64_t tick, const event::HostClaim& d) {
    repeats_[d.car].print(log_, ClientLine::HostClaim, tick, 1,
                          "[%s] remote also claims to be the host - is it set to dial (client)?", d.peer.c_str());
}

void EventLog::write(std::int64_t tick, const event::HostPositionPacket& d) {
    repeats_[d.car].print(log_, ClientLine::HostPosition, tick, 0,
                          "[%s] received a host position packet - both sides are hosts?", d.peer.c_str());
}

void EventLog::write(std::int64_t, const event::PositionIgnored& d) {
    // The first fault is judged on dlong alone, so only the second prints the earlier position and
    // the ticks between them.
    if (d.reason == event::PositionFault::BeyondAnyTrack)
        log_.print(0, "[car %d] position ignored: dlong %u is beyond any track", d.car, d.dlong);
    else
        log_.print(0, "[car %d] position ignored: dlong %u is out of reach of %u in %lld ticks", d.car, d.dlong,
                   d.last_dlong, static_cast<long long>(d.ticks));
}

void EventLog::write(std::int64_t, const event::CarTimedOut& d) { log_.print(0, "[car %d] timed out", d.car); }

void EventLog::write(std::int64_t, const event::MessageTooLong& d) {
    log_.print(0, "[car %d] message %s (%u) of %zu bytes is too long to send - dropped", d.car, message_name(d.id),
               d.id, static_cast<std::size_t>(d.length));
}

// Shared by both directions: the heading appears at level 2, the bytes only at level 3. The level
// is checked before the dump is built, so a long payload costs no formatting when nobody will see
// it.
void EventLog::trace_message(const char* arrow, std::int32_t car, std::uint32_t id,
                             std::span<const std::uint8_t> payload) {
    log_.print(2, "[car %d] %s %s (%u) len %zu", car, arrow, message_name(id), id, payload.size());
    if (!log_.enabled(3)) return;
    hex_dump_into(dump_, payload);
    log_.line(3, dump_);
}

void EventLog::write(std::int64_t, const event::MessageReceived& d) { trace_message("<-", d.car, d.id, d.payload); }

void EventLog::write(std::int64_t, const event::MessageSent& d) { trace_message("->", d.car, d.id, d.payload); }

void EventLog::write(std::int64_t, const event::CarReady& d) { log_.print(2, "[car %d] ready in track menu", d.car); }

void EventLog::write(std::int64_t, const event::PositionTaken& d) {
    log_.print(4, "[car %d] pos dlong %u dlat %d orient %08x flags %02x dmg %08x", d.car, d.dlong, d.dlat, d.orient,
               static_cast<unsigned>(d.flags), d.dmg);
}

void EventLog::write(std::int64_t tick, const event::CarTick& d) {
    // find rather than [] here, so that a tick does not create an entry for a car that has
    // provoked no line yet. The false sets this regular flush apart from the final one in CarLeft.
    if (const auto it = repeats_.find(d.car); it != repeats_.end()) it->second.flush(log_, tick, false);
}

// The loop logged the line the program ran ("> practice (meeting)") and its
// reply, and the operator's `meeting` command with its reply, as for any line.
void EventLog::write(std::int64_t, const event::ProgramStep&) {}
void EventLog::write(std::int64_t, const event::ProgramControl&) {}

// The note goes to line as finished text, not to print as a format, so a percent sign in it is not
// read as a conversion.
void EventLog::write(std::int64_t, const event::ProgramNote& d) { log_.line(0, d.note); }

// The stewards' decisions are the meeting's record: always logged.
void EventLog::write(std::int64_t, const event::PenaltyApplied& d) { log_.line(0, "penalty: " + penalty_line(d)); }
// Logged under the same prefix as a penalty given, so one search for "penalty: " finds both.
void EventLog::write(std::int64_t, const event::PenaltyCleared& d) { log_.line(0, "penalty: " + penalty_line(d)); }
