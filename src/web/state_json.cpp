#include "web/state_json.h"

#include <nlohmann/json.hpp>

#include "link/wire.h"
#include "race/messages.h"

namespace {

using nlohmann::json;

const char* session_word(std::int32_t session) {
    switch (session) {
    case Practice: return "practice";
    case Qualifying: return "qualifying";
    case Warmup: return "warmup";
    case Race: return "race";
    default: return nullptr;
    }
}

json ms_or_null(std::int64_t ticks) { return ticks < 0 ? json(nullptr) : json(ticks_to_ms(ticks)); }

json session_result(const SessionResult& s) {
    json rows = json::array();
    for (const ResultRow& r : s.rows) {
        json laps = json::array();
        for (std::int64_t t : r.lap_ticks) laps.push_back(ticks_to_ms(t));
        rows.push_back({{"position", r.position},
                        {"car", r.car},
                        {"name", r.name},
                        {"nick", r.nick},
                        {"laps", r.laps},
                        {"total_ms", ms_or_null(r.total_ticks)},
                        {"gap_ms", r.gap_laps > 0 ? json(nullptr) : json(ticks_to_ms(r.gap_ticks))},
                        {"gap_laps", r.gap_laps},
                        {"best_lap_ms", ms_or_null(r.best_lap_ticks)},
                        {"best_lap_number", r.best_lap_number},
                        {"last_lap_ms", ms_or_null(r.last_lap_ticks)},
                        {"lap_ms", std::move(laps)},
                        {"position_at_lap", r.position_at_lap},
                        {"status", result_status_name(r.status)},
                        {"status_lap", r.status_lap}});
    }
    return {{"number", s.number},         {"session", s.session}, {"session_name", session_name(s.session)},
            {"track", s.track},           {"start_ms", s.start_ms}, {"race_laps", s.race_laps},
            {"ended", s.ended},           {"rows", std::move(rows)}};
}

}  // namespace

std::string state_json(const LiveSnapshot& s) {
    json standings = json::array();
    for (const LiveCar& c : s.standings) {
        json gap = nullptr;
        if (c.gap_laps > 0)
            gap = {{"laps", c.gap_laps}};
        else if (c.gap_ticks >= 0)
            gap = {{"ms", ticks_to_ms(c.gap_ticks)}};
        standings.push_back({{"position", c.position},
                             {"car", c.car},
                             {"name", c.name},
                             {"laps", c.laps},
                             {"dlong", c.dlong},
                             {"fraction", s.track_length == 0 ? 0.0
                                                              : static_cast<double>(c.dlong % s.track_length) /
                                                                    s.track_length},
                             {"last_lap_ms", ms_or_null(c.last_lap_ticks)},
                             {"best_lap_ms", ms_or_null(c.best_lap_ticks)},
                             {"gap", gap},
                             {"white", c.white},
                             {"finished", c.finished},
                             {"finish_position", c.finish_position}});
    }
    json entrants = json::array();
    for (const LiveEntrant& e : s.entrants) entrants.push_back({{"car", e.car}, {"name", e.name}, {"phase", e.phase}});
    json tracks = json::array();
    for (const LiveTrackName& t : s.tracks) tracks.push_back({{"short", t.short_name}, {"long", t.long_name}});
    const char* session = session_word(s.session);
    json out = {
        {"version", s.version},
        {"tick", s.tick},
        {"ticks_per_second", ticks_per_second},
        {"wall_ms", s.wall_ms},
        {"track", s.track.empty() ? json(nullptr) : json(s.track)},
        {"track_length", s.track_length},
        {"session",
         session == nullptr ? json(nullptr)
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
        {"results_version", s.results_version},
    };
    return out.dump(-1, ' ', false, json::error_handler_t::replace);
}

std::string results_json(const std::vector<SessionResult>& sessions) {
    json list = json::array();
    for (const SessionResult& s : sessions) list.push_back(session_result(s));
    return json{{"sessions", std::move(list)}}.dump(-1, ' ', false, json::error_handler_t::replace);
}

std::string session_result_json(const SessionResult& session) {
    return session_result(session).dump(-1, ' ', false, json::error_handler_t::replace);
}
