/*
 * Turns race events into JSON lines and appends them to a file, thinning out those that come too
 * often. std::visit picks the fields_of overload for an event's kind, and its fields are merged
 * into a common header of version, tick and time. event_json stops there and returns the text.
 * EventFile::operator() also rations standings and the events a client can provoke, keeping its
 * counts per car until that car leaves, and hands what remains to write_line. Summaries of
 * held-back events are written ahead of the event that triggered them.
 */
#include "host/event_file.h"

#include <nlohmann/json.hpp>

#include "protocol/wire.h"
#include "race/result_json.h"

namespace {

using nlohmann::json;

// Each event's name and fields, one overload per kind: a kind added to
// EventData without one here does not compile.
json fields_of(const event::CarConnected& d) { return {{"event", "car_connected"}, {"car", d.car}, {"peer", d.peer}}; }
// Each inner list is a pair that starts with a string, which is what makes nlohmann build an
// object here and not an array. Keep that shape when adding a field.
json fields_of(const event::CarIdentified& d) {
    return {{"event", "car_identified"}, {"car", d.car}, {"name", d.name}, {"nick", d.nick}, {"peer", d.peer}};
}
json fields_of(const event::HelloNotSlave& d) {
    return {{"event", "hello_not_slave"}, {"car", d.car}, {"peer", d.peer}};
}
json fields_of(const event::TrackListReceived& d) {
    return {{"event", "track_list"}, {"car", d.car}, {"tracks", d.tracks}};
}
// The car is 0 when a call was refused for want of a free number; only the peer then tells who it
// was.
json fields_of(const event::CarLeft& d) {
    return {{"event", "car_left"}, {"car", d.car}, {"reason", event::leave_reason_name(d.reason)}, {"peer", d.peer}};
}
json fields_of(const event::TrackSelected& d) { return {{"event", "track_selected"}, {"track", d.track}}; }
json fields_of(const event::SessionInitialised& d) {
    return {{"event", "session_initialised"}, {"session", d.session}, {"laps", d.laps}, {"cars", d.cars}};
}
json fields_of(const event::SessionClosed& d) {
    return {{"event", "session_closed"}, {"session", d.session}, {"number", d.number}};
}
json fields_of(const event::CarEntered& d) {
    return {{"event", "car_entered"}, {"car", d.car}, {"session", d.session}};
}
json fields_of(const event::SessionStarted& d) { return {{"event", "session_started"}, {"session", d.session}}; }
json fields_of(const event::SessionGreen& d) { return {{"event", "green"}, {"session", d.session}, {"car", d.car}}; }
json fields_of(const event::FlagShown& d) { return {{"event", "flag"}, {"code", d.code}, {"car", d.car}}; }
// The lap time is given twice, in ticks and in milliseconds, so a reader need not know the tick
// rate.
json fields_of(const event::LapCompleted& d) {
    return {{"event", "lap"}, {"car", d.car}, {"lap", d.lap}, {"lap_ticks", d.lap_ticks}, {"lap_ms", d.lap_ms}};
}
json fields_of(const event::LapTakenBack& d) { return {{"event", "lap_taken_back"}, {"car", d.car}, {"lap", d.lap}}; }
json fields_of(const event::CarFinished& d) {
    return {{"event", "finished"}, {"car", d.car}, {"position", d.position}};
}
json fields_of(const event::Pit& d) { return {{"event", "pit"}, {"car", d.car}, {"start", d.start}}; }
json fields_of(const event::CarCommand& d) {
    return {{"event", "car_command"}, {"car", d.car}, {"code", d.code}, {"param", d.param}};
}
json fields_of(const event::CarExit& d) { return {{"event", "car_exit"}, {"car", d.car}, {"code", d.code}}; }
json fields_of(const event::UnhandledMessage& d) {
    return {{"event", "unhandled_message"}, {"car", d.car}, {"id", d.id}, {"length", d.length}};
}
json fields_of(const event::HostClaim& d) { return {{"event", "host_claim"}, {"car", d.car}, {"peer", d.peer}}; }
json fields_of(const event::HostPositionPacket& d) {
    return {{"event", "host_position_packet"}, {"car", d.car}, {"peer", d.peer}};
}
json fields_of(const event::PositionIgnored& d) {
    json line = {{"event", "position_ignored"},
                 {"car", d.car},
                 {"reason", event::position_fault_name(d.reason)},
                 {"dlong", d.dlong}};
    // Only an out-of-reach report is judged against an earlier position, so the two extra keys are
    // there for that reason alone; readers must test for them.
    if (d.reason == event::PositionFault::OutOfReach) {
        line["last_dlong"] = d.last_dlong;
        line["ticks"] = d.ticks;
    }
    return line;
}
json fields_of(const event::CarTimedOut& d) { return {{"event", "car_timed_out"}, {"car", d.car}}; }
json fields_of(const event::MessageTooLong& d) {
    return {{"event", "message_too_long"}, {"car", d.car}, {"id", d.id}, {"length", d.length}};
}
json fields_of(const event::TrackNotListed& d) {
    return {{"event", "track_not_listed"}, {"car", d.car}, {"track", d.track}};
}
json fields_of(const event::ProgramStep& d) {
    json line = {{"event", "program_step"}, {"caller", d.caller}, {"line", d.line}, {"ok", d.ok}};
    // The "error" key is left out on success, so readers should go by "ok".
    if (!d.ok) line["error"] = d.error;
    return line;
}
json fields_of(const event::ProgramNote& d) {
    return {{"event", "program_note"}, {"caller", d.caller}, {"note", d.note}};
}
json fields_of(const event::ProgramControl& d) {
    json line = {{"event", "program_control"}, {"command", d.command}, {"ok", d.ok}};
    if (!d.ok) line["error"] = d.error;
    return line;
}
// The penalty's own fields are laid flat beside the event's, unlike penalty_cleared, which nests
// whole penalties in an array.
json fields_of(const event::PenaltyApplied& d) {
    return {{"event", "penalty_applied"},
            {"number", d.number},
            {"car", d.penalty.car},
            {"name", d.penalty.name},
            {"kind", penalty_kind_name(d.penalty.kind)},
            {"seconds", d.penalty.seconds},
            {"reason", d.penalty.reason},
            {"position_before", d.position_before},
            {"position_after", d.position_after}};
}
json fields_of(const event::PenaltyCleared& d) {
    // Made an array from the start: a default json value is null, and with nothing cleared the
    // line would say null instead of [].
    json cleared = json::array();
    for (const Penalty& p : d.cleared) cleared.push_back(penalty_json(p));
    return {{"event", "penalty_cleared"},
            {"number", d.number},
            {"car", d.car},
            {"name", d.name},
            {"cleared", std::move(cleared)},
            {"position_before", d.position_before},
            {"position_after", d.position_after}};
}
json fields_of(const event::CarBanned& d) {
    return {{"event", "car_banned"},
            {"car", d.car},
            {"name", d.name},
            {"peer", d.peer},
            {"by", d.by_address ? "address" : "name"},
            {"reason", d.reason}};
}
// Traces: the file does not ask for them; named for callers of event_json.
json fields_of(const event::MessageReceived& d) {
    // Only the payload's size is written, not its bytes.
    return {{"event", "message_received"}, {"car", d.car}, {"id", d.id}, {"length", d.payload.size()}};
}
json fields_of(const event::MessageSent& d) {
    return {{"event", "message_sent"}, {"car", d.car}, {"id", d.id}, {"length", d.payload.size()}};
}
json fields_of(const event::CarReady& d) { return {{"event", "car_ready"}, {"car", d.car}}; }
json fields_of(const event::PositionTaken& d) {
    return {{"event", "position"}, {"car", d.car}, {"dlong", d.dlong}, {"dlat", d.dlat}};
}
json fields_of(const event::CarTick& d) { return {{"event", "car_tick"}, {"car", d.car}}; }
json fields_of(const event::Standings& d) {
    // An explicit array again, so a snapshot without cars gives [] and not null.
    json rows = json::array();
    for (const auto& r : d.rows)
        rows.push_back({{"car", r.car},
                        {"laps", r.laps},
                        {"dlong", r.dlong},
                        {"best_lap_ms", r.best_lap_ms},
                        {"line_time_ms", r.line_time_ms},
                        {"finished", r.finished}});
    return {
        {"event", "standings"}, {"session", d.session}, {"track_length", d.track_length}, {"rows", std::move(rows)}};
}

// The event's name and fields.
json fields(const Event& e) {
    // The generic lambda is compiled for each kind in the variant, and overload resolution picks
    // the matching fields_of.
    return std::visit([](const auto& d) { return fields_of(d); }, e.data);
}

}  // namespace

