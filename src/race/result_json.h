// The one writer of a classification as JSON: the --results files and the web
// API both use it, so the two cannot differ. Times are milliseconds; null
// where there is none (no time, no gap, an untimed lap).
#pragma once

#include <nlohmann/json.hpp>

#include "race/timing.h"

// The results files' schema, which their one reader (result_read.h) checks.
// 2: no time and no gap are null (were -1); lap_ms holds null for an untimed
// lap; untimed_laps and finish_position; race_laps only for a race. Added
// since, read when present: the stewards' `penalties` and, on the rows they
// decided on, `penalty_ms` and `disqualified`.
constexpr int results_schema_version = 2;

nlohmann::json result_row_json(const ResultRow& r);
nlohmann::json penalty_json(const Penalty& p);
// The session's fields and its rows (race_laps only for a race).
nlohmann::json session_result_json(const SessionResult& s);
