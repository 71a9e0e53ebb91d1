/*
 * Reads a results file back into a ResultFile, refusing it whole at the first thing that does not
 * fit. read_result_file() checks size and nesting, parses, then checks the schema before other
 * fields; read_row() and read_penalty() do the same work for one list entry each. They all go
 * through Fields, which checks a key's presence, type and range before storing it and leaves the
 * reason in the shared error string. Keys that are not asked for are ignored.
 */
#include "race/result_read.h"

#include <algorithm>
#include <cstdint>
#include <iterator>
#include <limits>
#include <utility>

#include <nlohmann/json.hpp>

#include "protocol/messages.h"
#include "race/result_json.h"

namespace {

using nlohmann::json;

// The deepest nesting of arrays and objects in the text, counted before the
// parser sees it (the parser itself recurses as deep as the text goes).
int nesting_depth(std::string_view text) {
    // Brackets inside strings do not count, and an escaped quote does not end a string:
    // {"a":["[["]} has depth 2. Whether the brackets match is left to the parser.
    int depth = 0, deepest = 0;
    bool in_string = false, escaped = false;
    for (char c : text) {
        if (in_string) {
            if (escaped)
                escaped = false;
            else if (c == '\\')
                escaped = true;
            else if (c == '"')
                in_string = false;
        } else if (c == '"') {
            in_string = true;
        } else if (c == '[' || c == '{') {
            deepest = std::max(deepest, ++depth);
        } else if (c == ']' || c == '}') {
            --depth;
        }
    }
    return deepest;
}

// A field's checks: each returns false, naming the field, when it is missing,
// of the wrong type or out of range.
struct Fields {
    // References only: the JSON object, the error string and the limits must outlive this.
    const json& object;
    std::string& error;
    const ResultReadLimits& limits;

