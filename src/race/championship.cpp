/*
 * Turns saved sessions into league standings in stages: the sessions that count are picked and
 * sorted oldest first, their rows are added to per-driver tallies, then each driver's worst races
 * are dropped, the rest are summed and the drivers are ranked. Index i means the same session in
 * the list of sessions and in each driver's results, so the counted list must be final before the
 * first row is added. Sessions must be added in that order, because the shown spelling and the
 * session of a driver's best place depend on it. The JSON, CSV and table writers only format the
 * outcome and decide no score.
 */
#include "race/championship.h"

#include <algorithm>
#include <cstdio>
#include <deque>
#include <map>
#include <tuple>

#include "platform/log.h"
#include "protocol/messages.h"
#include "race/results.h"

namespace {

using nlohmann::json;

// Strips spaces and tabs only. Text made of nothing else gives an empty string; the early return
// is needed because substr throws when its start is npos.
std::string trimmed(const std::string& text) {
    const auto first = text.find_first_not_of(" \t");
    if (first == std::string::npos) return {};
    return text.substr(first, text.find_last_not_of(" \t") - first + 1);
}

// One driver while the sessions are added up.
struct Tally {
    std::string key;
    std::string shown;
    ChampionshipDriver row;
    // Grows only as far as the worst place reached, so two drivers' lists can differ in length and
    // a reader must take a missing entry as 0.
    std::vector<std::int32_t> places;  // how often each place (index 0: wins) among scoring race results
    // SIZE_MAX stands for no scoring race yet, which sorts after every real index.
    std::size_t best_at = SIZE_MAX;    // the counted session where the best place was first reached
    std::int32_t best_place = 0;
};

class Tallies {
public:
    Tallies(const ChampionshipSettings& settings, std::size_t sessions) : sessions_(sessions) {
        for (const auto& [from, to] : settings.aliases) {
            aliases_[driver_key(from)] = trimmed(to);
            // The target name maps to itself as well, so a row that already carries it in another
            // case is shown as the settings write it. With "Bob" -> "Robert", a row "ROBERT" is
            // shown as "Robert".
            aliases_[driver_key(to)] = trimmed(to);
        }
    }
    // The driver a row's name is; called session by session, oldest first, so
    // the latest spelling is the one shown.
    Tally& driver(const std::string& name) {
        std::string key = driver_key(name);
        std::string shown = trimmed(name);
        // The alias is looked up once and its target is not looked up again. The key is then made
        // from the target, so both names land on one tally.
        if (const auto alias = aliases_.find(key); alias != aliases_.end()) {
            shown = alias->second;
            key = driver_key(shown);
        }
        // all.size() is read before the push below, so it is the index the new tally will get. For
        // a known driver the stored index stays as it is.
        const auto [it, added] = index_.try_emplace(key, all.size());
        if (added) {
            all.push_back({key, shown, {}, {}, SIZE_MAX, 0});
            // Sized once, here, and not resized during the adding, so pointers to single results
            // stay valid. A session the driver misses keeps the default entry with present false.
            all.back().row.results.resize(sessions_);
        }
        Tally& t = all[it->second];
        t.shown = shown;
        return t;
    }
    std::deque<Tally> all;  // a deque: a Tally keeps its address as drivers are added

private:
    std::size_t sessions_;
    std::map<std::string, std::string> aliases_;  // key -> the name shown
    std::map<std::string, std::size_t> index_;    // key -> into all
};

// Whether a result's place scores and counts back: not for a disqualified
// car, nor for an unfinished one when those do not score.
bool scoring(const ChampionshipResult& r, const ChampionshipSettings& settings) {
    return r.present && !r.disqualified && r.place > 0 && (r.finished || settings.points_for_unfinished);
}

// Places are given first and points afterwards, because the fastest lap bonus needs to know which
// cars score. Example: A finishes, B is disqualified, C does not finish and D finishes. The places
// are 1, none, 2 and 3, and when unfinished cars do not score, C earns nothing but D still scores
// as third.
void add_session(Tallies& tallies, const SessionResult& s, std::size_t at, const ChampionshipSettings& settings) {
    std::vector<std::pair<Tally*, ChampionshipResult*>> scored;  // in classified order
    std::int32_t place = 0;
    for (const ResultRow& row : s.rows) {
        Tally& t = tallies.driver(row.name);
        ChampionshipResult& r = t.row.results[at];
        if (r.present) continue;  // a second car of the same driver: the first one's place stands
        r.present = true;
        r.disqualified = row.disqualified;
        r.finished = row.status == ResultStatus::Finished;
        if (row.disqualified) continue;
        // Counted after the duplicate and disqualified rows are skipped, so neither leaves a gap.
        // An unfinished car does use up a place, whether it scores or not.
        r.place = ++place;
        if (s.session == Race && scoring(r, settings)) scored.emplace_back(&t, &r);
    }
    // Returns before the points table is applied; since only races and qualifyings are counted,
    // what follows is for races.
    if (s.session == Qualifying) {
        // Pole: the first car placed, when it set a time (a qualifying ends
        // with the cars still out: finishing is no condition here); a
        // qualifying earns nothing else, and its places do not count back.
        for (const ResultRow& row : s.rows) {
            if (row.disqualified) continue;
            ChampionshipResult& r = tallies.driver(row.name).row.results[at];
            if (row.best_lap_ms >= 0) {
                r.pole = true;
                r.points = settings.pole_points;
            }
            // Stops at the first car not disqualified, with or without a time: when that car has
            // none, the pole does not pass to the next one.
            break;
        }
        return;
    }
    // The fastest lap among the scoring cars; a tie goes to the car placed higher.
    const ResultRow* fastest = nullptr;
    // The strict comparison keeps the earlier row on equal times. A negative best lap means no
    // time, and must be ruled out or it would beat every real one.
    for (const ResultRow& row : s.rows)
        if (!row.disqualified && row.best_lap_ms >= 0 &&
            (fastest == nullptr || row.best_lap_ms < fastest->best_lap_ms) &&
            scoring(tallies.driver(row.name).row.results[at], settings))
            fastest = &row;
    for (auto& [t, r] : scored) {
        // Places start at 1 and the table at 0. Scoring requires a place above 0, so the
        // subtraction cannot wrap. A place beyond the table earns 0 but still counts for breaking
        // ties: with ten entries, place 11 gets no points.
        const auto index = static_cast<std::size_t>(r->place - 1);
        r->points = index < settings.points.size() ? settings.points[index] : 0;
        if (t->places.size() <= index) t->places.resize(index + 1);
        ++t->places[index];
        // Only a strictly better place moves best_at, so a repeat of the same place keeps the
        // earlier session.
        if (t->best_place == 0 || r->place < t->best_place) {
            t->best_place = r->place;
            t->best_at = at;
        }
    }
    if (fastest != nullptr) {
        ChampionshipResult& r = tallies.driver(fastest->name).row.results[at];
        r.fastest_lap = true;
        // Added after the loop above, which assigns points and would overwrite the bonus. The
        // bonus belongs to this race's result and is lost with it when the race is dropped.
        r.points += settings.fastest_lap_points;
    }
}

// Marks the driver's worst N race results dropped and sums the rest.
void drop_and_sum(ChampionshipDriver& d, const std::vector<ChampionshipSessionInfo>& sessions, std::int32_t n) {
    std::vector<std::size_t> races;
    for (std::size_t i = 0; i < sessions.size(); ++i)
        if (sessions[i].session == Race) races.push_back(i);
    // The worst first: the fewest points, a race missed, the latest.
    std::sort(races.begin(), races.end(), [&](std::size_t a, std::size_t b) {
        // The tuple puts the result to drop first: false sorts before true, so a missed race goes
        // before one driven for 0 points, and the negated index puts the later session first. With
        // races 1 and 4 both missed, -4 is less than -1, so race 4 is dropped first.
        const ChampionshipResult &ra = d.results[a], &rb = d.results[b];
        return std::make_tuple(ra.points, ra.present, -static_cast<std::int64_t>(a)) <
               std::make_tuple(rb.points, rb.present, -static_cast<std::int64_t>(b));
    });
    // A negative n is raised to 0 before the cast, which would otherwise turn it into a huge count
    // and drop every race.
    for (std::size_t i = 0; i < races.size() && i < static_cast<std::size_t>(std::max(0, n)); ++i)
        d.results[races[i]].dropped = true;
    d.points = 0;
    for (const ChampionshipResult& r : d.results)
        if (!r.dropped) d.points += r.points;
}

// -1 when a is ahead of b, 1 when behind, 0 when they are equal on every count.
int compare(const Tally& a, const Tally& b) {
    if (a.row.points != b.row.points) return a.row.points > b.row.points ? -1 : 1;
    // The first place with differing counts decides, the shorter list being read as padded with
    // zeros. Counts {2, 0, 1} beat {2, 0, 0, 5}, because one third place outweighs any number of
    // fourths.
    for (std::size_t i = 0; i < std::max(a.places.size(), b.places.size()); ++i) {
        const std::int32_t na = i < a.places.size() ? a.places[i] : 0;
        const std::int32_t nb = i < b.places.size() ? b.places[i] : 0;
        if (na != nb) return na > nb ? -1 : 1;
    }
    // Reached only when all counts match, so both drivers have the same best place and the
    // sessions can be compared directly.
    if (a.best_at != b.best_at) return a.best_at < b.best_at ? -1 : 1;
    return 0;
}

}  // namespace

