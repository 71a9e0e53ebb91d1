// The one writer of a classification as JSON: the --results files and the web
// API both use it, so the two cannot differ. Times are milliseconds; null
// where there is none (no time, no gap, an untimed lap).
#pragma once

#include <nlohmann/json.hpp>

#include "race/timing.h"

nlohmann::json result_row_json(const ResultRow& r);
// The session's fields and its rows (race_laps only for a race).
nlohmann::json session_result_json(const SessionResult& s);
