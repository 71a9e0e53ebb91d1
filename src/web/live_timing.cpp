#include "web/live_timing.h"

#include <algorithm>
#include <set>
#include <type_traits>

#include "race/messages.h"
#include "race/race.h"

namespace {

// A hostile car cannot grow a history without bound: laps past this keep no crossing.
constexpr std::size_t max_crossings = 10000;

const char* flag_word(std::int32_t code) {
    switch (code) {
    case GreenFlag: return "green";
    case YellowFlag: return "yellow";
    case WhiteFlag: return "white";
    case ChequeredFlag: return "chequered";
    default: return nullptr;
    }
}

// The same rule as the console's `tracks`: names every listing car has.
std::vector<LiveTrackName> common_tracks(const RaceControl& race) {
    std::map<std::string, std::pair<int, std::string>> seen;
    int listing = 0;
    for (const auto& car : race.cars) {
        if (car->phase < TrackMenu) continue;
        ++listing;
        std::set<std::string> counted;
        for (std::size_t i = 0; i < car->track_short_names.size(); ++i) {
            auto& entry = seen[car->track_short_names[i]];
            if (counted.insert(car->track_short_names[i]).second) ++entry.first;
            if (i < car->track_long_names.size()) entry.second = car->track_long_names[i];
        }
    }
    std::vector<LiveTrackName> out;
    for (const auto& [short_name, entry] : seen)
        if (entry.first == listing) out.push_back({short_name, entry.second});
    return out;
}

}  // namespace

void LiveTiming::reset_session() {
    history_.clear();
    standings_ = {};
    green_ = false;
    started_ = false;
    clock_stopped_ = -1;
    flag_ = "none";
}

std::int64_t LiveTiming::crossing(std::int32_t car, std::int32_t lap) const {
    const auto it = history_.find(car);
    if (it == history_.end() || lap < 0 || static_cast<std::size_t>(lap) >= it->second.crossings.size()) return -1;
    return it->second.crossings[static_cast<std::size_t>(lap)];
}

void LiveTiming::on_event(const Event& e) {
    dirty_ = true;
    tick_ = e.tick;
    wall_ms_ = e.wall_ms;
    std::visit(
        [&](const auto& d) {
            using T = std::decay_t<decltype(d)>;
            if constexpr (std::is_same_v<T, event::TrackListReceived> || std::is_same_v<T, event::CarConnected>)
                tracks_dirty_ = true;
            if constexpr (std::is_same_v<T, event::CarIdentified>) {
                names_[d.car] = d.name;
            } else if constexpr (std::is_same_v<T, event::TrackSelected>) {
                track_ = d.track;
                session_ = -1;
                reset_session();
            } else if constexpr (std::is_same_v<T, event::SessionInitialised>) {
                session_ = d.session;
                race_laps_ = d.laps;
                reset_session();
                clock_from_ = e.tick;
            } else if constexpr (std::is_same_v<T, event::SessionClosed>) {
                session_ = -1;  // back in a menu: no session runs
                reset_session();
            } else if constexpr (std::is_same_v<T, event::SessionStarted>) {
                started_ = true;
                clock_from_ = e.tick;
                if (session_ == Race) flag_ = "pace";
            } else if constexpr (std::is_same_v<T, event::SessionGreen>) {
                green_ = true;
                clock_from_ = e.tick;
                history_.clear();  // laps count again from the green
            } else if constexpr (std::is_same_v<T, event::FlagShown>) {
                const char* word = flag_word(d.code);
                if (word == nullptr) return;
                if (d.car == 0) {
                    flag_ = word;
                } else if (d.code == WhiteFlag) {
                    history_[d.car].white = true;
                    if (flag_ == "green") flag_ = "white";  // the leader's last lap
                } else if (d.code == ChequeredFlag) {
                    if (flag_ != "chequered") clock_stopped_ = e.tick;
                    flag_ = "chequered";
                }
            } else if constexpr (std::is_same_v<T, event::LapCompleted>) {
                CarHistory& h = history_[d.car];
                if (d.lap >= 0 && static_cast<std::size_t>(d.lap) < max_crossings) {
                    if (h.crossings.size() <= static_cast<std::size_t>(d.lap))
                        h.crossings.resize(static_cast<std::size_t>(d.lap) + 1, -1);
                    h.crossings[static_cast<std::size_t>(d.lap)] = e.tick;
                }
                h.last_lap_ticks = d.lap_ticks;
                if (d.lap_ticks > 0 && (h.best_lap_ticks < 0 || d.lap_ticks < h.best_lap_ticks))
                    h.best_lap_ticks = d.lap_ticks;
            } else if constexpr (std::is_same_v<T, event::Standings>) {
                standings_ = d;
            } else if constexpr (std::is_same_v<T, event::CarLeft>) {
                if (d.car != 0) names_.erase(d.car);
                tracks_dirty_ = true;
            }
        },
        e.data);
}