std::string driver_key(const std::string& name) {
    std::string key = trimmed(name);
    // Done by hand, not with tolower, so the result does not depend on the locale and bytes
    // outside ASCII stay as they are.
    for (char& c : key)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return key;
}

// All the filters must pass: a listed file whose date is out of range does not count.
bool championship_counts(const ChampionshipSettings& settings, const std::string& id, const std::string& start,
                         std::int32_t session) {
    if (session != Race && !(session == Qualifying && settings.qualifying)) return false;
    if (!settings.files.empty() && std::find(settings.files.begin(), settings.files.end(), id) == settings.files.end())
        return false;
    // Dates written YYYY-MM-DD order the same as text and as dates. The time is cut off so that a
    // session on the last day still counts: "2026-12-17T20:15:01" would compare greater than
    // "2026-12-17".
    const std::string date = start.substr(0, 10);
    return (settings.from.empty() || date >= settings.from) && (settings.to.empty() || date <= settings.to);
}

Standings compute_championship(const std::vector<ChampionshipSession>& sessions, const ChampionshipSettings& settings) {
    std::vector<const ChampionshipSession*> counted;
    for (const ChampionshipSession& s : sessions)
        if (championship_counts(settings, s.id, s.start, s.session.session)) counted.push_back(&s);
    // The id breaks ties between equal start times, so the outcome does not depend on the order
    // the sessions were handed in.
    std::sort(counted.begin(), counted.end(), [](const ChampionshipSession* a, const ChampionshipSession* b) {
        return std::tie(a->session.start_ms, a->id) < std::tie(b->session.start_ms, b->id);
    });
    Standings out;
    out.name = settings.name;
    if (counted.size() > championship_max_sessions) {
        out.left_out = counted.size() - championship_max_sessions;
        // The oldest are at the front, so 1003 counted sessions lose their first three and
        // left_out is 3.
        counted.erase(counted.begin(), counted.begin() + static_cast<std::ptrdiff_t>(out.left_out));
    }
    for (const ChampionshipSession* s : counted)
        out.sessions.push_back({s->id, s->start, s->session.session, s->session.track});

    Tallies tallies(settings, counted.size());
    for (std::size_t i = 0; i < counted.size(); ++i) add_session(tallies, counted[i]->session, i, settings);
    for (Tally& t : tallies.all) {
        t.row.driver = t.shown;
        drop_and_sum(t.row, out.sessions, settings.drop_worst);
        // Wins come from the place counts, which include dropped races.
        t.row.wins = t.places.empty() ? 0 : t.places[0];
    }
    std::vector<Tally*> order;
    for (Tally& t : tallies.all) order.push_back(&t);
    // Drivers equal on every count are ordered by key, which is unique to each tally, so the list
    // is the same on every run.
    std::stable_sort(order.begin(), order.end(), [](const Tally* a, const Tally* b) {
        const int c = compare(*a, *b);
        return c != 0 ? c < 0 : a->key < b->key;
    });
    for (std::size_t i = 0; i < order.size(); ++i) {
        ChampionshipDriver& d = order[i]->row;
        // Equal neighbours share a position and the next driver takes the place by count: 1, 2, 2,
        // 4. The previous row has been moved from by now, but its points are a plain number that a
        // move leaves intact, and the other values compared lie outside the row.
        d.position = i > 0 && compare(*order[i - 1], *order[i]) == 0 ? out.drivers.back().position
                                                                     : static_cast<std::int32_t>(i + 1);
        out.drivers.push_back(std::move(d));
    }
    return out;
}

