// The web API's JSON: the live state (GET /api/state and the live stream).
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include <nlohmann/json.hpp>

#include "web/live_timing.h"

// The state as a JSON tree, every key always there (a value may be null):
// the live stream's small updates are worked out between two of these.
nlohmann::json state_tree(const LiveSnapshot& snapshot);
// The same as text: one JSON object; text from the cars (names) that is not
// UTF-8 is replaced, never fatal.
std::string state_json(const LiveSnapshot& snapshot);

// The replay page of session `number` of this run ("/replay/{id}"), empty
// when the results folder holds no replay of it.
using ReplayPageOf = std::function<std::string(std::int32_t number)>;

// One ended session of this run as the API lists it: as the --results files
// write it (without its schema number), and "replay", its replay page or null.
nlohmann::json listed_session_json(const SessionResult& session, const ReplayPageOf& replay_of);
// GET /api/results: {"sessions": [...]}, every ended session of this run.
std::string results_json(const std::vector<SessionResult>& sessions, const ReplayPageOf& replay_of);
// GET /api/results/{n}: session n (from 1, in this run's order).
std::string session_result_text(const SessionResult& session, const ReplayPageOf& replay_of);
