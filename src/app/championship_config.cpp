/*
 * Turns the parsed championship table into settings, or into one error with its place in the file.
 * Each key is looked up in a map of small readers, which check the value and store it in a
 * TableReader's own settings or append to its error list. Reading goes on after a bad key, so the
 * errors can be compared by line at the end. Checks between keys run only when each key was good
 * by itself, and the caller's settings are replaced only when no error is left.
 */
#include "app/championship_config.h"

#include <algorithm>
#include <cstdint>
#include <functional>
#include <map>
#include <vector>

namespace {

constexpr std::int64_t max_points = 1000;
constexpr std::size_t max_places = 64;  // a session's rows

// YYYY-MM-DD: the dates the results' starts begin with.
bool is_date(const std::string& text) {
    // Fixed width and digits make text order equal date order, which the comparison of from and to
    // relies on.
    if (text.size() != 10 || text[4] != '-' || text[7] != '-') return false;
    for (std::size_t i : {0, 1, 2, 3, 5, 6, 8, 9})
        if (text[i] < '0' || text[i] > '9') return false;
    const int month = (text[5] - '0') * 10 + (text[6] - '0');
    const int day = (text[8] - '0') * 10 + (text[9] - '0');
    // Ranges only, no calendar: 2026-02-31 passes, 2026-13-01 does not.
    return month >= 1 && month <= 12 && day >= 1 && day <= 31;
}

// Working state of one read. The settings may be half filled after an error, which does no harm
// because they are then dropped with the reader.
struct TableReader {
    ChampionshipSettings s;
    std::vector<ChampionshipConfigError> errors;