namespace {

json session_info_json(const ChampionshipSessionInfo& s) {
    return {{"id", s.id},
            {"start", s.start},
            {"date", s.start.substr(0, 10)},
            {"session", s.session},
            {"session_name", session_name(s.session)},
            {"track", s.track}};
}

// A place of 0 is written as null, so a reader cannot take it for a real place.
json result_json(const ChampionshipResult& r, const ChampionshipSessionInfo& s) {
    return {{"session", s.id},        {"session_name", session_name(s.session)},
            {"present", r.present},   {"place", r.place > 0 ? json(r.place) : json(nullptr)},
            {"finished", r.finished}, {"disqualified", r.disqualified},
            {"points", r.points},     {"fastest_lap", r.fastest_lap},
            {"pole", r.pole},         {"dropped", r.dropped}};
}

// A session's cell for people and spreadsheets: its points, "-" when absent,
// "DQ" when disqualified; " dropped" after those that do not count.
std::string result_cell(const ChampionshipResult& r) {
    // A missed race can be one of the dropped ones, so absence has a dropped form too.
    if (!r.present) return r.dropped ? "- dropped" : "-";
    if (r.disqualified) return "DQ";
    std::string cell = std::to_string(r.points);
    if (r.dropped) cell += " dropped";
    return cell;
}

}  // namespace

