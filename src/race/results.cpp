#include "race/results.h"

#include <algorithm>
#include <cstdio>
#include <type_traits>

#include "link/wire.h"
#include "platform/log.h"
#include "race/messages.h"

namespace {

// Lap times and lap-chart places kept per car and session. A real session
// has far fewer; a client rocking over the line must not grow them for ever.
constexpr std::size_t max_kept_laps = 1000;

}  // namespace

const char* result_status_name(ResultStatus status) {
    switch (status) {
    case ResultStatus::Running: return "running";
    case ResultStatus::Finished: return "finished";
    case ResultStatus::Disconnected: return "disconnected";
    case ResultStatus::Kicked: return "kicked";
    }
    return "?";
}

const char* session_name(std::int32_t session) {
    switch (session) {
    case Practice: return "practice";
    case Qualifying: return "qualifying";
    case Warmup: return "warmup";
    case Race: return "race";
    default: return "session";
    }
}

std::string format_ticks(std::int64_t ticks) {
    if (ticks < 0) return "-";
    const std::int64_t ms = ticks_to_ms(ticks);
    char text[32];
    std::snprintf(text, sizeof text, "%lld:%02lld.%03lld", static_cast<long long>(ms / 60000),
                  static_cast<long long>(ms / 1000 % 60), static_cast<long long>(ms % 1000));
    return text;
}

std::string format_gap(const SessionResult& s, const ResultRow& r) {
    // Built by appends: GCC 12 at -O3 warns (-Wrestrict) on the concatenation.
    std::string gap;
    if (r.position <= 1) return gap;
    if (r.gap_laps > 0) {
        gap += '+';
        gap += std::to_string(r.gap_laps);
        gap += r.gap_laps == 1 ? " lap" : " laps";
    } else if (r.gap_ticks > 0 || (r.gap_ticks == 0 && s.session == Race && r.total_ticks >= 0)) {
        gap += '+';
        gap += format_ticks(r.gap_ticks);
    }
    return gap;
}

const SessionResult* ResultsBook::open_session() const {
    if (sessions_.empty() || sessions_.back().ended) return nullptr;
    return &sessions_.back();
}

const SessionResult* ResultsBook::ended_session(std::int32_t n) const {
    if (n > 0) {
        if (n > static_cast<std::int32_t>(sessions_.size())) return nullptr;
        const SessionResult& s = sessions_[static_cast<std::size_t>(n - 1)];
        return s.ended ? &s : nullptr;
    }
    for (auto it = sessions_.rbegin(); it != sessions_.rend(); ++it)
        if (it->ended) return &*it;
    return nullptr;
}

ResultRow& ResultsBook::row_for(SessionResult& s, std::int32_t car) {
    for (ResultRow& r : s.rows)
        if (r.car == car) return r;
    ResultRow row;
    row.car = car;
    for (const auto& [number, driver] : drivers_)
        if (number == car) {
            row.name = driver.name;
            row.nick = driver.nick;
        }
    s.rows.push_back(std::move(row));
    return s.rows.back();
}