    // Returns false so that a check can fail and return in one statement.
    bool fail(const char* key, const char* what) {
        error = "field ";
        error += key;
        error += ' ';
        error += what;
        return false;
    }
    bool integer(const char* key, std::int64_t lo, std::int64_t hi, std::int64_t& out) {
        const auto it = object.find(key);
        if (it == object.end()) return fail(key, "missing");
        // A number written with a fraction, even 3.0, is refused.
        if (!it->is_number_integer()) return fail(key, "not a whole number");
        // A value above INT64_MAX would turn negative in the conversion, so it is held at
        // INT64_MAX. It then fails the range check unless hi is INT64_MAX itself.
        const std::int64_t v = it->is_number_unsigned() && it->get<std::uint64_t>() > std::uint64_t(INT64_MAX)
                                   ? INT64_MAX
                                   : it->get<std::int64_t>();
        if (v < lo || v > hi) return fail(key, "out of range");
        out = v;
        return true;
    }
    template <typename T>
    bool number(const char* key, std::int64_t lo, std::int64_t hi, T& out) {
        // The cast comes after the range check, so lo and hi must both fit in T.
        std::int64_t v = 0;
        if (!integer(key, lo, hi, v)) return false;
        out = static_cast<T>(v);
        return true;
    }
    // A time in ms or null (none: -1).
    bool time(const char* key, std::int64_t& out) {
        // Null and missing differ: null gives -1, while a missing key falls through to integer()
        // and fails. A written -1 fails too, as the range starts at 0.
        const auto it = object.find(key);
        if (it != object.end() && it->is_null()) {
            out = -1;
            return true;
        }
        return integer(key, 0, std::numeric_limits<std::int32_t>::max() * std::int64_t{1000}, out);
    }
    bool text(const char* key, std::string& out) {
        const auto it = object.find(key);
        if (it == object.end()) return fail(key, "missing");
        if (!it->is_string()) return fail(key, "not text");
        const auto& s = it->get_ref<const std::string&>();
        // Counted in bytes, not characters.
        if (s.size() > limits.max_text) return fail(key, "too long");
        out = s;
        return true;
    }
    // The pointer returned leads into the parsed document and is good only while that lives; null
    // means the error is already set.
    const json* array(const char* key, std::size_t max) {
        const auto it = object.find(key);
        const char* wrong = it == object.end() ? "missing"
                            : !it->is_array()  ? "not a list"
                            : it->size() > max ? "too long"
                                               : nullptr;
        if (wrong == nullptr) return &*it;
        fail(key, wrong);
        return nullptr;
    }
};

constexpr std::int64_t max_count = 1'000'000;  // laps, places, car numbers

// Compares with result_status_name(), which the writer uses too, so the spellings agree. A new
// status must be added to this list or its rows are refused.
bool read_status(Fields& f, ResultStatus& out) {
    std::string name;
    if (!f.text("status", name)) return false;
    for (ResultStatus s :
         {ResultStatus::Running, ResultStatus::Finished, ResultStatus::Disconnected, ResultStatus::Kicked})
        if (name == result_status_name(s)) {
            out = s;
            return true;
        }
    return f.fail("status", "unknown");
}

// The checks stop at the first failure and may leave r half filled, so the caller must drop it
// then. A penalty total may reach what max_penalties penalties of the longest time add up to.
bool read_row(const json& object, std::string& error, const ResultReadLimits& limits, ResultRow& r) {
    if (!object.is_object()) {
        error = "a row is not an object";
        return false;
    }
    Fields f{object, error, limits};
    std::int64_t gap = -1;
    if (!f.number("position", 1, max_count, r.position) || !f.number("car", 0, 255, r.car) || !f.text("name", r.name) ||
        !f.text("nick", r.nick) || !f.number("laps", 0, max_count, r.laps) || !f.time("total_ms", r.total_ms) ||
        !f.number("gap_laps", 0, max_count, r.gap_laps) || !f.time("gap_ms", gap) ||
        !f.time("best_lap_ms", r.best_lap_ms) || !f.number("best_lap_number", 0, max_count, r.best_lap_number) ||
        !f.time("last_lap_ms", r.last_lap_ms) || !read_status(f, r.status) ||
        !f.number("status_lap", 0, max_count, r.status_lap) ||
        !f.number("finish_position", 0, max_count, r.finish_position))
        return false;
    r.gap_ms = gap;
    // The stewards' marks, only on the rows they decided on.
    if (object.contains("penalty_ms") &&
        !f.integer("penalty_ms", 0, std::int64_t{max_penalty_seconds} * 1000 * std::int64_t{max_penalties},
                   r.penalty_ms))
        return false;
    // When the key is absent, r keeps the value it came with.
    if (const auto dsq = object.find("disqualified"); dsq != object.end()) {
        if (!dsq->is_boolean()) return f.fail("disqualified", "not true or false");
        r.disqualified = dsq->get<bool>();
    }
    // The car's link over the session, on the rows of a measured car.
    if (const auto link = object.find("link"); link != object.end()) {
        if (!link->is_object()) return f.fail("link", "not an object");
        Fields l{*link, error, limits};
        constexpr std::int64_t most = std::numeric_limits<std::int64_t>::max();
        // Created before its fields are read; if one of them fails, the whole row is refused with
        // it.
        RowLink& out = r.link.emplace();
        if (!l.number("packets_in", 0, most, out.packets_in) || !l.number("packets_out", 0, most, out.packets_out) ||
            !l.number("damaged_frames", 0, most, out.damaged_frames) ||
            !l.number("resent_blocks", 0, most, out.resent_blocks) ||
            !l.number("duplicate_blocks", 0, most, out.duplicate_blocks) ||
            !l.time("round_trip_median_ms", out.round_trip_median_ms) ||
            !l.time("round_trip_p95_ms", out.round_trip_p95_ms))
            return false;
    }
    const json* laps = f.array("lap_ms", limits.max_laps);
    if (laps == nullptr) return false;
    for (const json& t : *laps) {
        if (!t.is_null() && !(t.is_number_integer() && t.get<std::int64_t>() >= 0 &&
                              t.get<std::int64_t>() <= std::numeric_limits<std::int32_t>::max()))
            return f.fail("lap_ms", "holds a value that is not a time");
        // The reverse of the writer's ms_or_null(): null comes back as -1, and the list keeps its
        // length.
        r.lap_ms.push_back(t.is_null() ? -1 : t.get<std::int64_t>());
    }
    const json* places = f.array("position_at_lap", limits.max_laps);
    if (places == nullptr) return false;
    for (const json& p : *places) {
        // Places start at 1, and unlike a lap time a place cannot be null.
        if (!p.is_number_integer() || p.get<std::int64_t>() < 1 || p.get<std::int64_t>() > max_count)
            return f.fail("position_at_lap", "holds a value that is not a place");
        r.position_at_lap.push_back(static_cast<std::int32_t>(p.get<std::int64_t>()));
    }
    return true;
}

// The writer takes these words from penalty_kind_name(), so a new kind needs an entry here to be
// read back.
const std::pair<const char*, PenaltyKind> penalty_kinds[] = {{"time", PenaltyKind::Time},
                                                             {"dsq", PenaltyKind::Disqualified}};

bool read_penalty(const json& object, std::string& error, const ResultReadLimits& limits, Penalty& p) {
    if (!object.is_object()) {
        error = "not an object";
        return false;
    }
    Fields f{object, error, limits};
    std::string kind;
    if (!f.number("car", 0, 255, p.car) || !f.text("name", p.name) || !f.text("kind", kind) ||
        !f.number("seconds", 0, max_penalty_seconds, p.seconds) || !f.text("reason", p.reason))
        return false;
    // A second limit besides max_text, for the reason alone.
    if (p.reason.size() > max_penalty_reason) return f.fail("reason", "too long");
    if (p.reason.find_first_of("\r\n") != std::string::npos) return f.fail("reason", "not one line");
    const auto known = std::find_if(std::begin(penalty_kinds), std::end(penalty_kinds),
                                    [&](const auto& k) { return kind == k.first; });
    if (known == std::end(penalty_kinds)) return f.fail("kind", "unknown");
    p.kind = known->second;
    // A time penalty needs seconds and a disqualification must have none: "time" with 0 and "dsq"
    // with 5 are both refused.
    if ((p.kind == PenaltyKind::Time) != (p.seconds > 0)) return f.fail("seconds", "does not fit the kind");
    return true;
}

}  // namespace