void LiveTiming::session_ended(const SessionResult& result) {
    dirty_ = true;
    ended_.push_back(result);
    results_ = std::make_shared<const std::vector<SessionResult>>(ended_);
}

std::shared_ptr<const LiveSnapshot> LiveTiming::build() {
    if (!dirty_) return nullptr;
    dirty_ = false;
    auto s = std::make_shared<LiveSnapshot>();
    s->version = ++version_;
    s->tick = std::max(tick_, race_.tick);
    s->wall_ms = wall_ms_;
    s->track = track_;
    s->session = session_;
    s->started = started_;
    s->green = green_;
    s->flag = flag_;
    if (started_) s->clock_ticks = (clock_stopped_ >= 0 ? clock_stopped_ : s->tick) - clock_from_;
    s->race_laps = race_laps_;
    s->track_length = standings_.track_length != 0 ? standings_.track_length : race_.track_length();

    const auto& rows = standings_.rows;
    const std::int32_t leader_laps = rows.empty() ? 0 : rows.front().laps;
    // The most laps anyone completed, also once the cars have gone.
    std::int32_t most_laps = std::max(0, leader_laps);
    for (const auto& [car, h] : history_)
        most_laps = std::max(most_laps, static_cast<std::int32_t>(h.crossings.size()) - 1);
    if (session_ == Race) s->laps_to_go = std::max(0, race_laps_ - most_laps);
    const std::int64_t fastest = [&] {
        std::int64_t best = -1;
        for (const auto& [car, h] : history_)
            if (h.best_lap_ticks > 0 && (best < 0 || h.best_lap_ticks < best)) best = h.best_lap_ticks;
        return best;
    }();
    s->standings.reserve(rows.size());
    for (std::size_t i = 0; i < rows.size(); ++i) {
        const event::StandingsRow& r = rows[i];
        LiveCar c;
        c.position = static_cast<std::int32_t>(i + 1);
        c.car = r.car;
        if (const auto n = names_.find(r.car); n != names_.end()) c.name = n->second;
        c.laps = r.laps;
        c.dlong = r.dlong;
        c.finished = r.finished;
        if (const auto h = history_.find(r.car); h != history_.end()) {
            c.last_lap_ticks = h->second.last_lap_ticks;
            c.best_lap_ticks = h->second.best_lap_ticks;
            c.white = h->second.white;
        }
        if (i == 0) {
            c.gap_ticks = 0;
        } else if (session_ == Race) {
            // Laps down when the leader is a whole lap or more ahead on the
            // track, else the time between the two at the line of this car's lap.
            const std::int64_t length = s->track_length;
            const std::int64_t ahead = (static_cast<std::int64_t>(leader_laps) - r.laps) * length +
                                       static_cast<std::int64_t>(rows.front().dlong) - r.dlong;
            if (length > 0 && ahead >= length) {
                c.gap_laps = static_cast<std::int32_t>(ahead / length);
            } else {
                const std::int64_t mine = crossing(r.car, r.laps);
                const std::int64_t theirs = crossing(rows.front().car, r.laps);
                if (mine >= 0 && theirs >= 0) c.gap_ticks = mine - theirs;
            }
        } else if (fastest > 0 && c.best_lap_ticks > 0) {
            c.gap_ticks = c.best_lap_ticks - fastest;
        }
        s->standings.push_back(std::move(c));
    }
    // Finishing places: in the order the race gave them. Finished cars drive
    // on, so once one has the flag they lead the table in that order.
    bool any_finished = false;
    for (const auto& car : race_.cars)
        for (auto& c : s->standings)
            if (c.car == car->car_number && car->finished) {
                c.finish_position = car->finish_position;
                any_finished = true;
            }
    if (any_finished && session_ == Race) {
        std::stable_sort(s->standings.begin(), s->standings.end(), [](const LiveCar& a, const LiveCar& b) {
            const std::int32_t pa = a.finish_position > 0 ? a.finish_position : 1 << 30;
            const std::int32_t pb = b.finish_position > 0 ? b.finish_position : 1 << 30;
            return pa < pb;
        });
        for (std::size_t i = 0; i < s->standings.size(); ++i) s->standings[i].position = static_cast<std::int32_t>(i + 1);
    }

    for (const auto& car : race_.cars) {
        LiveEntrant en;
        en.car = car->car_number;
        if (const auto n = names_.find(car->car_number); n != names_.end()) en.name = n->second;
        en.phase = car->phase;
        s->entrants.push_back(std::move(en));
    }
    if (tracks_dirty_) {
        tracks_ = common_tracks(race_);
        tracks_dirty_ = false;
    }
    s->tracks = tracks_;
    s->results = results_;
    s->results_version = ended_.size();
    return s;
}
