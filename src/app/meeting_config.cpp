/*
 * Turns a TOML table into MeetingSettings. Each key is looked up in the program's settings table,
 * and its kind picks the reader that checks the value and stores it in a local copy. Errors are
 * gathered along the way; the caller's settings are replaced only when there are none, otherwise
 * the error nearest the top of the file is returned.
 */
#include "app/meeting_config.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <functional>
#include <variant>
#include <vector>

#include "meeting/meeting_settings.h"

// A number is taken as minutes, a text goes to text_duration_ms, and other types give nothing. The
// exact reads do not convert between types, so 90 and 90.0 take different branches. As a whole
// number 1440 passes and 1441 is refused.
std::optional<std::int64_t> duration_ms(const toml::node& value) {
    if (const auto whole = value.value_exact<std::int64_t>()) {
        // Whole minutes; far beyond a day is no duration (and no double).
        if (*whole < 0 || *whole > std::int64_t{24} * 60) return std::nullopt;
        return minutes_ms(static_cast<double>(*whole));
    }
    if (const auto minutes = value.value_exact<double>()) return minutes_ms(*minutes);
    if (const auto text = value.value_exact<std::string>()) return text_duration_ms(*text);
    return std::nullopt;
}

std::optional<MeetingConfigError> read_meeting_table(const toml::node& node, MeetingSettings& settings) {
    const toml::table* table = node.as_table();
    if (table == nullptr)
        return MeetingConfigError{node.source(), meeting_table_name, "expected a table ([meeting] and its keys)"};
    MeetingSettings s;
    s.enabled = true;
    std::vector<MeetingConfigError> errors;
    auto fail = [&](const toml::node& value, const std::string& key, std::string what) {
        errors.push_back({value.source(), std::string(meeting_table_name) + "." + key, std::move(what)});
    };
    auto whole = [&](const std::string& key, const toml::node& value, std::int64_t min, std::int64_t max,
                     std::int32_t& out) {
        // The range is checked on the 64-bit value, before the cast could cut it down; this relies
        // on min and max fitting 32 bits.
        const auto v = value.value_exact<std::int64_t>();
        if (!v || *v < min || *v > max)
            return fail(value, key,
                        "expected a whole number from " + std::to_string(min) + " to " + std::to_string(max));
        out = static_cast<std::int32_t>(*v);
    };
    auto flag = [&](const std::string& key, const toml::node& value, bool& out) {
        const auto v = value.value_exact<bool>();
        if (!v) return fail(value, key, "expected true or false");
        out = *v;
    };
    auto tracks = [&](const std::string& key, const toml::node& value) {
        const toml::array* list = value.as_array();
        if (list == nullptr)
            return fail(value, key, "expected a list of track short names, such as [\"OVAL\", \"SPEEDWY\"]");
        for (const toml::node& item : *list) {
            const auto name = item.value_exact<std::string>();
            // The length 5 brings the NUL into the set of refused characters; without it the view
            // would end just before it.
            if (!name || name->empty() || name->find_first_of(std::string_view(" \t\r\n\0", 5)) != std::string::npos)
                return fail(item, key, "expected a track's short name (quoted, no spaces)");
            s.tracks.push_back(*name);
        }
    };
    // One start or a list of them.
    auto schedule = [&](const std::string& key, const toml::node& value) {
        auto entry = [&](const toml::node& item) {
            const auto text = item.value_exact<std::string>();
            if (!text) return fail(item, key, "expected a text such as \"Fri 20:00\" or \"20:00\"");
            auto parsed = parse_schedule_entry(*text);
            // The parser gives either an entry or a text saying what is wrong.
            if (const auto* what = std::get_if<std::string>(&parsed))
                return fail(item, key, "\"" + *text + "\": " + *what);
            s.schedule.push_back(std::get<ScheduleEntry>(std::move(parsed)));
        };
        if (const toml::array* list = value.as_array()) {
            if (list->empty()) return fail(value, key, "expected at least one start, such as [\"Fri 20:00\"]");
            // A bad item ends only its own call, so the later starts are still checked.
            for (const toml::node& item : *list) entry(item);
        } else {
            entry(value);
        }
    };
    // Each key as the program's settings table has it.
    auto read = [&](const MeetingSettingInfo& info, const std::string& key, const toml::node& value) {
        // The kind decides which member pointer of the table row is followed, so a row must set
        // the pointer that matches its kind.
        switch (info.kind) {
        case MeetingValue::Flag: return flag(key, value, s.*info.flag);
        case MeetingValue::Whole: return whole(key, value, info.min, info.max, s.*info.whole);
        case MeetingValue::Duration: {
            const auto ms = duration_ms(value);
            if (!ms) return fail(value, key, duration_expected);
            s.*info.duration = *ms;
            return;
        }
        case MeetingValue::Tracks: return tracks(key, value);
        case MeetingValue::Schedule: return schedule(key, value);
        }
    };
    for (const auto& [key_name, value] : *table) {
        const std::string key(key_name.str());
        const MeetingSettingInfo* info = find_meeting_setting(key);
        if (info == nullptr) {
            errors.push_back({key_name.source(), std::string(meeting_table_name) + "." + key, "unknown key"});
            continue;
        }
        read(*info, key, value);
    }
    // Checked only when every key was read: a refused key leaves its default in place, and a
    // complaint about that would mislead.
    if (errors.empty())
        if (const auto problem = meeting_settings_problem(s))
            errors.push_back({node.source(), meeting_table_name, *problem});
    if (!errors.empty()) {
        // The one the operator meets first reading the file.
        return *std::min_element(errors.begin(), errors.end(),
                                 [](const auto& a, const auto& b) { return a.where.begin.line < b.where.begin.line; });
    }
    settings = std::move(s);
    return std::nullopt;
}