    void fail(const toml::node& value, const std::string& key, std::string what) {
        errors.push_back({value.source(), std::string(championship_table_name) + "." + key, std::move(what)});
    }
    void whole(const std::string& key, const toml::node& value, std::int64_t max, std::int32_t& out) {
        // The exact type is asked for, so 25.0 or "25" is refused rather than converted.
        const auto v = value.value_exact<std::int64_t>();
        if (!v || *v < 0 || *v > max)
            return fail(value, key, "expected a whole number from 0 to " + std::to_string(max));
        // The cast cannot lose anything: the callers pass max_points, 1000, as the largest value.
        out = static_cast<std::int32_t>(*v);
    }
    void flag(const std::string& key, const toml::node& value, bool& out) {
        const auto v = value.value_exact<bool>();
        if (!v) return fail(value, key, "expected true or false");
        out = *v;
    }
    void text(const std::string& key, const toml::node& value, std::string& out) {
        const auto v = value.value_exact<std::string>();
        if (!v) return fail(value, key, "expected a quoted text");
        out = *v;
    }
    void date(const std::string& key, const toml::node& value, std::string& out) {
        const auto v = value.value_exact<std::string>();
        if (!v || !is_date(*v)) return fail(value, key, "expected a date such as \"2026-12-01\"");
        out = *v;
    }
    void sessions(const std::string& key, const toml::node& value) {
        const std::string expected = R"(expected ["race"] or ["race", "qualifying"])";
        const toml::array* list = value.as_array();
        if (list == nullptr) return fail(value, key, expected);
        // Collected first and stored last: ["qualifying"] or an empty list fails for want of the
        // race, while order and repeats make no difference.
        bool race = false, qualifying = false;
        for (const toml::node& item : *list) {
            const auto name = item.value_exact<std::string>();
            if (name == "race")
                race = true;
            else if (name == "qualifying")
                qualifying = true;
            else
                return fail(item, key, expected);
        }
        if (!race) return fail(value, key, expected + ": the races always count");
        s.qualifying = qualifying;
    }
    void files(const std::string& key, const toml::node& value) {
        const toml::array* list = value.as_array();
        if (list == nullptr || list->empty())
            return fail(value, key,
                        "expected a list of results files, such as [\"20261201-200000-s3-race-OVAL.json\"]");
        for (const toml::node& item : *list) {
            auto name = item.value_exact<std::string>();
            // The ending is optional: "a.json" and "a" both become "a". A bare ".json" becomes
            // empty and is refused below, as is a name with a slash of either kind.
            if (name && name->ends_with(".json")) name->resize(name->size() - 5);
            if (!name || name->empty() || name->find_first_of("/\\") != std::string::npos)
                return fail(item, key, "expected a file's name in the results folder (no folder before it)");
            s.files.push_back(*name);
        }
    }
    void points(const std::string& key, const toml::node& value) {
        const toml::array* list = value.as_array();
        if (list == nullptr || list->empty() || list->size() > max_places)
            return fail(value, key, "expected a list of points for places 1, 2, ... such as [25, 18, 15] (at most 64)");
        // The given list replaces the points the settings start with instead of adding to them.
        s.points.clear();
        for (const toml::node& item : *list) {
            std::int32_t p = 0;
            // whole() returns nothing and leaves p at 0 on a bad item, so a longer error list is
            // the only sign of failure; without this test a 0 would be stored for that place.
            const std::size_t before = errors.size();
            whole(key, item, max_points, p);
            if (errors.size() != before) return;
            s.points.push_back(p);
        }
    }
    // Gathers the pairs first and checks them afterwards, since a chain may be written in either
    // order. With A = "B" and B = "C", the target B is also a given name whose own target differs,
    // so the table is refused; A = "C" and B = "C" passes. A name joined to itself passes too,
    // because its target has the same driver_key.
    void aliases(const std::string& key, const toml::node& value) {
        const toml::table* table = value.as_table();
        if (table == nullptr) return fail(value, key, R"(expected a table of names, such as { "Sim 1" = "Sim1" })");
        std::map<std::string, std::string> targets;  // key of each name given -> the name
        for (const auto& [from, to] : *table) {
            const auto name = to.value_exact<std::string>();
            if (!name || driver_key(*name).empty()) {
                std::string why = "\"";  // by appends: GCC 12 warns wrongly about a chain of + at -O3
                why += from.str();
                why += "\": expected the driver's name as a quoted text";
                return fail(to, key, why);
            }
            s.aliases.emplace_back(std::string(from.str()), *name);
        }
        // One step only: a name that others are joined to is not itself joined on.
        for (const auto& [from, to] : s.aliases)
            for (const auto& [other_from, other_to] : s.aliases)
                if (driver_key(to) == driver_key(other_from) && driver_key(to) != driver_key(other_to))
                    return fail(value, key,
                                "\"" + to + "\" is itself given another name: join every name to the last one");
    }
};

using Read = std::function<void(TableReader&, const std::string&, const toml::node&)>;

// Ties each key to its reader and the field it fills; a key missing here is reported as unknown.
// The map is built at the first call and shared by later ones.
const std::map<std::string, Read>& keys() {
    static const std::map<std::string, Read> table = {
        {"name", [](TableReader& r, const std::string& k, const toml::node& v) { r.text(k, v, r.s.name); }},
        {"sessions", [](TableReader& r, const std::string& k, const toml::node& v) { r.sessions(k, v); }},
        {"from", [](TableReader& r, const std::string& k, const toml::node& v) { r.date(k, v, r.s.from); }},
        {"to", [](TableReader& r, const std::string& k, const toml::node& v) { r.date(k, v, r.s.to); }},
        {"files", [](TableReader& r, const std::string& k, const toml::node& v) { r.files(k, v); }},
        {"points", [](TableReader& r, const std::string& k, const toml::node& v) { r.points(k, v); }},
        {"fastest_lap_points", [](TableReader& r, const std::string& k,
                                  const toml::node& v) { r.whole(k, v, max_points, r.s.fastest_lap_points); }},
        {"pole_points",
         [](TableReader& r, const std::string& k, const toml::node& v) { r.whole(k, v, max_points, r.s.pole_points); }},
        {"drop_worst",
         [](TableReader& r, const std::string& k, const toml::node& v) { r.whole(k, v, max_points, r.s.drop_worst); }},
        {"points_for_unfinished",
         [](TableReader& r, const std::string& k, const toml::node& v) { r.flag(k, v, r.s.points_for_unfinished); }},
        {"aliases", [](TableReader& r, const std::string& k, const toml::node& v) { r.aliases(k, v); }},
    };
    return table;
}

}  // namespace

std::optional<ChampionshipConfigError> read_championship_table(const toml::node& node, ChampionshipSettings& settings) {
    const toml::table* table = node.as_table();
    if (table == nullptr)
        return ChampionshipConfigError{node.source(), championship_table_name,
                                       "expected a table ([championship] and its keys)"};
    TableReader r;
    // The table is walked in key order, not file order, so the first error found need not be the
    // first in the file.
    for (const auto& [key_name, value] : *table) {
        const std::string key(key_name.str());
        const auto read = keys().find(key);
        if (read == keys().end()) {
            r.errors.push_back({key_name.source(), std::string(championship_table_name) + "." + key, "unknown key"});
            continue;
        }
        read->second(r, key, value);
    }
    // These rules span several keys, so their errors point at the table itself. One date alone is
    // accepted, and so are equal dates.
    if (r.errors.empty()) {
        if (!r.s.files.empty() && (!r.s.from.empty() || !r.s.to.empty()))
            r.fail(node, "files", "give either the files or the dates (from, to), not both");
        else if (!r.s.from.empty() && !r.s.to.empty() && r.s.from > r.s.to)
            r.fail(node, "to", "is before from");
    }
    if (!r.errors.empty())
        return *std::min_element(r.errors.begin(), r.errors.end(),
                                 [](const auto& a, const auto& b) { return a.where.begin.line < b.where.begin.line; });
    settings = std::move(r.s);
    return std::nullopt;
}
