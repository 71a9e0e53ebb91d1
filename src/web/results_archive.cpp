/*
 * Keeps an index of the saved sessions in memory and goes back to the disk for a session's
 * contents. scan() and add() both reduce a result to a short entry and pass it to insert(), which
 * keeps the listing by start time and the lookup by id in step and drops the oldest entries above
 * the limit. load() and load_replay() check the id against that index under the mutex, then read
 * the file after releasing it, so slow disk reads don't hold up other threads.
 * championship_sessions() builds on page() and load() from outside the class.
 */
#include "web/results_archive.h"

#include <algorithm>
#include <fstream>
#include <system_error>

#include "race/replay_read.h"

namespace {

// Only names the host itself writes are listed (letters, digits, '-', '_'):
// an id is never more than a name inside the folder.
bool plain_name(const std::string& name) {
    // Dots and slashes both fail the test below, so neither "../x" nor "a.b" passes as a name.
    if (name.empty() || name.size() > 128) return false;
    return std::all_of(name.begin(), name.end(), [](char c) {
        return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
    });
}

// Leaves `replay` at false; the callers set it after looking in the folder.
ArchiveEntry entry_of(const std::string& id, const std::string& start, const SessionResult& s) {
    ArchiveEntry e;
    e.id = id;
    e.start = start;
    e.start_ms = s.start_ms;
    e.number = s.number;
    e.session = s.session;
    e.track = s.track;
    e.race_laps = s.race_laps;
    e.cars = static_cast<std::int32_t>(s.rows.size());
    // A session without rows keeps an empty winner, since front() needs at least one row.
    if (!s.rows.empty()) e.winner = s.rows.front().name;
    return e;
}

}  // namespace

std::optional<std::string> read_small_file(const std::filesystem::path& path, std::size_t max, std::string& error) {
    std::error_code ec;
    if (!std::filesystem::is_regular_file(path, ec)) {
        error = "not a file";
        return std::nullopt;
    }
    const auto size = std::filesystem::file_size(path, ec);
    // The error is looked at before the size, because a failed file_size() returns the largest
    // possible value, which would otherwise be reported as a file that is too large.
    if (ec || size > max) {
        if (ec)
            error = ec.message();
        else
            ((error = "larger than ") += std::to_string(max)) += " bytes";
        return std::nullopt;
    }
    std::ifstream in(path, std::ios::binary);
    std::string text(static_cast<std::size_t>(size), '\0');
    in.read(text.data(), static_cast<std::streamsize>(text.size()));
    // Catches a failed open as well as a file that shrank after its size was taken, since a short
    // read sets the fail bit. An empty file reads zero bytes and gives an empty text, not an
    // error.
    if (!in) {
        error = "cannot read it";
        return std::nullopt;
    }
    return text;
}

ResultsArchive::ResultsArchive(std::filesystem::path dir, ResultReadLimits limits)
    : dir_(std::move(dir)), limits_(limits) {}

std::vector<std::string> ResultsArchive::scan() {
    std::vector<std::string> notes;
    std::vector<std::string> names;
    std::error_code ec;
    // The error_code forms don't throw. An error part way ends the loop, and the names gathered up
    // to then are still processed below.
    for (std::filesystem::directory_iterator it(dir_, ec), end; !ec && it != end; it.increment(ec)) {
        const std::filesystem::path& p = it->path();
        // extension() is only the last part, so "x.json.tmp" counts as .tmp and is passed over.
        if (p.extension() != ".json") continue;  // the CSV beside it, files being written (.tmp)
        names.push_back(p.stem().string());
    }
    if (ec) {
        std::string note = "results archive: cannot read ";
        ((note += dir_.string()) += ": ") += ec.message();
        notes.push_back(std::move(note));
    }
    // The newest by name (they begin with the start) when there are too many.
    std::sort(names.begin(), names.end());
    if (names.size() > max_files) {
        std::string note = "results archive: ";
        ((note += std::to_string(names.size() - max_files)) += " oldest files left out (at most ") +=
            std::to_string(max_files);
        notes.push_back(std::move(note += ')'));
        // The names are sorted, so the surplus is at the front: of 100003 names the first 3 go,
        // before any of them is read.
        names.erase(names.begin(), names.end() - static_cast<std::ptrdiff_t>(max_files));
    }
    for (const std::string& name : names) {
        std::string error;
        std::optional<ResultFile> file;
        // The steps run in order and stop at the first that fails, which leaves its reason in
        // `error`. The name is tested before it is made into a path.
        if (!plain_name(name))
            error = "not a name the host writes";
        else if (auto text = read_small_file(dir_ / (name + ".json"), limits_.max_bytes, error))
            file = read_result_file(*text, error, limits_);
        if (!file) {
            std::string note = "results archive: skipped ";
            ((note += name) += ".json: ") += error;
            notes.push_back(std::move(note));
            continue;
        }
        ArchiveEntry entry = entry_of(name, file->start, file->session);
        entry.replay = has_replay(name);
        // Taken anew for each entry, after its file has been read, so pages can be served while a
        // long scan is still running.
        std::lock_guard lock(mutex_);
        insert(std::move(entry));
    }
    return notes;
}

