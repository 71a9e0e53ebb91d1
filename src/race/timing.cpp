#include "race/timing.h"

#include <algorithm>
#include <limits>
#include <map>
#include <tuple>

#include "protocol/messages.h"
#include "protocol/wire.h"

namespace {

// Lap ends and lap-chart places kept per car. A real session has far fewer; a
// client rocking over the line must not grow them for ever. Laps beyond are
// still counted, untimed.
constexpr std::size_t max_kept_laps = 1000;

std::int32_t clamp_ms(std::int64_t ms) {
    return static_cast<std::int32_t>(std::clamp<std::int64_t>(ms, std::numeric_limits<std::int32_t>::min(),
                                                              std::numeric_limits<std::int32_t>::max()));
}

int group(ResultStatus status) {
    switch (status) {
    case ResultStatus::Finished: return 0;
    case ResultStatus::Running: return 1;
    case ResultStatus::Disconnected:
    case ResultStatus::Kicked: return 2;
    }
    return 2;
}

// The gap rule of a race at the line, over crossing times of any unit: the
// car completed its lap n at `at`; `ahead_line(k)` is when the other
// completed lap k (k from 1 below `ahead_ends`); `ms` turns a time into the
// session clock's ms. Laps down when the other had completed more by then,
// the time between the two crossings of lap n when as many, else none.
template <class Line, class Ms>
std::pair<std::int32_t, std::int64_t> behind_at_line(std::size_t n, std::int64_t at, std::size_t ahead_ends,
                                                     const Line& ahead_line, const Ms& ms) {
    std::size_t ahead_laps = 0;
    while (ahead_laps + 1 < ahead_ends && ahead_line(ahead_laps + 1) <= at) ++ahead_laps;
    if (ahead_laps > n) return {static_cast<std::int32_t>(ahead_laps - n), -1};
    if (ahead_laps == n) return {0, ms(at) - ms(ahead_line(n))};
    return {0, -1};
}

// Other sessions: best lap against best lap.
std::pair<std::int32_t, std::int64_t> behind_on_best(const ResultRow& r, const ResultRow& ahead) {
    if (r.best_lap_ms >= 0 && ahead.best_lap_ms >= 0) return {0, r.best_lap_ms - ahead.best_lap_ms};
    return {0, -1};
}

}  // namespace

const char* penalty_kind_name(PenaltyKind kind) { return kind == PenaltyKind::Time ? "time" : "dsq"; }

const char* result_status_name(ResultStatus status) {
    switch (status) {
    case ResultStatus::Running: return "running";
    case ResultStatus::Finished: return "finished";
    case ResultStatus::Disconnected: return "disconnected";
    case ResultStatus::Kicked: return "kicked";
    }
    return "?";
}

std::int32_t SessionResult::untimed_laps(const ResultRow& r) {
    std::int32_t untimed = r.laps - static_cast<std::int32_t>(r.lap_ms.size());
    for (std::int64_t t : r.lap_ms) untimed += t < 0 ? 1 : 0;
    return std::max(untimed, 0);
}

SessionTiming::Car* SessionTiming::find(std::int32_t car) {
    return const_cast<Car*>(static_cast<const SessionTiming*>(this)->find(car));
}

const SessionTiming::Car* SessionTiming::find(std::int32_t car) const {
    if (car >= 0 && static_cast<std::size_t>(car) < index_.size()) {
        const std::int16_t at = index_[static_cast<std::size_t>(car)];
        return at == 0 ? nullptr : &cars_[static_cast<std::size_t>(at - 1)];
    }
    for (const Car& c : cars_)
        if (c.row.car == car) return &c;
    return nullptr;
}

