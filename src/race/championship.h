// The league championship: the standings worked out from saved sessions'
// classifications and the [championship] settings. The one place that decides
// who scores what, what is dropped and who is ahead on equal points; the live
// page, the API, the CSV and the command line's table all show what it
// returns. Pure: the sessions are handed in (the results folder is read
// above this layer), nothing is read or kept.
//
// The rules, as docs/operator-guide.md states them for the drivers:
// - A session's rows in their order are its classification (a penalty after
//   the race rewrites the file in the new order). A disqualified row scores
//   nothing and takes no place; the others take places 1, 2, ... in order.
// - A race scores by the points table; a car that did not finish scores by its
//   classified place, or nothing when unfinished cars do not score. The
//   fastest lap of a race's scoring cars earns its bonus (a tie: the car
//   placed higher). A qualifying session, when it counts, earns its first
//   scoring car (one with a lap time) the pole bonus, and nothing else.
// - Drivers are their names without case and surrounding spaces; the alias
//   table joins a renamed driver to one name.
// - drop_worst drops each driver's N worst race results (a race missed is one
//   of no points): the fewest points; among equals a race missed, then the
//   latest. Pole points are never dropped.
// - Equal points: more wins, then more second places, and so on (every race
//   result, dropped ones too), then the one who reached their best place
//   earlier; drivers equal on all of it share the place.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "race/timing.h"

struct ChampionshipSettings {
    std::string name = "Championship";
    bool qualifying = false;  // qualifying sessions count for pole points
    // Which sessions: by the date of their start (YYYY-MM-DD, inclusive; empty:
    // open), or only the files listed (names without ".json"; empty: all).
    std::string from, to;
    std::vector<std::string> files;
    std::vector<std::int32_t> points = {25, 18, 15, 12, 10, 8, 6, 4, 2, 1};  // place 1 first
    std::int32_t fastest_lap_points = 0;
    std::int32_t pole_points = 0;
    std::int32_t drop_worst = 0;
    bool points_for_unfinished = true;
    // A driver's other name -> the name they are known by, as written.
    std::vector<std::pair<std::string, std::string>> aliases;
};

// One saved session: its id (the file's name without ".json"), its start as
// local time (2026-12-17T20:15:01) and its classification.
struct ChampionshipSession {
    std::string id;
    std::string start;
    SessionResult session;
};

// At most this many sessions count (a season is far fewer); the newest.
constexpr std::size_t championship_max_sessions = 1000;

// Whether a session of this kind, file and start counts under `settings`
// (the readers of the folder ask before they read a file).
bool championship_counts(const ChampionshipSettings& settings, const std::string& id, const std::string& start,
                         std::int32_t session);

// A driver's name as compared: without surrounding spaces, ASCII letters in
// lower case.
std::string driver_key(const std::string& name);

// One driver's outcome in one counted session.
struct ChampionshipResult {
    bool present = false;
    bool disqualified = false;
    bool finished = false;
    std::int32_t place = 0;  // classified place, 0: none (absent, disqualified)
    std::int32_t points = 0;
    bool fastest_lap = false;
    bool pole = false;
    bool dropped = false;
};

struct ChampionshipDriver {
    std::int32_t position = 0;
    std::string driver;  // as shown: the alias's name, else the latest spelling
    std::int32_t points = 0;
    std::int32_t wins = 0;
    std::vector<ChampionshipResult> results;  // one per counted session, in their order
};

struct ChampionshipSessionInfo {
    std::string id;
    std::string start;
    std::int32_t session = 0;
    std::string track;
};

struct Standings {
    std::string name;
    std::vector<ChampionshipSessionInfo> sessions;  // oldest first
    std::vector<ChampionshipDriver> drivers;        // by position
    std::size_t left_out = 0;                       // sessions beyond championship_max_sessions
};

// The standings of the sessions that count among `sessions` (any order).
Standings compute_championship(const std::vector<ChampionshipSession>& sessions, const ChampionshipSettings& settings);

// {"name", "sessions": [...], "standings": [{"position", "driver", "points",
// "wins", "results": [...]}]} as docs/http-api.md describes it.
nlohmann::json championship_json(const Standings& standings);
// One header line, one line a driver: position, driver, points, wins, then a
// column a session (its points; dropped ones in brackets, "-" for absent).
std::string championship_csv(const Standings& standings);
// The table for people: a heading and one line a driver.
std::vector<std::string> championship_table(const Standings& standings);
