// The live stream's small updates: what changed from one state (as
// state_tree() gives it) to a newer one, for a viewer that holds the older.
// The server works one out once for every viewer at the same base and sends
// the same bytes to each; the page applies it (assets/live.js). The format is
// in docs/http-api.md (the live stream):
//
//   {"base": 412,                          the version it applies to
//    "set": [["tick", 5233], ["session", "clock_ms", 41333], ...],
//    "order": [2, 4, 9],                   the standings' cars, when they changed
//    "rows": [[4, "laps", 3], [9, {...}]], a row's changed values, a new row whole
//    "moved": [257, 250, 0]}               each row's change of dlong, in order
//
// Each "set" entry is a path of keys and the value that goes there; a path
// goes into an object only while its keys stay the same, else the object goes
// whole. Arrays go whole, except the standings, which go by car: a new order
// also makes each row's position its place in it, and a row's fraction of
// the lap follows from its dlong and the track's length.
#pragma once

#include <string>

#include <nlohmann/json.hpp>

// The update from `base` to `current` as JSON text; both trees from
// state_tree(). Empty lists are left out; nothing changed gives {"base": N}.
std::string state_delta(const nlohmann::json& base, const nlohmann::json& current);
