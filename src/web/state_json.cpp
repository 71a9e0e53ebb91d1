/*
 * Turns a live snapshot or ended sessions into the web API's JSON. state_tree() builds the live
 * state's tree from the snapshot alone, so two trees can be compared key by key, and state_json()
 * only writes that tree out as text. The session functions all go through listed_session_json(),
 * which adds a replay link, obtained from the caller's callback, to what session_result_json()
 * gives. Nothing is kept between calls.
 */
#include "web/state_json.h"

#include <nlohmann/json.hpp>

#include "protocol/messages.h"
#include "protocol/wire.h"
#include "race/result_json.h"

namespace {

using nlohmann::json;

// Takes a plain number, so a value outside the four sessions can arrive here. It gives a null
// pointer, which state_tree() turns into a null "session" as a whole.
const char* session_word(std::int32_t session) {
    switch (session) {
    case Practice: return "practice";
    case Qualifying: return "qualifying";
    case Warmup: return "warmup";
    case Race: return "race";
    default: return nullptr;
    }
}

// Only a negative time means there is none: -1 gives null, while 0 stays 0.
json ms_or_null(std::int64_t ms) { return ms < 0 ? json(nullptr) : json(ms); }

// A gap or an interval: laps down, else ms, else null.
json behind_json(std::int32_t laps, std::int64_t ms) {
    // Laps win over time: 2 laps with 1500 ms gives {"laps": 2}. With 0 laps, 0 ms is still a gap
    // and gives {"ms": 0}; only a negative time gives null.
    if (laps > 0) return {{"laps", laps}};
    if (ms >= 0) return {{"ms", ms}};
    return nullptr;
}

}  // namespace

json state_tree(const LiveSnapshot& s) {
    json standings = json::array();
    for (const LiveCar& c : s.standings) {
        // The fraction is the part of dlong beyond whole laps: 2500 on a track of 2000 gives 500 /
        // 2000 = 0.25. A length of 0 is tested first, since the remainder would divide by zero.
        standings.push_back(
            {{"position", c.position},
             {"car", c.car},
             {"name", c.name},
             {"laps", c.laps},
             {"dlong", c.dlong},
             {"fraction", s.track_length == 0 ? 0.0 : static_cast<double>(c.dlong % s.track_length) / s.track_length},
             {"last_lap_ms", ms_or_null(c.last_lap_ms)},
             {"best_lap_ms", ms_or_null(c.best_lap_ms)},
             {"gap", behind_json(c.gap_laps, c.gap_ms)},
             {"interval", behind_json(c.interval_laps, c.interval_ms)},
             {"white", c.white},
             {"finished", c.finished},
             {"status", result_status_name(c.status)},
             {"finish_position", c.finish_position}});
    }
    json entrants = json::array();
    for (const LiveEntrant& e : s.entrants) entrants.push_back({{"car", e.car}, {"name", e.name}, {"phase", e.phase}});
    json tracks = json::array();
    for (const LiveTrackName& t : s.tracks) tracks.push_back({{"short", t.short_name}, {"long", t.long_name}});
    json settings = json::object();
    // Keyed by name, so if a name came twice the later value would stand. Switches below use the
    // same struct but become true for any value other than 0.
    for (const LiveSetting& v : s.settings) settings[v.name] = v.value;
    json switches = json::object();
    for (const LiveSetting& v : s.switches) switches[v.name] = v.value != 0;
    const char* session = session_word(s.session);
    // Null stands for "none" throughout: an empty text, a negative time or count, or the whole
    // "session" or "program" object when its word or state is missing. "laps" inside the session
    // has a number only in a race.
    json out = {
        {"version", s.version},
        {"tick", s.tick},
        {"ticks_per_second", ticks_per_second},
        {"wall_ms", s.wall_ms},
        {"track", s.track.empty() ? json(nullptr) : json(s.track)},
        {"track_length", s.track_length},
        {"session", session == nullptr ? json(nullptr)
                                       : json{{"number", s.session},
                                              {"name", session},
                                              {"started", s.started},
                                              {"green", s.green},
                                              {"flag", s.flag},
                                              {"clock_ms", ticks_to_ms(s.clock_ticks)},
                                              {"laps", s.session == Race ? json(s.race_laps) : json(nullptr)},
                                              {"laps_to_go", s.laps_to_go < 0 ? json(nullptr) : json(s.laps_to_go)}}},
        {"standings", std::move(standings)},
        {"cars", std::move(entrants)},
        {"tracks", std::move(tracks)},
        {"settings", std::move(settings)},
        {"switches", std::move(switches)},
        {"results_version", s.results_version},
        {"program",
         s.program.state.empty()
             ? json(nullptr)
             : json{{"state", s.program.state},
                    {"meeting", s.program.meeting},
                    {"step", s.program.step.empty() ? json(nullptr) : json(s.program.step)},
                    {"waiting_for", s.program.waiting_for},
                    {"next", s.program.next.empty() ? json(nullptr) : json(s.program.next)},
                    {"next_at_ms", ms_or_null(s.program.next_at_ms)},
                    {"paused_reason", s.program.paused_reason.empty() ? json(nullptr) : json(s.program.paused_reason)},
                    {"next_start_ms", ms_or_null(s.program.next_start_ms)},
                    {"next_start", s.program.next_start.empty() ? json(nullptr) : json(s.program.next_start)}}},
    };
    return out;
}

std::string state_json(const LiveSnapshot& s) {
    // The -1 gives compact text without line breaks. The replace handler matters because the
    // default one throws on bytes that are not UTF-8.
    return state_tree(s).dump(-1, ' ', false, json::error_handler_t::replace);
}

json listed_session_json(const SessionResult& session, const ReplayPageOf& replay_of) {
    json out = session_result_json(session);
    // The callback must hold a function, since calling an empty std::function throws. It is asked
    // once for each session listed.
    const std::string replay = replay_of(session.number);
    out["replay"] = replay.empty() ? json(nullptr) : json(replay);
    return out;
}

std::string results_json(const std::vector<SessionResult>& sessions, const ReplayPageOf& replay_of) {
    json list = json::array();
    // Keeps the order of the vector; with no sessions the answer is {"sessions": []}.
    for (const SessionResult& s : sessions) list.push_back(listed_session_json(s, replay_of));
    return json{{"sessions", std::move(list)}}.dump(-1, ' ', false, json::error_handler_t::replace);
}

std::string session_result_text(const SessionResult& session, const ReplayPageOf& replay_of) {
    // The same object as one entry of results_json(), so a client can read both alike.
    return listed_session_json(session, replay_of).dump(-1, ' ', false, json::error_handler_t::replace);
}
