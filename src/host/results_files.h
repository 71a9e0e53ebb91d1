// --results DIR: each session's classification as a JSON file and a CSV file,
// written when the session ends. The names carry the session's start (local
// date and time), its number in this run, its kind and its track, so files
// of many meetings sort by time in one folder. Each file is written under a
// temporary name and renamed over its final name, so a reader or a crash never
// sees half a file. The JSON carries a schema version; docs/http-api.md
// documents both formats.
#pragma once

#include <filesystem>
#include <functional>
#include <string>

#include "race/result_json.h"
#include "race/results.h"

// The session as the JSON document and as CSV text (one header line, a line a car).
std::string results_json(const SessionResult& s);
std::string results_csv(const SessionResult& s);

// The file name for the session without its extension: 20261217-201501-s3-race-SPEEDWY.
std::string results_file_stem(const SessionResult& s);

// Writes `text` to `path` through a temporary file in the same folder and a
// rename. `before_rename` runs between the two (tests stop there to show that
// a crash leaves the earlier file whole). False, with the reason, on failure.
bool write_file_atomically(const std::filesystem::path& path, const std::string& text, std::string& error,
                           const std::function<void()>& before_rename = {});

// Writes both files of the session into `dir`; false, with the reason, on failure.
bool write_results(const std::filesystem::path& dir, const SessionResult& s, std::string& error);