void SessionTiming::begin(std::int32_t number, std::int32_t session, std::string track, std::int64_t start_ms,
                          std::int32_t race_laps, std::int64_t tick, const std::vector<Entrant>& cars) {
    // The rows' room is kept from one session to the next: a new session
    // should not cost a fresh table of max_cars rows.
    std::vector<Car> rows = std::move(cars_);
    rows.clear();
    std::vector<std::int32_t> crossings = std::move(crossings_at_lap_);
    crossings.clear();
    *this = SessionTiming{};
    cars_ = std::move(rows);
    crossings_at_lap_ = std::move(crossings);
    open_ = true;
    number_ = number;
    session_ = session;
    track_ = std::move(track);
    start_ms_ = start_ms;
    race_laps_ = race_laps;
    init_tick_ = tick;
    cars_.reserve(max_cars);
    for (const Entrant& e : cars) {
        if (find(e.car) != nullptr || cars_.size() >= max_cars) continue;
        Car c;
        c.row.car = e.car;
        c.row.name = e.name;
        c.row.nick = e.nick;
        cars_.push_back(std::move(c));
        index(e.car);
    }
}

void SessionTiming::index(std::int32_t car) {
    if (car >= 0 && static_cast<std::size_t>(car) < index_.size())
        index_[static_cast<std::size_t>(car)] = static_cast<std::int16_t>(cars_.size());
}

SessionTiming::Car* SessionTiming::row(std::int32_t car) {
    if (Car* c = find(car)) return c;
    if (!open_ || closed_ || cars_.size() >= max_cars) return nullptr;
    Car c;
    c.row.car = car;
    if (green_given()) c.line_ticks.assign(1, session_ == Race ? green_tick_ : -1);
    cars_.push_back(std::move(c));
    index(car);
    return &cars_.back();
}

void SessionTiming::set_laps_for_fixture(std::int32_t car, std::int32_t laps) {
    Car* c = row(car);
    if (c == nullptr) return;
    c->laps = laps;
    if (green_given())
        c->line_ticks.resize(std::min(static_cast<std::size_t>(std::max(laps, 0)), max_kept_laps) + 1, -1);
}

void SessionTiming::green(std::int64_t tick, const std::vector<std::int32_t>& behind_line) {
    if (!open_) return;
    green_tick_ = tick;
    crossings_at_lap_.clear();
    for (Car& c : cars_) {
        const bool behind = std::find(behind_line.begin(), behind_line.end(), c.row.car) != behind_line.end();
        c.laps = behind ? -1 : 0;
        // A race's lap 1 runs from the green; elsewhere it has no timed start.
        c.line_ticks.assign(1, session_ == Race ? tick : -1);
        c.last_line_tick = -1;
        c.best_ms = -1;
        c.best_number = 0;
        c.best_set_tick = -1;
        c.row.position_at_lap.clear();
    }
}

Crossing SessionTiming::cross_forward(std::int32_t car, std::int64_t tick) {
    Car* c = row(car);
    if (c == nullptr) return {};
    if (c->laps < std::numeric_limits<std::int32_t>::max()) ++c->laps;
    c->last_line_tick = tick;
    Crossing out{c->laps, -1};
    // Before the green the game counts on its own; after the finish (or the
    // end of the session) the classification stays as it was.
    if (!green_given() || closed_ || c->classified_laps >= 0 || c->laps <= 0) return out;

    const auto lap = static_cast<std::size_t>(c->laps);
    if (lap > max_kept_laps || c->line_ticks.size() != lap) return out;
    c->line_ticks.push_back(tick);
    const std::int64_t began = c->line_ticks[lap - 1];
    if (began >= 0 && tick > began) out.lap_ticks = tick - began;
    out.lap_ms = lap_ms(*c, lap);
    if (lap >= 2 && out.lap_ms > 0 && (c->best_ms < 0 || out.lap_ms < c->best_ms)) {
        c->best_ms = out.lap_ms;
        c->best_number = c->laps;
        c->best_set_tick = tick;
    }
    if (session_ == Race) {
        // The place it held at the line: one behind everyone who completed this lap earlier.
        if (crossings_at_lap_.size() < lap) crossings_at_lap_.resize(lap, 0);
        std::vector<std::int32_t>& chart = c->row.position_at_lap;
        if (chart.size() < lap) {
            chart.resize(lap, 0);
            chart[lap - 1] = ++crossings_at_lap_[lap - 1];
        }
    }
    return out;
}

