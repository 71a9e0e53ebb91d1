// The config file's [meeting] table: the meeting program
// (meeting/meeting_program.h). Durations are minutes, as a number (`practice =
// 10`, `practice = 0.5`) or as a text in seconds, minutes or minutes and
// seconds (`"90s"`, `"2m"`, `"1:30"`), so a test can make them short.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include <toml++/toml.h>

#include "meeting/meeting_program.h"

// The table's name in the file.
constexpr const char* meeting_table_name = "meeting";

// What is wrong with the table: where, which key ("meeting.practice") and what.
struct MeetingConfigError {
    toml::source_region where;
    std::string key;
    std::string what;
};

// Reads the [meeting] table into `settings` (enabled set); the first error
// (in the file's order) when one is wrong, `settings` then left as it was.
std::optional<MeetingConfigError> read_meeting_table(const toml::node& node, MeetingSettings& settings);

// A duration as the table takes it, in milliseconds; none when it is not one.
std::optional<std::int64_t> duration_ms(const toml::node& value);
