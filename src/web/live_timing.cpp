/*
 * Folds the race's events into the state of the live page and builds snapshots from it. on_event
 * updates the session, clock, flag and kept results and marks the state dirty; build then copies
 * that state, together with standings and entrants read from the race at that moment, into a new
 * snapshot. Settings publish no event, so build compares them itself. Both run on the race's side,
 * and a snapshot is not changed once it is returned.
 */
#include "web/live_timing.h"

#include <algorithm>
#include <set>
#include <type_traits>
#include <utility>

#include "protocol/messages.h"
#include "race/race.h"
#include "race/setting_table.h"

namespace {

// Null for a code the page has no word for; on_event then leaves the flag as it was.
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
    // For each short name, the number of cars that list it and the long name seen last.
    std::map<std::string, std::pair<int, std::string>> seen;
    int listing = 0;
    for (const auto& car : race.cars) {
        if (car->phase < TrackMenu) continue;
        ++listing;
        std::set<std::string> counted;
        for (std::size_t i = 0; i < car->track_short_names.size(); ++i) {
            auto& entry = seen[car->track_short_names[i]];
            // A name repeated in one car's list counts once. Otherwise, with two cars listing, one
            // car naming a track twice would reach 2 and pass it off as common to both.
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

// Rows keep the classification's order, which fill_standings relies on for the leader.
std::vector<LiveCar> live_standings(const SessionResult& classification) {
    std::vector<LiveCar> out;
    out.reserve(classification.rows.size());
    for (const ResultRow& r : classification.rows) {
        LiveCar c;
        c.position = r.position;
        c.car = r.car;
        c.name = r.name;
        c.laps = r.laps;
        c.dlong = r.dlong;
        c.last_lap_ms = r.last_lap_ms;
        c.best_lap_ms = r.best_lap_ms;
        c.gap_laps = r.gap_laps;
        c.gap_ms = r.gap_ms;
        c.interval_laps = r.interval_laps;
        c.interval_ms = r.interval_ms;
        c.status = r.status;
        c.white = r.white;
        c.finished = r.status == ResultStatus::Finished;
        c.finish_position = r.finish_position;
        out.push_back(std::move(c));
    }
    return out;
}

// Leaves session_, race_laps_ and clock_from_ to the caller. The old clock_from_ does no harm, as
// fill_session reads it only once started_ is set.
void LiveTiming::reset_session() {
    green_ = false;
    started_ = false;
    clock_stopped_ = -1;
    flag_ = "none";
}

void LiveTiming::on_event(const Event& e) {
    // Set before the event is looked at, so even one that no branch below handles leads to a new
    // snapshot.
    dirty_ = true;
    tick_ = e.tick;
    wall_ms_ = e.wall_ms;
    std::visit(
        [&](const auto& d) {
            using T = std::decay_t<decltype(d)>;
            // Stands apart from the chain below: these events only make the common track list
            // stale, and build works it out again once however many arrive.
            if constexpr (std::is_same_v<T, event::TrackListReceived> || std::is_same_v<T, event::CarConnected> ||
                          std::is_same_v<T, event::CarLeft>)
                tracks_dirty_ = true;
            if constexpr (std::is_same_v<T, event::TrackSelected>) {
                track_ = d.track;
                session_ = -1;
                reset_session();
            } else if constexpr (std::is_same_v<T, event::SessionInitialised>) {
                session_ = d.session;
                race_laps_ = d.laps;
                reset_session();
                clock_from_ = e.tick;
            } else if constexpr (std::is_same_v<T, event::SessionClosed>) {
                if (d.result) {
                    // The newest only: older ones are in the results folder.
                    ended_.push_back(*d.result);
                    // One result is added at a time, so dropping the oldest one is enough.
                    // ended_count_ goes on counting, so the version still moves when the size no
                    // longer does.
                    if (ended_.size() > results_kept_in_memory) ended_.erase(ended_.begin());
                    ++ended_count_;
                    // A fresh copy, never a change in place: snapshots already handed out share
                    // the old vector with another thread.
                    results_ = std::make_shared<const std::vector<SessionResult>>(ended_);
                }
                // The cars went back to a menu: no session runs. A race that
                // every car finished stays on show until the next one.
                if (race_.session == NoSession) {
                    // race_.session is read while the event is handled, so the race must already
                    // have left the session by then for the page to be cleared.
                    session_ = -1;
                    reset_session();
                }
            } else if constexpr (std::is_same_v<T, event::PenaltyApplied> || std::is_same_v<T, event::PenaltyCleared>) {
                // The session's classification as the stewards left it, when
                // it is still kept; the version moves either way, so the
                // page reads its archive again too.
                for (SessionResult& kept : ended_)
                    if (d.result && kept.number == d.result->number) kept = *d.result;
                // Counted even when the session is no longer kept, so results_version changes
                // either way.
                ++decisions_;
                results_ = std::make_shared<const std::vector<SessionResult>>(ended_);
            } else if constexpr (std::is_same_v<T, event::SessionStarted>) {
                started_ = true;
                // The clock starts here and starts again at SessionGreen, so a race's pace lap is
                // not part of its time.
                clock_from_ = e.tick;
                if (session_ == Race) flag_ = "pace";
            } else if constexpr (std::is_same_v<T, event::SessionGreen>) {
                green_ = true;
                clock_from_ = e.tick;
            } else if constexpr (std::is_same_v<T, event::FlagShown>) {
                const char* word = flag_word(d.code);
                if (word == nullptr) return;
                // Car 0 sets the flag for the whole session. For a single car only white and
                // chequered count, and a green or yellow shown to it changes nothing.
                if (d.car == 0) {
                    flag_ = word;
                } else if (d.code == WhiteFlag) {
                    // Only green gives way to white, so one car's white flag does not hide a
                    // yellow or a chequered.
                    if (flag_ == "green") flag_ = "white";  // the leader's last lap
                } else if (d.code == ChequeredFlag) {
                    // Only the first car to get the chequered flag stops the clock; later ones
                    // find the flag already set and leave the time alone.
                    if (flag_ != "chequered") clock_stopped_ = e.tick;
                    flag_ = "chequered";
                }
            } else if constexpr (std::is_same_v<T, event::Standings>) {
                track_length_ = d.track_length;
            }
        },
        e.data);
}

std::pair<std::vector<LiveSetting>, std::vector<LiveSetting>> LiveTiming::read_settings() const {
    std::pair<std::vector<LiveSetting>, std::vector<LiveSetting>> out;
    // Only the name's pointer is stored, and LiveSetting's == compares pointers, not text. The
    // tables' names must therefore stay at one address for as long as snapshots live.
    for (const SettingInfo& info : setting_table()) out.first.push_back({info.name, info.value(race_.settings)});
    for (const SwitchInfo& info : switch_table()) out.second.push_back({info.name, race_.*info.field ? 1 : 0});
    return out;
}

std::shared_ptr<const LiveSnapshot> LiveTiming::build() {
    auto [settings, switches] = read_settings();
    // Must come before the dirty test, since a changed setting may be the only news. dirty_ starts
    // true, so the first call returns a snapshot.
    if (settings != settings_ || switches != switches_) {
        settings_ = std::move(settings);
        switches_ = std::move(switches);
        dirty_ = true;
    }
    if (!dirty_) return nullptr;
    dirty_ = false;
    auto s = std::make_shared<LiveSnapshot>();
    s->version = ++version_;
    s->settings = settings_;
    s->switches = switches_;
    fill_session(*s);
    fill_standings(*s);
    fill_entrants(*s);
    fill_tracks_and_results(*s);
    s->program = program_;
    return s;
}

void LiveTiming::set_program(LiveProgram program) {
    // An unchanged program can be handed in every tick without causing a snapshot each time.
    if (program == program_) return;
    program_ = std::move(program);
    dirty_ = true;
}

// The session's state: its clock, its flag, its track.
void LiveTiming::fill_session(LiveSnapshot& s) const {
    // With no recent event tick_ lags behind, and a snapshot made for a changed setting would show
    // an old clock.
    s.tick = std::max(tick_, race_.tick);
    s.wall_ms = wall_ms_;
    s.track = track_;
    s.session = session_;
    s.started = started_;
    s.green = green_;
    s.flag = flag_;
    // Started at tick 1000 and now at 1500 gives 500; stopped at 1400 it stays at 400. The test is
    // >= 0 because -1 means not stopped.
    if (started_) s.clock_ticks = (clock_stopped_ >= 0 ? clock_stopped_ : s.tick) - clock_from_;
    s.race_laps = race_laps_;
    s.track_length = track_length_ != 0 ? track_length_ : race_.track_length();
}

// The session's classification as its timing decides it, the same rows the
// console and the results files show.
void LiveTiming::fill_standings(LiveSnapshot& s) const {
    // Without a session the standings stay empty and laps_to_go keeps its -1.
    if (session_ < 0 || race_.timing.number() <= 0) return;
    const SessionResult classification = race_.timing.classify();
    s.standings = live_standings(classification);
    // The first row is the leader: 50 laps with 47 done leaves 3. Held at 0 should the leader's
    // count pass the distance.
    if (session_ == Race && !classification.rows.empty())
        s.laps_to_go = std::max(0, race_laps_ - classification.rows.front().laps);
}

void LiveTiming::fill_entrants(LiveSnapshot& s) const {
    // Takes every connected car whatever its phase, so cars still in a menu are listed too.
    for (const auto& car : race_.cars) {
        LiveEntrant en;
        en.car = car->car_number;
        en.name = car->driver_name;
        en.phase = car->phase;
        s.entrants.push_back(std::move(en));
    }
}

void LiveTiming::fill_tracks_and_results(LiveSnapshot& s) {
    // Not const like the other fill methods, because it refreshes the cached track list here.
    if (tracks_dirty_) {
        tracks_ = common_tracks(race_);
        tracks_dirty_ = false;
    }
    s.tracks = tracks_;
    s.results = results_;
    // Both counters only grow, so their sum changes whenever either does.
    s.results_version = ended_count_ + decisions_;
}