void SessionTiming::cross_backward(std::int32_t car) {
    Car* c = find(car);
    if (c == nullptr || c->laps <= 0) return;
    --c->laps;
    if (c->classified_laps >= 0 || closed_) return;
    // The lap is taken back: it will be driven again, timed from the crossing before it.
    if (c->line_ticks.size() > static_cast<std::size_t>(c->laps) + 1) {
        c->line_ticks.resize(static_cast<std::size_t>(c->laps) + 1);
        if (c->best_number > c->laps) refresh_best(*c);
    }
}

void SessionTiming::refresh_best(Car& c) const {
    c.best_ms = -1;
    c.best_number = 0;
    c.best_set_tick = -1;
    for (std::size_t k = 2; k < c.line_ticks.size(); ++k) {
        const std::int64_t t = lap_ms(c, k);
        if (t > 0 && (c.best_ms < 0 || t < c.best_ms)) {
            c.best_ms = t;
            c.best_number = static_cast<std::int32_t>(k);
            c.best_set_tick = c.line_ticks[k];
        }
    }
}

void SessionTiming::moved(std::int32_t car, std::uint32_t dlong) {
    if (Car* c = row(car)) c->row.dlong = dlong;
}

void SessionTiming::white(std::int32_t car) {
    if (Car* c = find(car)) c->row.white = true;
}

std::int32_t SessionTiming::finish(std::int32_t car) {
    Car* c = find(car);
    ++finish_count_;
    if (c == nullptr) return finish_count_;
    c->row.status = ResultStatus::Finished;
    c->row.finish_position = finish_count_;
    if (c->classified_laps < 0) c->classified_laps = shown_laps(*c);
    return finish_count_;
}

void SessionTiming::left(std::int32_t car, bool kicked) {
    Car* c = find(car);
    if (c == nullptr || closed_ || c->row.status != ResultStatus::Running) return;
    c->row.status = kicked ? ResultStatus::Kicked : ResultStatus::Disconnected;
    c->classified_laps = shown_laps(*c);
    c->row.status_lap = c->classified_laps;
}

void SessionTiming::link(std::int32_t car, const RowLink& link) {
    if (Car* c = find(car); c != nullptr && !closed_) c->row.link = link;
}

bool SessionTiming::race_complete() const {
    if (!open_ || session_ != Race) return false;
    bool any_finished = false;
    for (const Car& c : cars_) {
        if (c.row.status == ResultStatus::Running) return false;
        any_finished = any_finished || c.row.status == ResultStatus::Finished;
    }
    return any_finished;
}

void SessionTiming::close() {
    if (!open_ || closed_) return;
    // A timed session is over for everyone still out: they finished it.
    if (session_ != Race)
        for (Car& c : cars_)
            if (c.row.status == ResultStatus::Running) c.row.status = ResultStatus::Finished;
    frozen_ = classify();
    frozen_.ended = true;
    closed_ = true;
}

std::int32_t SessionTiming::shown_laps(const Car& c) const {
    if (c.classified_laps >= 0) return c.classified_laps;
    return green_given() ? std::max(c.laps, 0) : 0;
}

std::int32_t SessionTiming::laps(std::int32_t car) const {
    const Car* c = find(car);
    return c == nullptr ? 0 : c->laps;
}

std::int64_t SessionTiming::clock_ms(std::int64_t tick) const {
    return ticks_to_ms(tick - (session_ == Race ? green_tick_ : init_tick_));
}

