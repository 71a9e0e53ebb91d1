/*
 * Turns the text of a meeting setting into its typed field and back, driven by one table. A row
 * names a setting, its kind and, for switches, numbers and durations, a member pointer to the
 * field. Callers look a row up by name and pass it to set_meeting_setting or meeting_setting_text,
 * which switch on its kind. Durations are held in milliseconds, and the longest one accepted here
 * is a day. The check for a program without sessions stands apart, since it needs several fields
 * at once.
 */
#include "meeting/meeting_settings.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <variant>

#include "race/setting_table.h"

namespace {

constexpr std::int64_t ms_per_minute = 60000;
// A day: longer is a typo, and keeps every deadline far from overflowing.
constexpr std::int64_t longest_ms = std::int64_t{24} * 60 * ms_per_minute;

using S = MeetingSettings;
using V = MeetingValue;

// The member pointer set in a row must match its kind: the switches below follow it without a null
// check. Tracks and Schedule rows have none, because their code names the field itself. Read the
// rows through filled(), as the maximum of race-laps is only a placeholder here.
const std::array<MeetingSettingInfo, 15> table = {{
    {.name = "autostart",
     .kind = V::Flag,
     .help = "runs from the start; off: it waits for `meeting start`",
     .flag = &S::autostart},
    {.name = "schedule",
     .kind = V::Schedule,
     .help =
         "meetings at set local times: \"Fri 20:00\", \"20:00\" (daily), \"20:00 +01:00\"; none: when drivers come"},
    {.name = "start-wait",
     .kind = V::Duration,
     .help = "a scheduled meeting short of drivers waits this long, then gives way to the next start",
     .duration = &S::start_wait_ms},
    {.name = "min-cars",
     .kind = V::Whole,
     .help = "cars through the handshake before a meeting starts",
     .whole = &S::min_cars,
     .min = 1,
     .max = 38},
    {.name = "tracks", .kind = V::Tracks, .help = "the rotation of track short names; none: the track most cars offer"},
    {.name = "track-wait",
     .kind = V::Duration,
     .help = "the cars load the track before the first session",
     .duration = &S::track_wait_ms},
    {.name = "practice", .kind = V::Duration, .help = "practice's length (0: none)", .duration = &S::practice_ms},
    {.name = "qualify", .kind = V::Duration, .help = "qualifying's length (0: none)", .duration = &S::qualify_ms},
    {.name = "warmup", .kind = V::Duration, .help = "warmup's length (0: none)", .duration = &S::warmup_ms},
    {.name = "race-laps",
     .kind = V::Whole,
     .help = "the race's laps (0: no race)",
     .whole = &S::race_laps,
     .min = 0,
     .max = 0},  // the race's own range (race/setting_table.h)
    {.name = "after-winner",
     .kind = V::Duration,
     .help = "the race ends this long after the winner, if not every car finished before",
     .duration = &S::after_winner_ms},
    {.name = "results", .kind = V::Duration, .help = "the pause that shows the results", .duration = &S::results_ms},
    {.name = "go-after",
     .kind = V::Duration,
     .help = "`go` when a session has not started by itself by then",
     .duration = &S::go_after_ms},
    {.name = "repeat", .kind = V::Flag, .help = "another meeting after the last", .flag = &S::repeat},
    {.name = "meetings",
     .kind = V::Whole,
     .help = "with repeat: how many meetings in all (0: no end)",
     .whole = &S::meetings,
     .min = 0,
     .max = 1000000},
}};

// The table with the race's lap range filled in.
const std::array<MeetingSettingInfo, 15>& filled() {
    // Built on the first call rather than at program start, so the race's table is not read during
    // static initialisation. That table must have a "laps" entry, as the result of the lookup is
    // followed at once.
    static const std::array<MeetingSettingInfo, 15> t = [] {
        auto copy = table;
        // The row is recognised by the field it points to, so renaming the setting does not break
        // this.
        for (auto& info : copy)
            if (info.whole == &S::race_laps) info.max = find_setting("laps")->max;
        return copy;
    }();
    return t;
}

// A decimal number, the whole text (no sign, no exponent).
std::optional<double> plain_number(const std::string& text) {
    // The character check comes first because strtod alone would also take signs, exponents, hex
    // and "inf". Forms such as "5." and ".5" pass.
    if (text.empty() || text.find_first_not_of("0123456789.") != std::string::npos ||
        std::count(text.begin(), text.end(), '.') > 1 || text == ".")
        return std::nullopt;
    return std::strtod(text.c_str(), nullptr);
}

std::vector<std::string> words_of(const std::string& text) {
    std::istringstream in(text);
    std::vector<std::string> words;
    for (std::string w; in >> w;) words.push_back(w);
    return words;
}

}  // namespace

