/*
 * Keeps the newest ended sessions and turns classifications and penalty decisions into text.
 * Events enter through on_event, which files a closed session's result in two parallel deques; a
 * later steward's decision replaces the entry in the first deque alone, so the second still gives
 * the session as it ran. The lookups hand out pointers to those shared results. The rest is
 * stateless formatting: the table and the decision lines are built from the smaller time, gap and
 * penalty helpers.
 */
#include "race/results.h"

#include <cstdio>
#include <string_view>
#include <type_traits>

#include "platform/log.h"
#include "protocol/messages.h"

// An unknown number gets the general word, so the result is never null and can go straight to a
// %s.
const char* session_name(std::int32_t session) {
    switch (session) {
    case Practice: return "practice";
    case Qualifying: return "qualifying";
    case Warmup: return "warmup";
    case Race: return "race";
    default: return "session";
    }
}

// Minutes are not carried into hours: 3725007 ms gives 62 minutes, 5 seconds and 7 ms,
// "62:05.007".
std::string format_ms(std::int64_t ms) {
    if (ms < 0) return "-";
    char text[32];
    std::snprintf(text, sizeof text, "%lld:%02lld.%03lld", static_cast<long long>(ms / 60000),
                  static_cast<long long>(ms / 1000 % 60), static_cast<long long>(ms % 1000));
    return text;
}

std::string format_gap(const ResultRow& r) {
    // Built by appends: GCC 12 at -O3 warns (-Wrestrict) on the concatenation.
    std::string gap;
    // Laps down take precedence over time. With no laps down, a gap_ms of 0 is a real gap,
    // "+0:00.000", and only a negative one leaves the text empty.
    if (r.gap_laps > 0) {
        gap += '+';
        gap += std::to_string(r.gap_laps);
        gap += r.gap_laps == 1 ? " lap" : " laps";
    } else if (r.gap_ms >= 0) {
        gap += '+';
        gap += format_ms(r.gap_ms);
    }
    return gap;
}

std::string csv_field(const std::string& text) {
    // Only the first character decides this, so a lone "-", as format_ms gives for no time, is
    // also prefixed and quoted.
    const bool formula = !text.empty() && std::string_view("=+-@").find(text[0]) != std::string_view::npos;
    if (!formula && text.find_first_of(",\"\r\n") == std::string::npos) return text;
    std::string out = formula ? "\"'" : "\"";
    for (char c : text) {
        // An inner quote is doubled, as CSV needs: a"b becomes "a""b".
        if (c == '"') out += '"';
        out += c;
    }
    return out + "\"";
}

// The book owns the result. The pointer is good only while the entry stays: a later event may drop
// the session or put a new classification in its place.
const SessionResult* ResultsBook::ended_session(std::int32_t n) const {
    if (sessions_.empty()) return nullptr;
    if (n == 0) return sessions_.back().get();
    // Searched by number, because a session's index shifts once older ones have been dropped.
    for (const auto& s : sessions_)
        if (s->number == n) return s.get();
    return nullptr;
}

const SessionResult* ResultsBook::as_run(std::int32_t n) const {
    // The number is looked up in sessions_ and the index used in as_run_, which works because
    // on_event adds and drops entries in both together.
    for (std::size_t i = 0; i < sessions_.size(); ++i)
        if (sessions_[i]->number == n) return as_run_[i].get();
    return nullptr;
}

void ResultsBook::on_event(const Event& e) {
    if (const auto* closed = std::get_if<event::SessionClosed>(&e.data); closed != nullptr && closed->result) {
        // Both deques start with the same shared result; they differ only once a decision replaces
        // the entry in sessions_.
        sessions_.push_back(closed->result);
        as_run_.push_back(closed->result);
        // Drop from both ends at once, or as_run would pair a number with another session's
        // result. After the 21st session 20 are kept, while ended_count_ says 21.
        if (sessions_.size() > results_kept_in_memory) {
            sessions_.pop_front();
            as_run_.pop_front();
        }
        ++ended_count_;
        return;
    }
    // A steward's decision: the session's classification as it now stands,
    // when it is still kept.
    std::shared_ptr<const SessionResult> decided;
    if (const auto* given = std::get_if<event::PenaltyApplied>(&e.data)) decided = given->result;
    if (const auto* cleared = std::get_if<event::PenaltyCleared>(&e.data)) decided = cleared->result;
    if (!decided) return;
    // as_run_ is left alone, so the order before penalties stays available. A decision on a
    // session already dropped matches nothing and is ignored.
    for (auto& kept : sessions_)
        if (kept->number == decided->number) kept = decided;
}

namespace {

// "  penalty: car 3 (Ann) +5s: jumped the start"
std::string formatted_penalty_note(const Penalty& p) {
    std::string note = "  penalty: car ";
    ((note += std::to_string(p.car)) += " (") += printable_text(p.name);
    return (note += ") ") += penalty_text(p);
}

}  // namespace

