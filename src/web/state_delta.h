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
//    "moved": [2, 257, 4, 250]}            car, change of dlong; fraction follows
//
// Each "set" entry is a path of keys and the value that goes there; a path
// goes into an object only while its keys stay the same, else the object goes
// whole. Arrays go whole, except the standings, which go by car.
#pragma once

#include <string>

#include <nlohmann/json.hpp>

// The update from `base` to `current` as JSON text; both trees from
// state_tree(). Empty lists are left out; nothing changed gives {"base": N}.
std::string state_delta(const nlohmann::json& base, const nlohmann::json& current);
