/*
 * Turns benchmark results into table rows and prints them. micro_rows walks Google Benchmark's
 * JSON a line at a time, gathers one benchmark's fields in a map and, at the closing brace, makes
 * a row of them: describe supplies the wording, time_text and rate_text the units. target_row
 * makes rows that are judged against a limit, and print_table lays out rows from either source in
 * aligned columns. Nothing carries over between calls except the constant table of descriptions.
 */
#include "load_report.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <map>

namespace {

// The format must consume exactly one double. Text longer than 63 characters is cut by snprintf,
// so keep the literal parts short.
std::string format(const char* fmt, double value) {
    char text[64];
    std::snprintf(text, sizeof text, fmt, value);
    return text;
}

// What each benchmark measures, by name up to the first '/'.
const std::map<std::string, std::string>& descriptions() {
    // Built on first use and then shared. A benchmark missing here still gets a row, under its raw
    // name.
    static const std::map<std::string, std::string> d = {
        {"BM_Crc16_54", "crc16, one 54-byte packet"},
        {"BM_ScanClientStream", "FrameScanner::feed, mixed client stream of 4000 packets"},
        {"BM_ScanRunOf16", "FrameScanner::feed, one run of byte 16"},
        {"BM_ScanRunOf16Plain", "plain scanner for comparison, one run of byte 16"},
        {"BM_NextBlockFullWindowIdle", "ArqSender::next_block, full window, nothing due"},
        {"BM_NextBlockFullWindowRetransmit", "ArqSender::next_block, full window, one block due"},
        {"BM_PositionPacket38", "MASTERPOS for one receiver among 38 cars, built and framed"},
        {"BM_Standings38", "standings() with 38 cars"},
        {"BM_ReplayRecord10MinRace38", "replay of a 10-minute race of 38 cars, recorded (encoder)"},
        {"BM_ReplayRead10MinRace38", "replay of a 10-minute race of 38 cars, read back (reader)"},
    };
    return d;
}

// Splits "family/argument" at the first slash and words the argument to suit the family:
// "BM_Standings38/session:6" becomes "standings() with 38 cars (race)". Without a slash, substr
// takes the whole name as the family.
std::string describe(const std::string& name) {
    const auto slash = name.find('/');
    const std::string family = name.substr(0, slash);
    const auto found = descriptions().find(family);
    if (found == descriptions().end()) return name;
    if (slash == std::string::npos) return found->second;
    std::string arg = name.substr(slash + 1);
    if (family == "BM_ScanClientStream") return found->second + ", " + arg + "-byte reads";
    // A prefix test, so the plain scanner's runs are worded the same way and the two rows compare
    // directly.
    if (family.rfind("BM_ScanRunOf16", 0) == 0) return found->second + ", " + arg + " bytes";
    if (arg == "session:6") arg = "race";
    if (arg == "session:0") arg = "practice";
    return found->second + " (" + arg + ")";
}

// Per-call time in a readable unit.
std::string time_text(double value, const std::string& unit) {
    // Everything goes through nanoseconds first, so the printed unit depends on size and not on
    // the benchmark's own unit: 0.5 ms is 500000 ns and prints as "500.00 us". A unit not listed
    // below is taken as ns.
    double ns = value;
    if (unit == "us") ns = value * 1e3;
    if (unit == "ms") ns = value * 1e6;
    if (unit == "s") ns = value * 1e9;
    if (ns < 1e3) return format("%.0f ns", ns);
    if (ns < 1e6) return format("%.2f us", ns / 1e3);
    return format("%.2f ms", ns / 1e6);
}

// Decimal units: 2500000 bytes per second prints as "2 MB/s" or "3 MB/s" by printf's rounding,
// never as MiB.
std::string rate_text(double bytes_per_second) {
    if (bytes_per_second >= 1e6) return format("%.0f MB/s", bytes_per_second / 1e6);
    if (bytes_per_second >= 1e3) return format("%.0f kB/s", bytes_per_second / 1e3);
    return format("%.0f B/s", bytes_per_second);
}

// The value after "key": on a line of the benchmark JSON, without quotes.
bool json_field(const std::string& line, std::string& key, std::string& value) {
    // The key lies between the first two quotes, and the colon is sought only after it. A value
    // with a colon of its own, such as "BM_Standings38/session:6", therefore stays whole.
    const auto k0 = line.find('"');
    if (k0 == std::string::npos) return false;
    const auto k1 = line.find('"', k0 + 1);
    const auto colon = line.find(':', k1);
    if (k1 == std::string::npos || colon == std::string::npos) return false;
    key = line.substr(k0 + 1, k1 - k0 - 1);
    value = line.substr(colon + 1);
    while (!value.empty() && (value.back() == ',' || value.back() == ' ' || value.back() == '\r')) value.pop_back();
    while (!value.empty() && value.front() == ' ') value.erase(value.begin());
    // Works only once the trailing comma is gone, hence the trimming first. Escapes inside the
    // string are left as they stand.
    if (value.size() >= 2 && value.front() == '"' && value.back() == '"') value = value.substr(1, value.size() - 2);
    return true;
}

}  // namespace