// No rationing here: each call gives a line. Keys come out in alphabetical order, not as listed,
// since nlohmann keeps objects sorted: a ready car 3 at tick 90 with no wall time gives
// {"car":3,"event":"car_ready","tick":90,"time_ms":0,"v":1}.
std::string event_json(const Event& e) {
    json line = {{"v", event_file_version}, {"tick", e.tick}, {"time_ms", e.wall_ms}};
    // update overwrites keys that already exist, so an event field must not be called v, tick or
    // time_ms.
    line.update(fields(e));
    // Client text (driver names) is not always UTF-8: replace what is not.
    return line.dump(-1, ' ', false, json::error_handler_t::replace);
}

void EventFile::write_line(const std::string& text) {
    std::string line = text;
    // The line feed joins the text before the write, so that line and ending are appended as one
    // piece.
    line += '\n';
    const std::string note = failures_.note(append_whole(file_, line), "events", path_);
    if (!note.empty() && log_ != nullptr) log_->line(0, note);
}

void EventFile::summarise(std::int64_t tick, std::int32_t car, const std::string& name, std::int64_t count) {
    // Callers pass their count on unchecked; zero means nothing was held back and writes no line.
    if (count == 0) return;
    const json line = {{"v", event_file_version}, {"tick", tick}, {"event", "repeated"}, {"car", car}, {"of", name},
                       {"count", count}};
    // A plain dump throws on invalid UTF-8. That cannot happen here, as the only text is an event
    // name from the literals above.
    write_line(line.dump());
}