std::int64_t SessionTiming::lap_ms(const Car& c, std::size_t k) const {
    if (k == 0 || k >= c.line_ticks.size()) return -1;
    const std::int64_t began = c.line_ticks[k - 1];
    const std::int64_t ended = c.line_ticks[k];
    if (began < 0 || ended <= began) return -1;
    return clock_ms(ended) - clock_ms(began);
}

std::int32_t SessionTiming::line_time_ms(std::int32_t car) const {
    const Car* c = find(car);
    if (c == nullptr || c->last_line_tick < 0) return -1;
    if (session_ == Race && !green_given()) return -1;
    // A 32-bit session clock, as the game keeps it: it wraps after some 24 days.
    return static_cast<std::int32_t>(clock_ms(c->last_line_tick));
}

std::int32_t SessionTiming::best_lap_ms(std::int32_t car) const {
    const Car* c = find(car);
    return c == nullptr || c->best_ms <= 0 ? 0 : clamp_ms(c->best_ms);
}

bool SessionTiming::is_finished(std::int32_t car) const {
    const Car* c = find(car);
    return c != nullptr && c->row.status == ResultStatus::Finished && c->row.finish_position > 0;
}

std::int32_t SessionTiming::finish_position(std::int32_t car) const {
    const Car* c = find(car);
    return c == nullptr ? 0 : c->row.finish_position;
}

SessionTiming::OrderKey SessionTiming::key(const Car& c) const {
    if (session_ == Race) {
        switch (group(c.row.status)) {
        case 0: return {0, c.row.finish_position, 0};
        // On the road: the game's own count (a car still short of the line
        // after the green is behind one that crossed it), then distance.
        case 1: return {1, -static_cast<std::int64_t>(c.laps), -static_cast<std::int64_t>(c.row.dlong)};
        default: return {2, -shown_laps(c), c.line_ticks.empty() ? 0 : c.line_ticks.back()};
        }
    }
    // By best lap, a tie to the one set first; cars without one by laps done.
    if (c.best_ms >= 0) return {0, c.best_ms, c.best_set_tick};
    return {1, -shown_laps(c), 0};
}

SessionTiming::OrderKey SessionTiming::order_key(std::int32_t car) const {
    const Car* c = find(car);
    return c == nullptr ? OrderKey{3, 0, 0} : key(*c);
}

ResultRow SessionTiming::row_of(const Car& c) const {
    ResultRow r = c.row;
    r.laps = shown_laps(c);
    r.lap_ms.clear();
    const std::size_t timed_ends = std::min(c.line_ticks.size(), static_cast<std::size_t>(r.laps) + 1);
    for (std::size_t k = 1; k < timed_ends; ++k) r.lap_ms.push_back(lap_ms(c, k));
    if (!r.lap_ms.empty()) r.last_lap_ms = r.lap_ms.back();
    r.best_lap_ms = c.best_number <= r.laps ? c.best_ms : -1;
    r.best_lap_number = r.best_lap_ms >= 0 ? c.best_number : 0;
    if (r.position_at_lap.size() > static_cast<std::size_t>(r.laps))
        r.position_at_lap.resize(static_cast<std::size_t>(r.laps));
    if (session_ == Race && green_given() && r.laps >= 1 && timed_ends > static_cast<std::size_t>(r.laps))
        r.total_ms = clock_ms(c.line_ticks[static_cast<std::size_t>(r.laps)]);
    return r;
}

// How far `car` (row r) is behind `ahead`: laps down, else ms; {0, -1} for
// none. A race measures at the line: when the car completed its last lap,
// how far the other had got (the time between their crossings of that line,
// or the laps it had completed more). Other sessions: best lap against best lap.
std::pair<std::int32_t, std::int64_t> SessionTiming::behind(const Car& car, const ResultRow& r, const Car& ahead,
                                                            const ResultRow& ahead_row) const {
    if (session_ != Race) return behind_on_best(r, ahead_row);
    const auto n = static_cast<std::size_t>(r.laps);
    if (n == 0 || car.line_ticks.size() <= n) return {0, -1};
    return behind_at_line(
        n, car.line_ticks[n], ahead.line_ticks.size(), [&](std::size_t k) { return ahead.line_ticks[k]; },
        [this](std::int64_t tick) { return clock_ms(tick); });
}