const char* const duration_expected =
    "expected minutes (a number such as 2 or 0.5) or a text such as \"90s\", \"2m\" or \"1:30\", at most a day";

std::span<const MeetingSettingInfo> meeting_setting_table() {
    const auto& t = filled();
    return {t.data(), t.size()};
}

const MeetingSettingInfo* find_meeting_setting(const std::string& name) {
    for (const MeetingSettingInfo& info : meeting_setting_table())
        if (name == info.name) return &info;
    return nullptr;
}

std::optional<std::int64_t> minutes_ms(double minutes) {
    // The limit is tested before rounding, so llround never gets a value out of range. 0.5 gives
    // 30000, and 1440 is the largest number taken.
    if (!std::isfinite(minutes) || minutes < 0 || minutes * ms_per_minute > static_cast<double>(longest_ms))
        return std::nullopt;
    return static_cast<std::int64_t>(std::llround(minutes * ms_per_minute));
}

std::optional<std::int64_t> text_duration_ms(const std::string& text) {
    std::optional<std::int64_t> ms;
    // A colon selects the minutes and seconds form: "1:30" is 1 * 60000 + 30 * 1000 = 90000.
    if (const auto colon = text.find(':'); colon != std::string::npos) {
        const auto minutes = plain_number(text.substr(0, colon));
        const std::string seconds_text = text.substr(colon + 1);
        const auto seconds = plain_number(seconds_text);
        // The seconds take exactly two characters, so "1:05" is 65000 while "1:5" is refused
        // rather than read as five or fifty seconds. The minutes must be whole, but may exceed 59:
        // "90:00" is an hour and a half.
        if (!minutes || !seconds || seconds_text.size() != 2 || *seconds >= 60 || std::floor(*minutes) != *minutes)
            return std::nullopt;
        ms = static_cast<std::int64_t>(*minutes * ms_per_minute + *seconds * 1000);
    } else {
        if (text.size() < 2) return std::nullopt;
        const char unit = text.back();
        const auto n = plain_number(text.substr(0, text.size() - 1));
        // A coarse bound that only keeps the multiplication below within 64 bits: at most 86400000
        // * 60000, about 5.2e12. The real limit of a day is tested on the result.
        if (!n || *n > static_cast<double>(longest_ms)) return std::nullopt;
        // Any other unit matches neither line and leaves ms empty, which is returned as a refusal.
        if (unit == 's') ms = static_cast<std::int64_t>(std::llround(*n * 1000));
        if (unit == 'm') ms = static_cast<std::int64_t>(std::llround(*n * ms_per_minute));
    }
    if (ms && *ms > longest_ms) return std::nullopt;
    return ms;
}