void ResultsBook::classify(SessionResult& s) const {
    auto& rows = s.rows;
    auto done = [](const ResultRow& r) { return r.status == ResultStatus::Finished; };
    auto gone = [](const ResultRow& r) {
        return r.status == ResultStatus::Disconnected || r.status == ResultStatus::Kicked;
    };
    if (s.session == Race) {
        // Finishers in their order; then whoever is still out there, by laps
        // and distance; then those who left, by the laps they had done.
        std::stable_sort(rows.begin(), rows.end(), [&](const ResultRow& a, const ResultRow& b) {
            const int ga = done(a) ? 0 : gone(a) ? 2 : 1;
            const int gb = done(b) ? 0 : gone(b) ? 2 : 1;
            if (ga != gb) return ga < gb;
            if (ga == 0) return a.position < b.position;
            if (a.laps != b.laps) return a.laps > b.laps;
            return ga == 1 && a.dlong > b.dlong;
        });
    } else {
        // By the best lap; cars without a timed lap last, by laps done.
        std::stable_sort(rows.begin(), rows.end(), [](const ResultRow& a, const ResultRow& b) {
            if ((a.best_lap_ticks < 0) != (b.best_lap_ticks < 0)) return a.best_lap_ticks >= 0;
            if (a.best_lap_ticks >= 0 && a.best_lap_ticks != b.best_lap_ticks) return a.best_lap_ticks < b.best_lap_ticks;
            return a.laps > b.laps;
        });
    }
    for (std::size_t i = 0; i < rows.size(); ++i) {
        ResultRow& r = rows[i];
        r.position = static_cast<std::int32_t>(i + 1);
        r.gap_ticks = 0;
        r.gap_laps = 0;
        if (i == 0) continue;
        const ResultRow& leader = rows[0];
        if (s.session == Race) {
            if (r.laps < leader.laps) {
                r.gap_laps = leader.laps - r.laps;
            } else if (r.total_ticks >= 0 && leader.total_ticks >= 0) {
                r.gap_ticks = r.total_ticks - leader.total_ticks;
            }
        } else if (r.best_lap_ticks >= 0 && leader.best_lap_ticks >= 0) {
            r.gap_ticks = r.best_lap_ticks - leader.best_lap_ticks;
        }
    }
}

void ResultsBook::end_session(std::int64_t) {
    if (sessions_.empty() || sessions_.back().ended) return;
    SessionResult& s = sessions_.back();
    classify(s);
    s.ended = true;
    for (const auto& subscriber : end_subscribers_) subscriber(s);
}

void ResultsBook::finish_if_everyone_did(std::int64_t wall_ms) {
    if (sessions_.empty() || sessions_.back().ended || sessions_.back().session != Race) return;
    const SessionResult& s = sessions_.back();
    bool any_finished = false;
    for (const ResultRow& r : s.rows) {
        if (r.status == ResultStatus::Running) return;
        any_finished = any_finished || r.status == ResultStatus::Finished;
    }
    if (any_finished) end_session(wall_ms);
}

SessionResult ResultsBook::live() const {
    if (const SessionResult* open = open_session()) {
        SessionResult s = *open;
        classify(s);
        return s;
    }
    return {};
}