json championship_json(const Standings& standings) {
    json sessions = json::array();
    for (const ChampionshipSessionInfo& s : standings.sessions) sessions.push_back(session_info_json(s));
    json drivers = json::array();
    for (const ChampionshipDriver& d : standings.drivers) {
        json results = json::array();
        // Pairs results and sessions by index, stopping at the shorter list.
        for (std::size_t i = 0; i < d.results.size() && i < standings.sessions.size(); ++i)
            results.push_back(result_json(d.results[i], standings.sessions[i]));
        drivers.push_back({{"position", d.position},
                           {"driver", d.driver},
                           {"points", d.points},
                           {"wins", d.wins},
                           {"results", std::move(results)}});
    }
    return {{"name", standings.name},
            {"sessions", std::move(sessions)},
            {"standings", std::move(drivers)},
            {"left_out", standings.left_out}};
}

std::string championship_csv(const Standings& standings) {
    std::string out = "position,driver,points,wins";
    for (const ChampionshipSessionInfo& s : standings.sessions) {
        std::string heading = s.start.substr(0, 10);
        ((heading += ' ') += session_name(s.session)) += ' ';
        heading += s.track;
        (out += ',') += csv_field(heading);
    }
    out += '\n';
    for (const ChampionshipDriver& d : standings.drivers) {
        ((out += std::to_string(d.position)) += ',') += csv_field(d.driver);
        ((out += ',') += std::to_string(d.points)) += ',';
        out += std::to_string(d.wins);
        // One cell per session in the heading's order keeps the columns aligned. The cells go in
        // without csv_field, since they hold only a number, "-", "DQ" or the word dropped.
        for (const ChampionshipResult& r : d.results) (out += ',') += result_cell(r);
        out += '\n';
    }
    return out;
}

std::vector<std::string> championship_table(const Standings& standings) {
    std::vector<std::string> lines;
    std::string heading = printable_text(standings.name);
    ((heading += ": ") += std::to_string(standings.sessions.size())) +=
        standings.sessions.size() == 1 ? " session" : " sessions";
    lines.push_back(std::move(heading));
    std::string columns = "  pos  driver                 points  wins";
    char cell[64];
    for (std::size_t i = 0; i < standings.sessions.size(); ++i) {
        // Columns are headed by number because names would not fit; the legend under the table
        // uses the same numbers.
        std::snprintf(cell, sizeof cell, " %10zu", i + 1);
        columns += cell;
    }
    lines.push_back(std::move(columns));
    for (const ChampionshipDriver& d : standings.drivers) {
        char line[128];
        std::snprintf(line, sizeof line, "  %3d  %-20s  %6d  %4d", d.position, printable_text(d.driver).c_str(),
                      d.points, d.wins);
        std::string text = line;
        for (const ChampionshipResult& r : d.results) {
            // "25 dropped" is exactly ten characters, so it fills the column without shifting the
            // next.
            std::snprintf(cell, sizeof cell, " %10s", result_cell(r).c_str());
            text += cell;
        }
        lines.push_back(std::move(text));
    }
    if (standings.drivers.empty()) lines.emplace_back("  (no results)");
    for (std::size_t i = 0; i < standings.sessions.size(); ++i) {
        const ChampionshipSessionInfo& s = standings.sessions[i];
        std::snprintf(cell, sizeof cell, "  %zu: ", i + 1);
        std::string legend = cell;
        ((legend += s.start) += ' ') += session_name(s.session);
        (legend += " at ") += printable_text(s.track);
        ((legend += " (") += s.id) += ')';
        lines.push_back(std::move(legend));
    }
    if (standings.left_out > 0) {
        std::string note = "  ";
        (note += std::to_string(standings.left_out)) += " older sessions left out (at most ";
        (note += std::to_string(championship_max_sessions)) += ')';
        lines.push_back(std::move(note));
    }
    return lines;
}