void ResultsArchive::insert(ArchiveEntry entry) {
    // A session written again may have another start time and so another key. Without removing the
    // old entry first, it would be listed twice under one id.
    if (const auto old = by_id_.find(entry.id); old != by_id_.end()) {
        entries_.erase(old->second);
        by_id_.erase(old);
    }
    ++version_;
    // The key and its copy in by_id_ are made before the entry is moved from, as both need its id.
    Key key{entry.start_ms, entry.id};
    by_id_[entry.id] = key;
    entries_[std::move(key)] = std::move(entry);
    while (entries_.size() > max_files) {
        // The id is read from the entry about to go, so by_id_ has to be cleaned first. When the
        // new entry is the oldest of all, it is the one dropped.
        by_id_.erase(entries_.begin()->second.id);
        entries_.erase(entries_.begin());
    }
}

void ResultsArchive::add(const std::string& id, const std::string& start, const SessionResult& s) {
    if (!plain_name(id)) return;
    ArchiveEntry entry = entry_of(id, start, s);
    entry.replay = has_replay(id);
    std::lock_guard lock(mutex_);
    insert(std::move(entry));
    this_run_[s.number] = id;
    // Drops the lowest session number, which keeps this map within the same limit as the listing.
    if (this_run_.size() > max_files) this_run_.erase(this_run_.begin());
}

ArchivePage ResultsArchive::page(std::size_t offset, std::size_t count) const {
    std::lock_guard lock(mutex_);
    ArchivePage out;
    out.total = entries_.size();
    auto it = entries_.rbegin();
    // Walks from the newest entry, so the cost grows with `offset`. An offset past the end gives
    // no entries, but `total` is still set.
    for (std::size_t i = 0; i < offset && it != entries_.rend(); ++i) ++it;
    for (; it != entries_.rend() && out.entries.size() < count; ++it) out.entries.push_back(it->second);
    return out;
}

std::optional<ResultFile> ResultsArchive::load(const std::string& id, std::string& error) const {
    std::filesystem::path path;
    {
        std::lock_guard lock(mutex_);
        if (by_id_.find(id) == by_id_.end()) {
            error = "no such session";
            return std::nullopt;
        }
        path = dir_ / (id + ".json");  // a listed id: a plain name the folder held
    }
    const auto text = read_small_file(path, limits_.max_bytes, error);
    if (!text) return std::nullopt;
    return read_result_file(*text, error, limits_);
}

// Takes no lock, as it reads only the constant dir_. An error in looking counts as no replay.
bool ResultsArchive::has_replay(const std::string& id) const {
    std::error_code ec;
    return std::filesystem::is_regular_file(dir_ / (id + ".replay"), ec);
}

std::optional<std::string> ResultsArchive::load_replay(const std::string& id, std::string& error) const {
    std::filesystem::path path;
    {
        std::lock_guard lock(mutex_);
        if (by_id_.find(id) == by_id_.end()) {
            error = "no such session";
            return std::nullopt;
        }
        path = dir_ / (id + ".replay");  // a listed id: a plain name the folder held
    }
    // Asks the folder again instead of trusting the entry's flag, which dates from the listing;
    // the file may have come or gone since.
    if (!has_replay(id)) {
        error = "no replay of session " + id;
        return std::nullopt;
    }
    return read_small_file(path, ReplayReadLimits{}.max_file_bytes, error);
}

std::string ResultsArchive::id_of_this_run(std::int32_t number) const {
    std::lock_guard lock(mutex_);
    const auto it = this_run_.find(number);
    return it == this_run_.end() ? std::string() : it->second;
}

std::string ResultsArchive::replay_of_this_run(std::int32_t number) const {
    std::lock_guard lock(mutex_);
    const auto run = this_run_.find(number);
    if (run == this_run_.end()) return {};
    const auto key = by_id_.find(run->second);
    // The number may still be known here after insert() has dropped its session from the listing,
    // so both lookups can miss.
    if (key == by_id_.end()) return {};
    const auto entry = entries_.find(key->second);
    return entry != entries_.end() && entry->second.replay ? run->second : std::string();
}

std::uint64_t ResultsArchive::version() const {
    std::lock_guard lock(mutex_);
    return version_;
}

std::vector<ChampionshipSession> championship_sessions(const ResultsArchive& archive,
                                                       const ChampionshipSettings& settings, std::size_t& left_out,
                                                       std::vector<std::string>& notes) {
    left_out = 0;
    std::vector<ChampionshipSession> out;
    // page() returns copies and has released the mutex by the time the loop runs. load() locks the
    // same non-recursive mutex, so holding it across the loop would deadlock.
    for (const ArchiveEntry& e : archive.page(0, ResultsArchive::max_files).entries) {  // newest first
        if (!championship_counts(settings, e.id, e.start, e.session)) continue;
        // Measured by the sessions actually read, so a file that fails to load doesn't use up a
        // place and an older session takes it. Sessions that don't count were passed over above
        // and aren't part of `left_out`.
        if (out.size() >= championship_max_sessions) {
            ++left_out;
            continue;
        }
        std::string error;
        auto file = archive.load(e.id, error);
        if (!file) {
            std::string note = "championship: skipped ";
            ((note += e.id) += ".json: ") += error;
            notes.push_back(std::move(note));
            continue;
        }
        out.push_back({e.id, std::move(file->start), std::move(file->session)});
    }
    return out;
}