std::vector<std::string> results_table(const SessionResult& s) {
    std::vector<std::string> lines;
    // snprintf cuts a longer line to fit, so an overlong track or driver name shortens the output
    // and cannot overrun the buffer.
    char line[512];
    std::snprintf(line, sizeof line, "results %d: %s at %s%s", s.number, session_name(s.session),
                  s.track.empty() ? "(no track)" : s.track.c_str(),
                  s.session == Race ? (", " + std::to_string(s.race_laps) + " laps").c_str() : "");
    lines.emplace_back(line);
    lines.emplace_back(
        "  pos car  driver               laps       time        gap   best lap (lap)   last lap  status");
    for (const ResultRow& r : s.rows) {
        const std::string gap = format_gap(r);
        // The status gathers its notes in order, for example "disconnected at lap 7, 2 laps
        // untimed, +5s".
        std::string status = result_status_name(r.status);
        if (r.status == ResultStatus::Disconnected || r.status == ResultStatus::Kicked)
            (status += " at lap ") += std::to_string(r.status_lap);
        if (const std::int32_t untimed = SessionResult::untimed_laps(r); untimed > 0)
            (status += untimed == 1 ? ", 1 lap" : (", " + std::to_string(untimed) + " laps")) += " untimed";
        if (const std::string mark = penalty_mark(r); !mark.empty()) (status += ", ") += mark;
        // The time column is total_ms without the penalty, which shows only in the status, while
        // the gap of a penalised race may include it. The name's width pads but does not cut, so a
        // long name pushes the later columns right.
        std::snprintf(line, sizeof line, "  %3d %3d  %-20s %4d  %9s  %9s  %9s (%2d)  %9s  %s", r.position, r.car,
                      printable_text(r.name).c_str(), r.laps, format_ms(r.total_ms).c_str(),
                      gap.empty() ? "-" : gap.c_str(), format_ms(r.best_lap_ms).c_str(), r.best_lap_number,
                      format_ms(r.last_lap_ms).c_str(), status.c_str());
        lines.emplace_back(line);
    }
    if (s.rows.empty()) lines.emplace_back("  (no cars)");
    for (const Penalty& p : s.penalties) lines.push_back(formatted_penalty_note(p));
    return lines;
}

std::string penalty_mark(const ResultRow& r) {
    // A disqualification hides any added time. Otherwise the car's penalties show as one sum: 5 s
    // and 10 s are 15000 ms, "+15s".
    if (r.disqualified) return "DSQ";
    if (r.penalty_ms <= 0) return {};
    std::string mark = "+";
    mark += std::to_string(r.penalty_ms / 1000);
    return mark += 's';
}

std::string penalty_text(const Penalty& p) {
    std::string text;
    if (p.kind == PenaltyKind::Disqualified) {
        text = "dsq";
    } else {
        text = '+';
        text += std::to_string(p.seconds);
        text += 's';
    }
    if (!p.reason.empty()) (text += ": ") += printable_text(p.reason);
    return text;
}

namespace {

// "session 4 (race): car 3 (Ann) "
std::string decision_head(const SessionResult* s, std::int32_t number, std::int32_t car, const std::string& name) {
    std::string head = "session ";
    head += std::to_string(number);
    // Without a result the kind of session is unknown, and the head reads "session 4: car 3".
    if (s != nullptr) ((head += " (") += session_name(s->session)) += ')';
    ((head += ": car ") += std::to_string(car)) += " (";
    (head += printable_text(name)) += ") ";
    return head;
}

// False also when there is no result or the car has no row in it.
bool disqualified_in(const SessionResult* s, std::int32_t car) {
    if (s != nullptr)
        for (const ResultRow& r : s->rows)
            if (r.car == car) return r.disqualified;
    return false;
}

// " - P1 -> P3", " - P2 as before", " - DSQ (was P1)", " - P1 (was DSQ)"
std::string decision_tail(bool was_out, std::int32_t before, bool out, std::int32_t after) {
    std::string tail = " - ";
    // When the car went out or came back, only one place means anything: the one it lost, or the
    // one it now has.
    if (was_out != out) {
        // Appends only: GCC 12 warns wrongly about a chain of + at -O3.
        tail += out ? "DSQ (was P" : "P";
        tail += std::to_string(out ? before : after);
        tail += out ? ")" : " (was DSQ)";
        return tail;
    }
    if (out) return tail += "DSQ as before";
    if (before == after) return ((tail += 'P') += std::to_string(after)) += " as before";
    ((tail += 'P') += std::to_string(before)) += " -> P";
    return tail += std::to_string(after);
}

}  // namespace

std::string penalty_line(const event::PenaltyApplied& d) {
    std::string line = decision_head(d.result.get(), d.number, d.penalty.car, d.penalty.name);
    line += penalty_text(d.penalty);
    // The result is the classification after the decision, so this is the car's state now; the
    // state before has to be worked out from it.
    const bool out = disqualified_in(d.result.get(), d.penalty.car);
    // Given, a penalty never takes a disqualification away.
    const bool was_out = out && d.penalty.kind != PenaltyKind::Disqualified;
    return line += decision_tail(was_out, d.position_before, out, d.position_after);
}

std::string penalty_line(const event::PenaltyCleared& d) {
    std::string line = decision_head(d.result.get(), d.number, d.car, d.name);
    line += "cleared ";
    // A disqualification among the cleared penalties is what tells that the car was out; the tail
    // then reads " - P1 (was DSQ)".
    bool was_out = false;
    for (std::size_t i = 0; i < d.cleared.size(); ++i) {
        if (i > 0) line += "; ";
        line += penalty_text(d.cleared[i]);
        was_out = was_out || d.cleared[i].kind == PenaltyKind::Disqualified;
    }
    return line += decision_tail(was_out, d.position_before, false, d.position_after);
}
