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
#include <optional>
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

// The name beside a results file that keeps it as first written, before the
// stewards' first penalty: "<file>.json.original". It does not end in .json or
// .csv, so the archive and whatever takes the folder's results files pass it by.
std::filesystem::path original_path(const std::filesystem::path& file);

// Writes both files of a session the stewards decided on, named `stem` in
// `dir`: each file as it was is first kept under its original_path, unless
// one is there already (the first penalty's); then each is replaced whole.
bool rewrite_results(const std::filesystem::path& dir, const std::string& stem, const SessionResult& s,
                     std::string& error);

// Session `json` (a results file) as it ran and the penalties it carries: as
// it ran from its original when one is kept, else from the file itself. None,
// with the reason, when a file does not read (result_read.h), the session had
// not ended, or the file carries penalties while its original is gone.
std::optional<StoredSession> read_stored_session(const std::filesystem::path& json, std::string& error);
