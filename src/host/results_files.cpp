#include "host/results_files.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <string_view>
#include <system_error>

#include <nlohmann/json.hpp>

#include "platform/log.h"
#include "platform/whole_write.h"
#include "protocol/wire.h"
#include "race/result_json.h"

namespace {

using nlohmann::json;


// The operator typed the track's name: only letters, digits, '-' and '_'
// reach a file name, so no name can point outside the folder.
std::string safe_name_part(const std::string& text) {
    std::string out;
    for (char c : text) {
        const bool plain =
            (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
        out += plain ? c : '_';
    }
    return out.empty() ? "none" : out.substr(0, 32);
}

// A field as text. Driver names are the players' own: one that begins like a
// formula (=, +, -, @) is written with a single quote before it, quoted, so a
// spreadsheet shows it instead of running it.
std::string csv_field(const std::string& text) {
    const bool formula = !text.empty() && std::string_view("=+-@").find(text[0]) != std::string_view::npos;
    if (!formula && text.find_first_of(",\"\r\n") == std::string::npos) return text;
    std::string out = formula ? "\"'" : "\"";
    for (char c : text) {
        if (c == '"') out += '"';
        out += c;
    }
    return out + "\"";
}

std::string ms_field(std::int64_t ms) { return ms < 0 ? std::string() : std::to_string(ms); }

}  // namespace

std::string results_file_stem(const SessionResult& s) {
    // 2026-12-17T17:02:41 as 20261217-170241
    std::string when;
    for (char c : local_iso_time(s.start_ms, false))
        if (c != '-' && c != ':') when += c == 'T' ? '-' : c;
    return when + "-s" + std::to_string(s.number) + "-" + session_name(s.session) + "-" + safe_name_part(s.track);
}

std::string results_json(const SessionResult& s) {
    json doc = {{"schema", results_schema_version}, {"start", local_iso_time(s.start_ms, false)}};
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
        "lap_times,total_ms,gap_ms,best_lap_ms,last_lap_ms,lap_times_ms\n";
    for (const ResultRow& r : s.rows) {
        const std::string gap = format_gap(r);
        std::string laps, laps_ms;
        for (std::int64_t t : r.lap_ms) {
            if (!laps.empty()) laps += ' ';
            laps += format_ms(t);
            if (!laps_ms.empty()) laps_ms += ' ';
            laps_ms += t < 0 ? "-" : std::to_string(t);
        }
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
                                      laps_ms};
        for (std::size_t i = 0; i < std::size(fields); ++i) out += (i ? "," : "") + fields[i];
        out += "\n";
    }
    return out;
}

bool write_file_atomically(const std::filesystem::path& path, const std::string& text, std::string& error,
                           const std::function<void()>& before_rename) {
    std::filesystem::path temporary = path;
    temporary += ".tmp";
    std::error_code ec;
    {
        // A full disk or a file size limit leaves no half file behind, not
        // even under the temporary name.
        std::FILE* out = std::fopen(temporary.string().c_str(), "wb");
        int failure = out == nullptr ? errno : append_whole(out, text);
        if (out != nullptr && std::fclose(out) != 0 && failure == 0) failure = errno != 0 ? errno : EIO;
        if (failure != 0) {
            error = "cannot write " + temporary.string() + ": " + std::strerror(failure);
            std::filesystem::remove(temporary, ec);
            return false;
        }
    }
    if (before_rename) before_rename();
    std::filesystem::rename(temporary, path, ec);
    if (ec) {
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
    return write_file_atomically(json_path, results_json(s), error) &&
           write_file_atomically(csv_path, results_csv(s), error);
}