void ResultsBook::on_event(const Event& e) {
    std::visit(
        [&](const auto& d) {
            using T = std::decay_t<decltype(d)>;
            SessionResult* open = sessions_.empty() || sessions_.back().ended ? nullptr : &sessions_.back();
            if constexpr (std::is_same_v<T, event::CarIdentified>) {
                auto it = std::find_if(drivers_.begin(), drivers_.end(), [&](const auto& p) { return p.first == d.car; });
                if (it == drivers_.end()) it = drivers_.insert(drivers_.end(), {d.car, Driver{}});
                it->second = Driver{d.name, d.nick};
            } else if constexpr (std::is_same_v<T, event::CarLeft>) {
                if (open != nullptr && d.car != 0) {
                    for (ResultRow& r : open->rows) {
                        if (r.car != d.car || r.status != ResultStatus::Running) continue;
                        r.status = d.reason == event::LeaveReason::Kicked ? ResultStatus::Kicked
                                                                          : ResultStatus::Disconnected;
                        r.status_lap = std::max(r.laps, 0);
                    }
                    finish_if_everyone_did(e.wall_ms);
                }
                // The number may come back with another driver.
                std::erase_if(drivers_, [&](const auto& p) { return p.first == d.car; });
            } else if constexpr (std::is_same_v<T, event::TrackSelected>) {
                track_ = d.track;
            } else if constexpr (std::is_same_v<T, event::SessionInitialised>) {
                end_session(e.wall_ms);
                SessionResult s;
                s.number = static_cast<std::int32_t>(sessions_.size() + 1);
                s.session = d.session;
                s.track = track_;
                s.start_ms = e.wall_ms;
                s.race_laps = d.laps;
                sessions_.push_back(std::move(s));
                for (std::int32_t car : d.cars) row_for(sessions_.back(), car);
                green_tick_ = -1;
                crossings_.clear();
            } else if constexpr (std::is_same_v<T, event::SessionClosed>) {
                end_session(e.wall_ms);
            } else if constexpr (std::is_same_v<T, event::CarEntered>) {
                if (open != nullptr) row_for(*open, d.car);
            } else if constexpr (std::is_same_v<T, event::SessionGreen>) {
                if (green_tick_ < 0) green_tick_ = e.tick;
            } else if constexpr (std::is_same_v<T, event::LapCompleted>) {
                if (open == nullptr) return;
                ResultRow& r = row_for(*open, d.car);
                if (r.status != ResultStatus::Running) return;  // laps after the flag are not the race's
                r.laps = std::max(d.lap, 0);
                if (d.lap_ticks >= 0) {
                    if (r.lap_ticks.size() < max_kept_laps) r.lap_ticks.push_back(d.lap_ticks);
                    r.last_lap_ticks = d.lap_ticks;
                    if (r.best_lap_ticks < 0 || d.lap_ticks < r.best_lap_ticks) {
                        r.best_lap_ticks = d.lap_ticks;
                        r.best_lap_number = d.lap;
                    }
                }
                if (open->session == Race && d.lap >= 1 && static_cast<std::size_t>(d.lap) <= max_kept_laps) {
                    if (green_tick_ >= 0) r.total_ticks = e.tick - green_tick_;
                    // The place it held when it crossed: one behind everyone who completed this lap earlier.
                    if (crossings_.size() < static_cast<std::size_t>(d.lap)) crossings_.resize(static_cast<std::size_t>(d.lap), 0);
                    const std::int32_t place = ++crossings_[static_cast<std::size_t>(d.lap - 1)];
                    r.position_at_lap.resize(static_cast<std::size_t>(d.lap), 0);
                    r.position_at_lap[static_cast<std::size_t>(d.lap - 1)] = place;
                }
            } else if constexpr (std::is_same_v<T, event::CarFinished>) {
                if (open == nullptr) return;
                ResultRow& r = row_for(*open, d.car);
                r.status = ResultStatus::Finished;
                r.position = d.position;
                finish_if_everyone_did(e.wall_ms);
            } else if constexpr (std::is_same_v<T, event::Standings>) {
                if (open == nullptr) return;
                for (const auto& s : d.rows) {
                    ResultRow& r = row_for(*open, s.car);
                    r.dlong = s.dlong;
                }
            }
        },
        e.data);
}

std::vector<std::string> results_table(const SessionResult& s) {
    std::vector<std::string> lines;
    char line[512];
    std::snprintf(line, sizeof line, "results %d: %s at %s%s", s.number, session_name(s.session),
                  s.track.empty() ? "(no track)" : s.track.c_str(),
                  s.session == Race ? (", " + std::to_string(s.race_laps) + " laps").c_str() : "");
    lines.emplace_back(line);
    lines.emplace_back("  pos car  driver               laps       time        gap   best lap (lap)   last lap  status");
    for (const ResultRow& r : s.rows) {
        const std::string gap = format_gap(s, r);
        std::string status = result_status_name(r.status);
        if (r.status == ResultStatus::Disconnected || r.status == ResultStatus::Kicked)
            (status += " at lap ") += std::to_string(r.status_lap);
        std::snprintf(line, sizeof line, "  %3d %3d  %-20s %4d  %9s  %9s  %9s (%2d)  %9s  %s", r.position, r.car,
                      printable_text(r.name).c_str(), r.laps, format_ticks(r.total_ticks).c_str(),
                      gap.empty() ? "-" : gap.c_str(),
                      format_ticks(r.best_lap_ticks).c_str(), r.best_lap_number,
                      format_ticks(r.last_lap_ticks).c_str(), status.c_str());
        lines.emplace_back(line);
    }
    if (s.rows.empty()) lines.emplace_back("  (no cars)");
    return lines;
}