SessionResult SessionTiming::classify() const {
    if (closed_) return frozen_;
    SessionResult s;
    s.number = number_;
    s.session = session_;
    s.track = track_;
    s.start_ms = start_ms_;
    s.race_laps = session_ == Race ? race_laps_ : 0;
    if (!open_) return s;

    std::vector<const Car*> order;
    order.reserve(cars_.size());
    for (const Car& c : cars_) order.push_back(&c);
    std::stable_sort(order.begin(), order.end(), [&](const Car* a, const Car* b) { return key(*a) < key(*b); });

    if (order.empty()) return s;
    s.rows.reserve(order.size());
    for (const Car* c : order) s.rows.push_back(row_of(*c));
    for (std::size_t i = 0; i < s.rows.size(); ++i) {
        ResultRow& r = s.rows[i];
        r.position = static_cast<std::int32_t>(i + 1);
        if (i == 0) continue;
        std::tie(r.gap_laps, r.gap_ms) = behind(*order[i], r, *order.front(), s.rows.front());
        std::tie(r.interval_laps, r.interval_ms) = behind(*order[i], r, *order[i - 1], s.rows[i - 1]);
    }
    return s;
}

namespace {

// A race row's crossings on the session clock, rebuilt from its lap times
// (lap 1 runs from the green, so they add up): entry k is when it completed
// lap k, entry 0 the green; cut short at the first untimed lap.
std::vector<std::int64_t> line_times(const ResultRow& r) {
    std::vector<std::int64_t> line{0};
    for (std::int64_t t : r.lap_ms) {
        if (t < 0) break;
        line.push_back(line.back() + t);
    }
    return line;
}

struct Decided {
    std::int64_t penalty_ms = 0;
    bool disqualified = false;
};

std::map<std::int32_t, Decided> decisions(const std::vector<Penalty>& penalties) {
    std::map<std::int32_t, Decided> out;
    for (const Penalty& p : penalties) {
        Decided& d = out[p.car];
        if (p.kind == PenaltyKind::Disqualified)
            d.disqualified = true;
        else
            d.penalty_ms += std::int64_t{p.seconds} * 1000;
    }
    return out;
}

// A penalised race: how far `r` is behind `ahead`. On the same lap count, by
// their totals with penalties; laps apart, at the line as it ran.
std::pair<std::int32_t, std::int64_t> behind_penalised(const ResultRow& r, const std::vector<std::int64_t>& line,
                                                       const ResultRow& ahead,
                                                       const std::vector<std::int64_t>& ahead_line) {
    if (r.laps == ahead.laps && r.total_ms >= 0 && ahead.total_ms >= 0)
        return {0, std::max<std::int64_t>(r.total_ms + r.penalty_ms - (ahead.total_ms + ahead.penalty_ms), 0)};
    const auto n = static_cast<std::size_t>(r.laps);
    if (n == 0 || line.size() <= n) return {0, -1};
    return behind_at_line(
        n, line[n], ahead_line.size(), [&](std::size_t k) { return ahead_line[k]; },
        [](std::int64_t ms) { return ms; });
}

}  // namespace

