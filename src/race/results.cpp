#include "race/results.h"

#include <cstdio>
#include <string_view>
#include <type_traits>

#include "platform/log.h"
#include "protocol/messages.h"

const char* session_name(std::int32_t session) {
    switch (session) {
    case Practice: return "practice";
    case Qualifying: return "qualifying";
    case Warmup: return "warmup";
    case Race: return "race";
    default: return "session";
    }
}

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
    const bool formula = !text.empty() && std::string_view("=+-@").find(text[0]) != std::string_view::npos;
    if (!formula && text.find_first_of(",\"\r\n") == std::string::npos) return text;
    std::string out = formula ? "\"'" : "\"";
    for (char c : text) {
        if (c == '"') out += '"';
        out += c;
    }
    return out + "\"";
}

const SessionResult* ResultsBook::ended_session(std::int32_t n) const {
    if (sessions_.empty()) return nullptr;
    if (n == 0) return sessions_.back().get();
    for (const auto& s : sessions_)
        if (s->number == n) return s.get();
    return nullptr;
}

void ResultsBook::on_event(const Event& e) {
    if (const auto* closed = std::get_if<event::SessionClosed>(&e.data); closed != nullptr && closed->result) {
        sessions_.push_back(closed->result);
        if (sessions_.size() > results_kept_in_memory) sessions_.pop_front();
        ++ended_count_;
    }
}

std::vector<std::string> results_table(const SessionResult& s) {
    std::vector<std::string> lines;
    char line[512];
    std::snprintf(line, sizeof line, "results %d: %s at %s%s", s.number, session_name(s.session),
                  s.track.empty() ? "(no track)" : s.track.c_str(),
                  s.session == Race ? (", " + std::to_string(s.race_laps) + " laps").c_str() : "");
    lines.emplace_back(line);
    lines.emplace_back(
        "  pos car  driver               laps       time        gap   best lap (lap)   last lap  status");
    for (const ResultRow& r : s.rows) {
        const std::string gap = format_gap(r);
        std::string status = result_status_name(r.status);
        if (r.status == ResultStatus::Disconnected || r.status == ResultStatus::Kicked)
            (status += " at lap ") += std::to_string(r.status_lap);
        if (const std::int32_t untimed = SessionResult::untimed_laps(r); untimed > 0)
            (status += untimed == 1 ? ", 1 lap" : (", " + std::to_string(untimed) + " laps")) += " untimed";
        std::snprintf(line, sizeof line, "  %3d %3d  %-20s %4d  %9s  %9s  %9s (%2d)  %9s  %s", r.position, r.car,
                      printable_text(r.name).c_str(), r.laps, format_ms(r.total_ms).c_str(),
                      gap.empty() ? "-" : gap.c_str(), format_ms(r.best_lap_ms).c_str(), r.best_lap_number,
                      format_ms(r.last_lap_ms).c_str(), status.c_str());
        lines.emplace_back(line);
    }
    if (s.rows.empty()) lines.emplace_back("  (no cars)");
    return lines;
}
