// The race settings and the operator's switches, each once: its name, where it
// is kept, the values it takes, its default and a line of help. The console's
// `set`, `show` and `help`, the config file's keys and the tests that hold the
// manual page and the packaged config files to them all read these tables.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include "race/settings.h"

struct RaceControl;

struct SettingInfo {
    const char* name;        // the console's `set` word
    const char* config_key;  // the config file's key (a command-line option's, for those that have one)
    const char* option;      // the command-line option that sets it, or nullptr
    std::int32_t RaceSettings::*field;
    std::int64_t min;  // the accepted values, both ends included
    std::int64_t max;  // above INT32_MAX: kept as the 32 bits, read unsigned
    std::int64_t default_value;
    const char* help;  // one line

    // The value as the race reads it (unsigned where the range is).
    std::int64_t value(const RaceSettings& s) const {
        const std::int32_t v = s.*field;
        return max > INT32_MAX ? static_cast<std::int64_t>(static_cast<std::uint32_t>(v)) : v;
    }
    // `v` must be within [min, max].
    void store(RaceSettings& s, std::int64_t v) const {
        s.*field = static_cast<std::int32_t>(static_cast<std::uint32_t>(static_cast<std::uint64_t>(v)));
    }
    bool accepts(std::int64_t v) const { return v >= min && v <= max; }
    // "0 to 255", as refusals name the range.
    std::string range_text() const { return std::to_string(min) + " to " + std::to_string(max); }
};

// In the order `show` lists them and `help` names them.
std::span<const SettingInfo> setting_table();
const SettingInfo* find_setting(const std::string& name);

// The operator's switches at start, which have no command-line options; the
// config file sets them and the race takes them.
struct StartSwitches {
    bool autogo = true;
    bool autogreen = true;
    bool autoflags = true;
    bool finishmsg = true;
};

struct SwitchInfo {
    const char* name;  // the console's command and the config file's key
    bool RaceControl::*field;
    bool StartSwitches::*start;
    bool default_on;
    const char* help;  // one line
};

// In the order `show` lists them.
std::span<const SwitchInfo> switch_table();
const SwitchInfo* find_switch(const std::string& name);