void EventFile::operator()(const Event& e) {
    if (file_ == nullptr) return;
    if (std::holds_alternative<event::Standings>(e.data)) {
        // Counted from the last snapshot written, not the last one seen: at 30 ticks a second,
        // after one at tick 100 those up to 129 are skipped and 130 is written. The start value of
        // -1000 lets the first one through even at tick 0.
        if (e.tick - last_standings_tick_ < ticks_per_second) return;
        last_standings_tick_ = e.tick;
    }
    json line = {{"v", event_file_version}, {"tick", e.tick}, {"time_ms", e.wall_ms}};
    line.update(fields(e));
    // Name and car are read back from the finished JSON, which spares a second visit over the
    // kinds. An event without a car counts as car 0.
    const std::string name = line.value("event", "");
    const std::int32_t car = line.value("car", 0);
    if (const auto* left = std::get_if<event::CarLeft>(&e.data)) {
        // What the car provoked in its last window is summarised before it goes.
        if (const auto it = repeats_.find(left->car); it != repeats_.end()) {
            // Each kind's held-back count is written under the name last seen for that kind, ahead
            // of the car_left line written at the end.
            it->second.counter.flush(e.tick, true, [&](ClientLine kind, std::int64_t count) {
                summarise(e.tick, left->car, it->second.names[static_cast<std::size_t>(kind)], count);
            });
            // Car numbers are used again; without this the next holder would inherit the old one's
            // counts and names.
            repeats_.erase(it);
        }
    } else if (const auto kind = client_line_of(e.data)) {
        // Creates the car's counters at its first event of this sort.
        CarRepeats& r = repeats_[car];
        std::string& last_name = r.names[static_cast<std::size_t>(*kind)];
        std::int64_t repeated = 0;
        const bool write = r.counter.admit(*kind, e.tick, repeated);
        // Must come before last_name changes: the count belongs to earlier events, so it goes out
        // under their name and ahead of the new line.
        summarise(e.tick, car, last_name, repeated);
        // Set even when the line is held back, so a later summary names the newest event it
        // counts.
        last_name = name;
        // The event is already in the counter and will show up in a later "repeated" line.
        if (!write) return;
    }
    // Client text (driver names) is not always UTF-8: replace what is not.
    write_line(line.dump(-1, ' ', false, json::error_handler_t::replace));
}
