// The results folder (--results DIR) as the live page's archive: every
// session saved there, of this run and of earlier ones, listed newest first
// and read on demand. The folder is read once at the start; the sessions that
// end later are added as the host writes their files. Each file is read
// through the one reader (race/result_read.h), within its limits: a damaged
// or foreign file is left out with one line for the log.
//
// A session is known by its id, the file's name without ".json", and only
// ids that the archive listed itself map to a file: what a caller sends never
// becomes part of a path. Any thread: the loop adds, the web server reads.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "race/championship.h"
#include "race/result_read.h"

struct ArchiveEntry {
    std::string id;     // the file's name without ".json"
    std::string start;  // local time, 2026-12-17T20:15:01; its date is the meeting's
    std::int64_t start_ms = 0;
    std::int32_t number = 0;  // in its run
    std::int32_t session = 0;
    std::string track;
    std::int32_t race_laps = 0;
    std::int32_t cars = 0;
    std::string winner;   // the first row's name
    bool replay = false;  // its replay file (<id>.replay) was there when it was listed
};

// The replay page of a listed session (GET /replay/{id}).
inline std::string replay_page_path(const std::string& id) { return "/replay/" + id; }

struct ArchivePage {
    std::size_t total = 0;
    std::vector<ArchiveEntry> entries;
};

class ResultsArchive {
public:
    // At most this many files are listed (a folder of years of meetings
    // holds fewer); the newest by name are kept.
    static constexpr std::size_t max_files = 100000;

    explicit ResultsArchive(std::filesystem::path dir, ResultReadLimits limits = {});

    // Lists the folder's results files; one line for the log per file left out.
    std::vector<std::string> scan();
    // A session of this run whose files were just written as `id`.
    void add(const std::string& id, const std::string& start, const SessionResult& s);
    // Entries newest first, from `offset`, at most `count`.
    ArchivePage page(std::size_t offset, std::size_t count) const;
    // The listed session's file read again; none (reason in `error`) when the
    // id was not listed, or its file is gone or no longer reads.
    std::optional<ResultFile> load(const std::string& id, std::string& error) const;
    // The listed session's replay file, its bytes as they are (at most the
    // replay reader's size limit); none (reason in `error`) when the id was
    // not listed or it has no replay.
    std::optional<std::string> load_replay(const std::string& id, std::string& error) const;
    // The id under which session `number` of this run was written; empty if none.
    std::string id_of_this_run(std::int32_t number) const;
    // That id when the listing holds the session with its replay; empty if not.
    std::string replay_of_this_run(std::int32_t number) const;
    // Grows with every change of the listing (a scan, a session added or
    // written again): what is worked out from the files is out of date when
    // it differs.
    std::uint64_t version() const;

private:
    // Oldest first by start, then id (the name sorts by start too).
    using Key = std::pair<std::int64_t, std::string>;
    void insert(ArchiveEntry entry);  // under the lock
    bool has_replay(const std::string& id) const;

    const std::filesystem::path dir_;
    const ResultReadLimits limits_;
    mutable std::mutex mutex_;
    std::map<Key, ArchiveEntry> entries_;
    std::map<std::string, Key> by_id_;
    std::map<std::int32_t, std::string> this_run_;
    std::uint64_t version_ = 0;
};

// The listed sessions that count for the championship, read from their files:
// the newest championship_max_sessions of them (`left_out` gets how many
// older ones were not read). A file that no longer reads is left out with one
// line in `notes`.
std::vector<ChampionshipSession> championship_sessions(const ResultsArchive& archive,
                                                       const ChampionshipSettings& settings, std::size_t& left_out,
                                                       std::vector<std::string>& notes);

// A file's text, read only when it is a regular file no larger than `max`.
std::optional<std::string> read_small_file(const std::filesystem::path& path, std::size_t max, std::string& error);