std::string penalty_refusal(const SessionResult& as_run, const std::vector<Penalty>& given, const Penalty& p) {
    const auto row =
        std::find_if(as_run.rows.begin(), as_run.rows.end(), [&](const ResultRow& r) { return r.car == p.car; });
    std::string why;
    if (row == as_run.rows.end()) {
        (why = "car ") += std::to_string(p.car);
        (why += " did not take part in session ") += std::to_string(as_run.number);
        return why;
    }
    if (given.size() >= max_penalties) {
        (why = "session ") += std::to_string(as_run.number);
        (why += " carries ") += std::to_string(max_penalties);
        return why += " penalties, the most it takes";
    }
    if (p.kind == PenaltyKind::Disqualified) {
        for (const Penalty& g : given)
            if (g.car == p.car && g.kind == PenaltyKind::Disqualified)
                return (why = "car ") += std::to_string(p.car) + " is already disqualified";
        return {};
    }
    if (p.seconds < 1 || p.seconds > max_penalty_seconds)
        return (why = "a time penalty is from 1 to ") += std::to_string(max_penalty_seconds) + " seconds";
    if (as_run.session != Race) {
        (why = "session ") += std::to_string(as_run.number);
        why +=
            " is classified by best lap, where added time means nothing: a time penalty is for a race (dsq "
            "applies to any session)";
        return why;
    }
    if (row->status == ResultStatus::Running) {
        (why = "car ") += std::to_string(p.car);
        why +=
            " was still out when the race was stopped and is placed by distance, not time: a time penalty "
            "does not apply (dsq does)";
        return why;
    }
    if (row->total_ms < 0) {
        (why = "car ") += std::to_string(p.car);
        return why += " completed no lap: it has no race time to add to";
    }
    return {};
}

SessionResult apply_penalties(const SessionResult& as_run, const std::vector<Penalty>& penalties) {
    SessionResult s = as_run;
    s.penalties = penalties;
    if (penalties.empty()) return s;
    const std::map<std::int32_t, Decided> decided = decisions(penalties);
    for (ResultRow& r : s.rows)
        if (const auto it = decided.find(r.car); it != decided.end()) {
            r.penalty_ms = it->second.penalty_ms;
            r.disqualified = it->second.disqualified;
        }

    // Time penalties: the cars of a race that finished (or left) on the same
    // lap count take the places they held among themselves, by total with
    // penalties (their order as run is by total already); a tie keeps it.
    if (s.session == Race) {
        std::map<std::pair<int, std::int32_t>, std::vector<std::size_t>> classes;
        for (std::size_t i = 0; i < s.rows.size(); ++i) {
            const ResultRow& r = s.rows[i];
            if (r.status != ResultStatus::Running) classes[{group(r.status), r.laps}].push_back(i);
        }
        for (const auto& [what, slots] : classes) {
            if (std::none_of(slots.begin(), slots.end(), [&](std::size_t i) { return s.rows[i].penalty_ms > 0; }))
                continue;
            std::vector<ResultRow> members;
            for (std::size_t i : slots) members.push_back(std::move(s.rows[i]));
            std::stable_sort(members.begin(), members.end(), [](const ResultRow& a, const ResultRow& b) {
                return a.total_ms + a.penalty_ms < b.total_ms + b.penalty_ms;
            });
            for (std::size_t k = 0; k < slots.size(); ++k) s.rows[slots[k]] = std::move(members[k]);
        }
    }
    // The disqualified last, in the order they had.
    std::stable_partition(s.rows.begin(), s.rows.end(), [](const ResultRow& r) { return !r.disqualified; });

    std::vector<std::vector<std::int64_t>> lines;
    for (const ResultRow& r : s.rows) lines.push_back(s.session == Race ? line_times(r) : std::vector<std::int64_t>{});
    for (std::size_t i = 0; i < s.rows.size(); ++i) {
        ResultRow& r = s.rows[i];
        r.position = static_cast<std::int32_t>(i + 1);
        r.gap_laps = r.interval_laps = 0;
        r.gap_ms = r.interval_ms = -1;
        if (i == 0 || r.disqualified) continue;
        auto behind = [&](std::size_t a) {
            return s.session == Race ? behind_penalised(r, lines[i], s.rows[a], lines[a])
                                     : behind_on_best(r, s.rows[a]);
        };
        std::tie(r.gap_laps, r.gap_ms) = behind(0);
        std::tie(r.interval_laps, r.interval_ms) = behind(i - 1);
    }
    return s;
}
