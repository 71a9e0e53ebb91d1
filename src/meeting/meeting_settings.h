// The meeting program's settings, each once: its name (the config file's key
// in [meeting] and the word of `meeting set`), the kind of value it takes, its
// range and a line of help. The config file, `meeting set` and `meeting show`
// read this table, and the documents' tests hold the manual page to it.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include "meeting/meeting_program.h"

enum class MeetingValue { Flag, Whole, Duration, Tracks, Schedule };

struct MeetingSettingInfo {
    const char* name;
    MeetingValue kind;
    const char* help;  // one line
    bool MeetingSettings::*flag = nullptr;
    std::int32_t MeetingSettings::*whole = nullptr;
    std::int64_t MeetingSettings::*duration = nullptr;
    std::int64_t min = 0;  // a whole number's range, both ends included
    std::int64_t max = 0;
};

// In the order `meeting show` lists them.
std::span<const MeetingSettingInfo> meeting_setting_table();
const MeetingSettingInfo* find_meeting_setting(const std::string& name);

// Durations: minutes as a number, or a text in seconds, minutes or minutes
// and seconds ("90s", "2m", "1:30"); at most a day.
extern const char* const duration_expected;
std::optional<std::int64_t> minutes_ms(double minutes);
std::optional<std::int64_t> text_duration_ms(const std::string& text);

// `meeting set NAME VALUE` on a copy of the settings: what is wrong with the
// value, none when it is taken. A number alone is minutes, as in the file; a
// switch takes on|off; tracks are short names (or `none`); a schedule its
// starts separated by commas (or `none`).
std::optional<std::string> set_meeting_setting(MeetingSettings& settings, const MeetingSettingInfo& info,
                                               const std::string& value);
// The value as `meeting set` takes it back ("1:30", "on", "OVAL SPEEDWY").
std::string meeting_setting_text(const MeetingSettings& settings, const MeetingSettingInfo& info);
// What makes settings no program at all (no session); none when they are one.
std::optional<std::string> meeting_settings_problem(const MeetingSettings& settings);
