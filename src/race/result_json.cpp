/*
 * Builds the JSON of a classification from the inside out: session_result_json() calls
 * result_row_json() for each row and penalty_json() for each penalty, and ms_or_null() decides for
 * the times where null stands. Keys that apply only to some sessions or rows are left out rather
 * than written empty, and read_result_file() accepts their absence. The `schema` and `start`
 * fields which that reader also requires are not written here.
 */
#include "race/result_json.h"

#include "protocol/messages.h"
#include "race/results.h"

namespace {

using nlohmann::json;

// Any negative time means none; 0 is a real value and stays 0.
json ms_or_null(std::int64_t ms) { return ms < 0 ? json(nullptr) : json(ms); }

}  // namespace

json result_row_json(const ResultRow& r) {
    json laps = json::array();
    // An untimed lap becomes null instead of being dropped, so the laps after it keep their
    // places.
    for (std::int64_t t : r.lap_ms) laps.push_back(ms_or_null(t));
    // A gap counted in laps hides the one in time: gap_laps 1 with gap_ms 5000 gives a null
    // gap_ms.
    json row = {{"position", r.position},
                {"car", r.car},
                {"name", r.name},
                {"nick", r.nick},
                {"laps", r.laps},
                {"total_ms", ms_or_null(r.total_ms)},
                {"gap_ms", r.gap_laps > 0 ? json(nullptr) : ms_or_null(r.gap_ms)},
                {"gap_laps", r.gap_laps},
                {"best_lap_ms", ms_or_null(r.best_lap_ms)},
                {"best_lap_number", r.best_lap_number},
                {"last_lap_ms", ms_or_null(r.last_lap_ms)},
                {"lap_ms", std::move(laps)},
                {"untimed_laps", SessionResult::untimed_laps(r)},
                {"position_at_lap", r.position_at_lap},
                {"status", result_status_name(r.status)},
                {"status_lap", r.status_lap},
                {"finish_position", r.finish_position}};
    if (r.link) {
        const RowLink& l = *r.link;
        row["link"] = {{"packets_in", l.packets_in},
                       {"packets_out", l.packets_out},
                       {"damaged_frames", l.damaged_frames},
                       {"resent_blocks", l.resent_blocks},
                       {"duplicate_blocks", l.duplicate_blocks},
                       {"round_trip_median_ms", ms_or_null(l.round_trip_median_ms)},
                       {"round_trip_p95_ms", ms_or_null(l.round_trip_p95_ms)}};
    }
    // Only on a row the stewards decided on: the files of the other sessions stay as they were.
    if (r.penalty_ms > 0 || r.disqualified) {
        row["penalty_ms"] = r.penalty_ms;
        row["disqualified"] = r.disqualified;
    }
    return row;
}

json penalty_json(const Penalty& p) {
    return {{"car", p.car},
            {"name", p.name},
            {"kind", penalty_kind_name(p.kind)},
            {"seconds", p.seconds},
            {"reason", p.reason}};
}

json session_result_json(const SessionResult& s) {
    json rows = json::array();
    for (const ResultRow& r : s.rows) rows.push_back(result_row_json(r));
    json out = {{"number", s.number},
                {"session", s.session},
                {"session_name", session_name(s.session)},
                {"track", s.track},
                {"start_ms", s.start_ms}};
    // The reader asks for this key under the same condition, so the two must change together.
    if (s.session == Race) out["race_laps"] = s.race_laps;
    out["ended"] = s.ended;
    out["rows"] = std::move(rows);
    // No penalties means no key, not an empty list.
    if (!s.penalties.empty()) {
        json given = json::array();
        for (const Penalty& p : s.penalties) given.push_back(penalty_json(p));
        out["penalties"] = std::move(given);
    }
    return out;
}
