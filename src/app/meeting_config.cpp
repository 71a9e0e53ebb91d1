#include "app/meeting_config.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <functional>
#include <variant>
#include <vector>

#include "race/setting_table.h"

namespace {

constexpr std::int64_t ms_per_minute = 60000;
// A day: longer is a typo, and keeps every deadline far from overflowing.
constexpr std::int64_t longest_ms = std::int64_t{24} * 60 * ms_per_minute;
constexpr const char* duration_expected =
    "expected minutes (a number such as 2 or 0.5) or a text such as \"90s\", \"2m\" or \"1:30\", at most a day";

// A decimal number, the whole text (no sign, no exponent).
std::optional<double> plain_number(const std::string& text) {
    if (text.empty() || text.find_first_not_of("0123456789.") != std::string::npos ||
        std::count(text.begin(), text.end(), '.') > 1 || text == ".")
        return std::nullopt;
    return std::strtod(text.c_str(), nullptr);
}

std::optional<std::int64_t> text_duration_ms(const std::string& text) {
    if (const auto colon = text.find(':'); colon != std::string::npos) {
        const auto minutes = plain_number(text.substr(0, colon));
        const std::string seconds_text = text.substr(colon + 1);
        const auto seconds = plain_number(seconds_text);
        if (!minutes || !seconds || seconds_text.size() != 2 || *seconds >= 60 || std::floor(*minutes) != *minutes)
            return std::nullopt;
        return static_cast<std::int64_t>(*minutes * ms_per_minute + *seconds * 1000);
    }
    if (text.size() < 2) return std::nullopt;
    const char unit = text.back();
    const auto n = plain_number(text.substr(0, text.size() - 1));
    if (!n) return std::nullopt;
    if (unit == 's') return static_cast<std::int64_t>(std::llround(*n * 1000));
    if (unit == 'm') return static_cast<std::int64_t>(std::llround(*n * ms_per_minute));
    return std::nullopt;
}

}  // namespace

std::optional<std::int64_t> duration_ms(const toml::node& value) {
    std::optional<std::int64_t> ms;
    if (const auto whole = value.value_exact<std::int64_t>()) {
        if (*whole >= 0 && *whole <= longest_ms / ms_per_minute) ms = *whole * ms_per_minute;
    } else if (const auto minutes = value.value_exact<double>()) {
        if (std::isfinite(*minutes) && *minutes >= 0 && *minutes * ms_per_minute <= static_cast<double>(longest_ms))
            ms = static_cast<std::int64_t>(std::llround(*minutes * ms_per_minute));
    } else if (const auto text = value.value_exact<std::string>()) {
        ms = text_duration_ms(*text);
    }
    if (ms && *ms > longest_ms) return std::nullopt;
    return ms;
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
    auto duration = [&](std::int64_t MeetingSettings::*field) {
        return [&s, &fail, field](const std::string& key, const toml::node& value) {
            const auto ms = duration_ms(value);
            if (!ms) return fail(value, key, duration_expected);
            s.*field = *ms;
        };
    };
    const SettingInfo& laps = *find_setting("laps");
    using Reader = std::function<void(const std::string&, const toml::node&)>;
    const std::vector<std::pair<const char*, Reader>> keys = {
        {"autostart", [&](const std::string& k, const toml::node& v) { flag(k, v, s.autostart); }},
        {"min-cars", [&](const std::string& k, const toml::node& v) { whole(k, v, 1, 38, s.min_cars); }},
        {"tracks",
         [&](const std::string& k, const toml::node& v) {
             const toml::array* list = v.as_array();
             if (list == nullptr)
                 return fail(v, k, "expected a list of track short names, such as [\"OVAL\", \"SPEEDWY\"]");
             for (const toml::node& item : *list) {
                 const auto name = item.value_exact<std::string>();
                 if (!name || name->empty() || name->find_first_of(" \t\r\n") != std::string::npos)
                     return fail(item, k, "expected a track's short name (quoted, no spaces)");
                 s.tracks.push_back(*name);
             }
         }},
        {"track-wait", duration(&MeetingSettings::track_wait_ms)},
        {"practice", duration(&MeetingSettings::practice_ms)},
        {"qualify", duration(&MeetingSettings::qualify_ms)},
        {"warmup", duration(&MeetingSettings::warmup_ms)},
        {"race-laps", [&](const std::string& k, const toml::node& v) { whole(k, v, 0, laps.max, s.race_laps); }},
        {"after-winner", duration(&MeetingSettings::after_winner_ms)},
        {"results", duration(&MeetingSettings::results_ms)},
        {"go-after", duration(&MeetingSettings::go_after_ms)},
        {"repeat", [&](const std::string& k, const toml::node& v) { flag(k, v, s.repeat); }},
        {"meetings", [&](const std::string& k, const toml::node& v) { whole(k, v, 0, 1000000, s.meetings); }},
        {"schedule",
         [&](const std::string& k, const toml::node& v) {
             // One entry or a list of them.
             auto entry = [&](const toml::node& item) {
                 const auto text = item.value_exact<std::string>();
                 if (!text) return fail(item, k, "expected a text such as \"Fri 20:00\" or \"20:00\"");
                 auto parsed = parse_schedule_entry(*text);
                 if (auto* what = std::get_if<std::string>(&parsed)) return fail(item, k, "\"" + *text + "\": " + *what);
                 s.schedule.push_back(std::get<ScheduleEntry>(std::move(parsed)));
             };
             if (const toml::array* list = v.as_array()) {
                 if (list->empty()) return fail(v, k, "expected at least one start, such as [\"Fri 20:00\"]");
                 for (const toml::node& item : *list) entry(item);
             } else {
                 entry(v);
             }
         }},
        {"start-wait", duration(&MeetingSettings::start_wait_ms)},
    };
    for (const auto& [key_name, value] : *table) {
        const std::string key(key_name.str());
        const auto reader = std::find_if(keys.begin(), keys.end(), [&](const auto& k) { return key == k.first; });
        if (reader == keys.end()) {
            errors.push_back({key_name.source(), std::string(meeting_table_name) + "." + key, "unknown key"});
            continue;
        }
        reader->second(key, value);
    }
    if (errors.empty() && s.practice_ms == 0 && s.qualify_ms == 0 && s.warmup_ms == 0 && s.race_laps == 0)
        errors.push_back({node.source(), meeting_table_name,
                          "the program has no session: give practice, qualify, warmup or race-laps"});
    if (!errors.empty()) {
        // The one the operator meets first reading the file.
        return *std::min_element(errors.begin(), errors.end(),
                                 [](const auto& a, const auto& b) { return a.where.begin.line < b.where.begin.line; });
    }
    settings = std::move(s);
    return std::nullopt;
}