// Takes its values by copy because it sorts them. The result is always one of the values, never an
// interpolation: for 10 values and p = 95, the rank is ceil(9.5) = 10, the largest.
double percentile(std::vector<double> values, double p) {
    if (values.empty()) return 0;
    std::sort(values.begin(), values.end());
    const auto rank = static_cast<std::size_t>(std::ceil(p / 100.0 * static_cast<double>(values.size())));
    // Ranks count from 1, so p = 0, which gives rank 0, is lifted to the smallest value.
    return values[std::clamp<std::size_t>(rank, 1, values.size()) - 1];
}

// Relies on the layout Google Benchmark writes, with one field to a line and braces on lines of
// their own; it is no general JSON parser.
std::vector<TableRow> micro_rows(const std::string& json_path) {
    std::ifstream in(json_path);
    if (!in) return {{"micro-benchmarks", "not run (no " + json_path + ")", "", ""}};
    std::vector<TableRow> rows;
    std::map<std::string, std::string> fields;
    bool in_list = false;
    std::string line;
    while (std::getline(in, line)) {
        // The context block before the list has fields too; skipping it keeps them out of the
        // first row.
        if (!in_list) {
            in_list = line.find("\"benchmarks\"") != std::string::npos;
            continue;
        }
        if (line.find('{') != std::string::npos) {
            // Each object starts with an empty map, so a field that one benchmark lacks cannot be
            // inherited from the one before.
            fields.clear();
            continue;
        }
        if (line.find(']') != std::string::npos && line.find('"') == std::string::npos) break;  // end of the list
        if (line.find('}') != std::string::npos) {
            if (fields.count("name") == 0) continue;
            // With repetitions the file also holds mean, deviation and the like; of these
            // aggregates only the median earns a row.
            if (fields["run_type"] == "aggregate" && fields["aggregate_name"] != "median") continue;
            // run_name comes first because an aggregate's name has "_median" appended, which would
            // defeat the lookup in describe.
            TableRow row{describe(fields["run_name"].empty() ? fields["name"] : fields["run_name"]), "", "", ""};
            if (fields["error_occurred"] == "true") {
                row.value = "error: " + fields["error_message"];
            } else {
                row.value = time_text(std::stod(fields["cpu_time"]), fields["time_unit"]);
                // Looking up an absent key yields an empty string, which is how counters a
                // benchmark does not report are left out.
                if (!fields["bytes_per_second"].empty())
                    row.value += ", " + rate_text(std::stod(fields["bytes_per_second"]));
                if (!fields["packets/s"].empty())
                    row.value += format(", %.1f M packets/s", std::stod(fields["packets/s"]) / 1e6);
                if (!fields["reports"].empty()) row.value += format(", %.0f reports", std::stod(fields["reports"]));
                if (!fields["file_bytes"].empty())
                    row.value += format(", file %.3f MB", std::stod(fields["file_bytes"]) / 1e6);
                if (!fields["bytes_per_report"].empty())
                    row.value += format(" (%.2f bytes a report)", std::stod(fields["bytes_per_report"]));
            }
            rows.push_back(row);
            fields.clear();
            continue;
        }
        std::string key, value;
        if (json_field(line, key, value)) fields[key] = value;
    }
    // A file that opens but yields no row still shows up in the table.
    if (rows.empty()) rows.push_back({"micro-benchmarks", "no results in " + json_path, "", ""});
    return rows;
}

// The verdict uses the unrounded value: 0.996 against an exclusive limit of 1 is "ok" even if
// "%.2f" prints it as 1.00. At exactly 1, only an inclusive limit is met.
TableRow target_row(std::string figure, double value, const char* fmt, double limit, bool inclusive,
                    std::string target) {
    const bool met = inclusive ? value <= limit : value < limit;
    return {std::move(figure), format(fmt, value), std::move(target), met ? "ok" : "MISS"};
}

void print_table(const std::vector<TableRow>& rows) {
    // Starting widths are the lengths of the headings "figure", "value" and "target", so a column
    // is never narrower than its title.
    std::size_t w0 = 6, w1 = 5, w2 = 6;
    for (const auto& r : rows) {
        w0 = std::max(w0, r.figure.size());
        w1 = std::max(w1, r.value.size());
        w2 = std::max(w2, r.target.size());
    }
    auto line = [&](const std::string& a, const std::string& b, const std::string& c, const std::string& d) {
        std::printf("| %-*s | %-*s | %-*s | %-4s |\n", static_cast<int>(w0), a.c_str(), static_cast<int>(w1), b.c_str(),
                    static_cast<int>(w2), c.c_str(), d.c_str());
    };
    line("figure", "value", "target", "");
    // Each rule is two dashes wider than its column, for the space on either side; the six fixed
    // dashes match the four-character verdict.
    std::printf("|%s|%s|%s|------|\n", std::string(w0 + 2, '-').c_str(), std::string(w1 + 2, '-').c_str(),
                std::string(w2 + 2, '-').c_str());
    for (const auto& r : rows) line(r.figure, r.value, r.target, r.verdict);
    std::fflush(stdout);
}
