// The one reader of a results file (the JSON that host/results_files.h writes
// with result_json.h): the archive on the live page, and whatever else reads
// the folder, take a file's text through here. The folder is outside input
// (files copied in, edited by hand, cut short, of another version), so the
// text is read within limits and every field is checked for its type and range
// before it becomes a SessionResult.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "race/timing.h"

struct ResultReadLimits {
    std::size_t max_bytes = 1 << 20;  // a full field's long race is some 100 KiB
    int max_depth = 6;                // the document nests 4 deep (document, rows, row, lap_ms)
    std::size_t max_rows = 64;
    std::size_t max_laps = 2000;  // per row, lap_ms and position_at_lap each
    std::size_t max_text = 256;   // track, name, nick, start, in bytes
};

struct ResultFile {
    int schema = 0;
    std::string start;  // the session's start as local time, 2026-12-17T20:15:01
    SessionResult session;
};

// The file's text as a session; none, with the reason in one line, when it is
// too big, too deep, not JSON, of another schema or has a field out of place.
std::optional<ResultFile> read_result_file(std::string_view text, std::string& error,
                                           const ResultReadLimits& limits = {});