std::optional<ResultFile> read_result_file(std::string_view text, std::string& error, const ResultReadLimits& limits) {
    // The cheap checks on the raw text come first, so an oversized or too deeply nested file never
    // reaches the parser.
    if (text.size() > limits.max_bytes) {
        (error = "larger than ") += std::to_string(limits.max_bytes);
        error += " bytes";
        return std::nullopt;
    }
    if (nesting_depth(text) > limits.max_depth) {
        (error = "nested deeper than ") += std::to_string(limits.max_depth);
        return std::nullopt;
    }
    // With exceptions turned off, bad text gives a discarded value instead of a throw. The
    // document must stay alive to the end, since Fields and the lists point into it.
    const json doc = json::parse(text, nullptr, false);
    if (doc.is_discarded() || !doc.is_object()) {
        error = doc.is_discarded() ? "not JSON" : "not a JSON object";
        return std::nullopt;
    }
    ResultFile out;
    Fields f{doc, error, limits};
    // Read first, so that a file of another schema is reported as that and not as one with a
    // missing field.
    if (!f.number("schema", 0, max_count, out.schema)) return std::nullopt;
    if (out.schema != results_schema_version) {
        (error = "schema ") += std::to_string(out.schema);
        (error += ", not ") += std::to_string(results_schema_version);
        return std::nullopt;
    }
    SessionResult& s = out.session;
    if (!f.text("start", out.start) || !f.number("number", 1, max_count, s.number) ||
        !f.number("session", 0, 255, s.session) || !f.text("track", s.track) ||
        !f.integer("start_ms", 0, std::numeric_limits<std::int64_t>::max(), s.start_ms))
        return std::nullopt;
    // The range above only bounds the number; just these four values name a session.
    if (s.session != Practice && s.session != Qualifying && s.session != Warmup && s.session != Race) {
        f.fail("session", "not a session");
        return std::nullopt;
    }
    // Asked for only in a race; for the other sessions race_laps keeps its default.
    if (s.session == Race && !f.number("race_laps", 0, max_count, s.race_laps)) return std::nullopt;
    const auto ended = doc.find("ended");
    if (ended == doc.end() || !ended->is_boolean()) {
        f.fail("ended", "not true or false");
        return std::nullopt;
    }
    s.ended = ended->get<bool>();
    const json* rows = f.array("rows", limits.max_rows);
    if (rows == nullptr) return std::nullopt;
    for (const json& row : *rows) {
        ResultRow r;
        if (!read_row(row, error, limits, r)) {
            // Counted from 1: with two rows stored, a fault in the next reads "row 3: field car
            // missing". The prefix is built apart because error already holds the inner reason.
            std::string reason = "row ";
            (reason += std::to_string(s.rows.size() + 1)) += ": ";
            error = (reason += error);
            return std::nullopt;
        }
        s.rows.push_back(std::move(r));
    }
    // A file without the key is whole; one that has it must hold a list of at most max_penalties
    // entries.
    if (!doc.contains("penalties")) return out;
    const json* penalties = f.array("penalties", max_penalties);
    if (penalties == nullptr) return std::nullopt;
    for (const json& given : *penalties) {
        Penalty p;
        if (!read_penalty(given, error, limits, p)) {
            std::string reason = "penalty ";
            (reason += std::to_string(s.penalties.size() + 1)) += ": ";
            error = (reason += error);
            return std::nullopt;
        }
        s.penalties.push_back(std::move(p));
    }
    return out;
}
