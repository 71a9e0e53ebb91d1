/*
 * Turns a session's result into JSON and CSV text, stores both under one stem and reads the JSON
 * back. Files are put in place by write_file_atomically, which fills a temporary file and renames
 * it. A rewrite first keeps each existing file under its name plus ".original", once;
 * read_stored_session then takes the running from that copy and the penalties from the current
 * file. Failures return false or nullopt with the reason in `error`.
 */
#include "host/results_files.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string_view>
#include <system_error>

#include <nlohmann/json.hpp>

#include "platform/log.h"
#include "platform/whole_write.h"
#include "protocol/wire.h"
#include "race/result_json.h"
#include "race/result_read.h"

namespace {

using nlohmann::json;


// The operator typed the track's name: only letters, digits, '-' and '_'
// reach a file name, so no name can point outside the folder.
std::string safe_name_part(const std::string& text) {
    // Works byte by byte: "Spa 2/3" becomes "Spa_2_3", and a character of two UTF-8 bytes becomes
    // two underscores. An empty name gives "none", and the cut at 32 bytes bounds the length of
    // the file name.
    std::string out;
    for (char c : text) {
        const bool plain =
            (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
        out += plain ? c : '_';
    }
    return out.empty() ? "none" : out.substr(0, 32);
}

// A negative time means there is none and leaves the field empty, while 0 is a real value and
// gives "0".
std::string ms_field(std::int64_t ms) { return ms < 0 ? std::string() : std::to_string(ms); }

}  // namespace

std::string results_file_stem(const SessionResult& s) {
    // 2026-12-17T17:02:41 as 20261217-170241
    std::string when;
    for (char c : local_iso_time(s.start_ms, false))
        if (c != '-' && c != ':') when += c == 'T' ? '-' : c;
    // Different track names can come out alike once made safe; the start time and session number
    // in front still tell such sessions apart.
    return when + "-s" + std::to_string(s.number) + "-" + session_name(s.session) + "-" + safe_name_part(s.track);
}

std::string results_json(const SessionResult& s) {
    json doc = {{"schema", results_schema_version}, {"start", local_iso_time(s.start_ms, false)}};
    // update overwrites keys already present, so "schema" and "start" stand as set above only
    // while session_result_json uses neither name.
    doc.update(session_result_json(s));
    // Driver names are client bytes: what is not UTF-8 is replaced.
    return doc.dump(2, ' ', false, json::error_handler_t::replace) + "\n";
}

std::string results_csv(const SessionResult& s) {
    // The times in m:ss.mmm for people, and after them in whole milliseconds
    // for spreadsheets to sum (columns added at the end: older sheets keep
    // their columns where they were).
    std::string out =
        "position,car,name,nick,laps,total,gap,best_lap,best_lap_number,last_lap,status,status_lap,untimed_laps,"
        "lap_times,total_ms,gap_ms,best_lap_ms,last_lap_ms,lap_times_ms,penalty_ms,disqualified,penalties,"
        "link_packets_in,link_packets_out,link_damaged_frames,link_resent_blocks,link_duplicate_blocks,"
        "link_round_trip_median_ms,link_round_trip_p95_ms\n";
    for (const ResultRow& r : s.rows) {
        const std::string gap = format_gap(r);
        std::string laps, laps_ms;
        // The stewards' decisions on the car, "time 5s: reason; dsq", by their
        // kinds' names: a field that began with '+' would read as a formula.
        std::string decided;
        // Penalties belong to the session, not to the row, so each row picks out its own car's in
        // the order they were given. A time penalty of 5 seconds without a reason ends after "5s",
        // with no colon.
        for (const Penalty& p : s.penalties) {
            if (p.car != r.car) continue;
            if (!decided.empty()) decided += "; ";
            decided += penalty_kind_name(p.kind);
            if (p.kind == PenaltyKind::Time) ((decided += ' ') += std::to_string(p.seconds)) += 's';
            if (!p.reason.empty()) (decided += ": ") += p.reason;
        }
        // Both lists get one entry per lap, so the nth entries belong to the same lap. Laps of
        // 61234, -1 and 60000 ms give "61234 - 60000" in lap_times_ms: the dash keeps the place of
        // a lap without a time.
        for (std::int64_t t : r.lap_ms) {
            if (!laps.empty()) laps += ' ';
            laps += format_ms(t);
            if (!laps_ms.empty()) laps_ms += ' ';
            laps_ms += t < 0 ? "-" : std::to_string(t);
        }
        // The order here must match the header line above name for name: nothing else ties a value
        // to its column. A value that is missing gives an empty string, never a shorter row, and a
        // car without link counts still fills its seven link columns with empty ones.
        const std::string fields[] = {std::to_string(r.position),
                                      std::to_string(r.car),
                                      csv_field(r.name),
                                      csv_field(r.nick),
                                      std::to_string(r.laps),
                                      r.total_ms < 0 ? "" : format_ms(r.total_ms),
                                      gap,
                                      r.best_lap_ms < 0 ? "" : format_ms(r.best_lap_ms),
                                      r.best_lap_number > 0 ? std::to_string(r.best_lap_number) : "",
                                      r.last_lap_ms < 0 ? "" : format_ms(r.last_lap_ms),
                                      result_status_name(r.status),
                                      r.status_lap > 0 ? std::to_string(r.status_lap) : "",
                                      std::to_string(SessionResult::untimed_laps(r)),
                                      laps,
                                      ms_field(r.total_ms),
                                      r.gap_laps > 0 ? std::string() : ms_field(r.gap_ms),
                                      ms_field(r.best_lap_ms),
                                      ms_field(r.last_lap_ms),
                                      laps_ms,
                                      std::to_string(r.penalty_ms),
                                      r.disqualified ? "true" : "false",
                                      csv_field(decided),
                                      r.link ? std::to_string(r.link->packets_in) : "",
                                      r.link ? std::to_string(r.link->packets_out) : "",
                                      r.link ? std::to_string(r.link->damaged_frames) : "",
                                      r.link ? std::to_string(r.link->resent_blocks) : "",
                                      r.link ? std::to_string(r.link->duplicate_blocks) : "",
                                      r.link ? ms_field(r.link->round_trip_median_ms) : "",
                                      r.link ? ms_field(r.link->round_trip_p95_ms) : ""};
        for (std::size_t i = 0; i < std::size(fields); ++i) out += (i ? "," : "") + fields[i];
        out += "\n";
    }
    return out;
}

bool write_file_atomically(const std::filesystem::path& path, const std::string& text, std::string& error,
                           const std::function<void()>& before_rename) {
    // The suffix goes after the whole name ("x.json" to "x.json.tmp"), so the JSON and CSV of one
    // stem have separate temporaries. It lies in the same folder as the target, which keeps the
    // rename within one file system.
    std::filesystem::path temporary = path;
    temporary += ".tmp";
    std::error_code ec;
    {
        // A full disk or a file size limit leaves no half file behind, not
        // even under the temporary name.
        std::FILE* out = std::fopen(temporary.string().c_str(), "wb");
        int failure = out == nullptr ? errno : append_whole(out, text);
        // Closing flushes what stdio still buffers, so a full disk may show up only here. The file
        // is closed after a failed append too, but the append's error is the one reported; EIO
        // stands in when errno was left at 0.
        if (out != nullptr && std::fclose(out) != 0 && failure == 0) failure = errno != 0 ? errno : EIO;
        if (failure != 0) {
            error = "cannot write " + temporary.string() + ": " + std::strerror(failure);
            std::filesystem::remove(temporary, ec);
            return false;
        }
    }
    // Runs once the temporary is complete and closed, while `path` still has its old content;
    // after a failed write it is not called.
    if (before_rename) before_rename();
    std::filesystem::rename(temporary, path, ec);
    if (ec) {
        // The message is built before the removal, because remove sets `ec` anew.
        error = "cannot rename " + temporary.string() + ": " + ec.message();
        std::filesystem::remove(temporary, ec);
        return false;
    }
    return true;
}

bool write_results(const std::filesystem::path& dir, const SessionResult& s, std::string& error) {
    const std::filesystem::path stem = dir / results_file_stem(s);
    std::filesystem::path json_path = stem, csv_path = stem;
    json_path += ".json";
    csv_path += ".csv";
    // The CSV is tried only after the JSON is in place; if the CSV fails, the new JSON stays.
    return write_file_atomically(json_path, results_json(s), error) &&
           write_file_atomically(csv_path, results_csv(s), error);
}

std::filesystem::path original_path(const std::filesystem::path& file) {
    std::filesystem::path original = file;
    original += ".original";
    return original;
}

namespace {

// A results file's text, read within the reader's limit.
std::optional<std::string> read_results_text(const std::filesystem::path& path, std::string& error) {
    std::error_code ec;
    const auto size = std::filesystem::file_size(path, ec);
    if (ec || !std::filesystem::is_regular_file(path, ec)) {
        error = "cannot read " + path.filename().string();
        return std::nullopt;
    }
    // Checked before the text is allocated, so an oversized file costs no memory; a file of
    // exactly max_bytes is still read.
    if (size > ResultReadLimits{}.max_bytes) {
        error = path.filename().string() + " is too large";
        return std::nullopt;
    }
    std::ifstream in(path, std::ios::binary);
    std::string text(static_cast<std::size_t>(size), '\0');
    in.read(text.data(), static_cast<std::streamsize>(text.size()));
    // A file that became shorter since its size was taken ends the read early and is refused,
    // rather than returned with zero bytes at its end.
    if (!in) {
        error = "cannot read " + path.filename().string();
        return std::nullopt;
    }
    return text;
}

std::optional<SessionResult> read_session(const std::filesystem::path& path, std::string& error) {
    const auto text = read_results_text(path, error);
    if (!text) return std::nullopt;
    std::string why;
    auto file = read_result_file(*text, why, ResultReadLimits{});
    if (!file) {
        error = path.filename().string() + ": " + why;
        return std::nullopt;
    }
    return std::move(file->session);
}

}  // namespace

bool rewrite_results(const std::filesystem::path& dir, const std::string& stem, const SessionResult& s,
                     std::string& error) {
    // Both texts are made before any file is touched. The files are then replaced one after the
    // other, so a failure at the CSV leaves the JSON already rewritten.
    const std::pair<const char*, std::string> files[] = {{".json", results_json(s)}, {".csv", results_csv(s)}};
    for (const auto& [extension, text] : files) {
        std::filesystem::path path = dir / stem;
        path += extension;
        std::error_code ec;
        const std::filesystem::path original = original_path(path);
        // Kept once: a later penalty finds it and leaves it be.
        if (std::filesystem::exists(path, ec) && !std::filesystem::exists(original, ec)) {
            // The copy must be complete before the file is replaced, as it is the only record of
            // the earlier content. If reading or copying fails, this file is left as it was.
            const auto before = read_results_text(path, error);
            if (!before || !write_file_atomically(original, *before, error)) return false;
        }
        if (!write_file_atomically(path, text, error)) return false;
    }
    return true;
}

std::optional<StoredSession> read_stored_session(const std::filesystem::path& json, std::string& error) {
    auto now = read_session(json, error);
    if (!now) return std::nullopt;
    StoredSession out;
    out.penalties = std::move(now->penalties);
    std::error_code ec;
    const std::filesystem::path original = original_path(json);
    // The original decides even when the current file lists no penalties, as after the last one
    // was withdrawn: the running still comes from the first stored version.
    if (std::filesystem::exists(original, ec)) {
        auto as_run = read_session(original, error);
        if (!as_run) return std::nullopt;
        out.as_run = std::move(*as_run);
    } else if (!out.penalties.empty()) {
        // Without the original, the rows at hand may already have the penalties worked in, so they
        // cannot pass for the session as it was run.
        error = json.filename().string() + " carries penalties but " + original.filename().string() + " is gone";
        return std::nullopt;
    } else {
        out.as_run = std::move(*now);
    }
    // The penalties are handed over in out.penalties alone, so a caller that applies them to
    // as_run does not meet them twice.
    out.as_run.penalties.clear();
    if (!out.as_run.ended) {
        error = json.filename().string() + " is not of an ended session";
        return std::nullopt;
    }
    return out;
}