std::optional<std::string> set_meeting_setting(MeetingSettings& settings, const MeetingSettingInfo& info,
                                               const std::string& value) {
    // A field is written only after its whole value has passed, so a returned error means the
    // settings are unchanged.
    const std::vector<std::string> words = words_of(value);
    const bool none = words.size() == 1 && words[0] == "none";
    switch (info.kind) {
    case V::Flag:
        if (words.size() != 1 || (words[0] != "on" && words[0] != "off" && words[0] != "true" && words[0] != "false"))
            return std::string("expected on or off");
        settings.*info.flag = words[0] == "on" || words[0] == "true";
        return std::nullopt;
    case V::Whole: {
        const std::string expected =
            "expected a whole number from " + std::to_string(info.min) + " to " + std::to_string(info.max);
        // Nine digits at most keep stoll from throwing and the result within 32 bits, whatever
        // range the row gives. Signs fail the digit test, so "-1" is refused here.
        if (words.size() != 1 || words[0].size() > 9 || words[0].find_first_not_of("0123456789") != std::string::npos)
            return expected;
        const std::int64_t n = std::stoll(words[0]);
        if (n < info.min || n > info.max) return expected;
        settings.*info.whole = static_cast<std::int32_t>(n);
        return std::nullopt;
    }
    case V::Duration: {
        std::optional<std::int64_t> ms;
        if (words.size() == 1) {
            // A bare number is minutes, so "2" gives 120000, and text with a unit or colon goes to
            // the other parser. A number that is too large stays refused: it is not tried again as
            // text.
            if (const auto minutes = plain_number(words[0]))
                ms = minutes_ms(*minutes);
            else
                ms = text_duration_ms(words[0]);
        }
        // Covers no word, several words and a failed parse alike, so "1 m" with a space is
        // refused.
        if (!ms) return std::string(duration_expected);
        settings.*info.duration = *ms;
        return std::nullopt;
    }
    case V::Tracks:
        if (words.empty()) return std::string("expected track short names, or none");
        // "none" clears the rotation only when it stands alone; beside other words it is kept as a
        // track name. The names are not checked against any list here.
        settings.tracks = none ? std::vector<std::string>{} : words;
        return std::nullopt;
    case V::Schedule: {
        // Tested before splitting, since a blank value would otherwise give no parts or one empty
        // part. Clearing the schedule takes an explicit "none".
        if (words.empty()) return std::string("expected starts such as Fri 20:00, Sun 15:00 - or none");
        std::vector<ScheduleEntry> schedule;
        if (!none) {
            std::istringstream in(value);
            // getline gives no part after a final comma, so "Fri 20:00," is one entry. An empty
            // part between two commas does reach the parser, which refuses it.
            for (std::string part; std::getline(in, part, ',');) {
                const auto begin = part.find_first_not_of(" \t");
                const auto end = part.find_last_not_of(" \t");
                const std::string entry = begin == std::string::npos ? "" : part.substr(begin, end - begin + 1);
                auto parsed = parse_schedule_entry(entry);
                if (const auto* what = std::get_if<std::string>(&parsed)) return "\"" + entry + "\": " + *what;
                schedule.push_back(std::get<ScheduleEntry>(std::move(parsed)));
            }
        }
        // Replaced in one step once every part has parsed, so one bad entry keeps the old
        // schedule.
        settings.schedule = std::move(schedule);
        return std::nullopt;
    }
    }
    return std::string("?");
}

std::string meeting_setting_text(const MeetingSettings& settings, const MeetingSettingInfo& info) {
    switch (info.kind) {
    case V::Flag: return settings.*info.flag ? "on" : "off";
    case V::Whole: return std::to_string(settings.*info.whole);
    case V::Duration: {
        const std::int64_t ms = settings.*info.duration;
        // Only the unit form is written with fractions here: 90500 becomes "90.500s", which
        // text_duration_ms reads back to the same value.
        if (ms % 1000 != 0) {
            char text[32];
            std::snprintf(text, sizeof text, "%.3fs", static_cast<double>(ms) / 1000);
            return text;
        }
        // Minutes are not carried into hours: 90000 becomes "1:30" and a full day "1440:00". The
        // padding matters, because 5000 must come out as "0:05" to be accepted again.
        const std::int64_t s = ms / 1000;
        std::string text = std::to_string(s / 60);
        text += ':';
        if (s % 60 < 10) text += '0';
        text += std::to_string(s % 60);
        return text;
    }
    case V::Tracks: {
        std::string text;
        for (const std::string& t : settings.tracks) {
            if (!text.empty()) text += ' ';
            text += t;
        }
        // An empty list is written as the word that set_meeting_setting takes for it, so the text
        // can be fed back.
        return text.empty() ? "none" : text;
    }
    case V::Schedule: {
        std::string text;
        for (const ScheduleEntry& e : settings.schedule) {
            if (!text.empty()) text += ", ";
            text += e.text;
        }
        return text.empty() ? "none" : text;
    }
    }
    return "?";
}

std::optional<std::string> meeting_settings_problem(const MeetingSettings& settings) {
    // Zero stands for a session left out, so one nonzero value is enough.
    if (settings.practice_ms == 0 && settings.qualify_ms == 0 && settings.warmup_ms == 0 && settings.race_laps == 0)
        return std::string("the program has no session: give practice, qualify, warmup or race-laps");
    return std::nullopt;
}
