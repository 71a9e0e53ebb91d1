/*
 * Holds the two constant tables that describe the race settings and the operator's switches, and
 * looks entries up by name. An entry points at its value through a pointer to member, so one table
 * serves whichever RaceSettings, RaceControl or StartSwitches object the caller holds. The
 * settings' defaults and ranges are checked against RaceSettings while compiling.
 */
#include "race/setting_table.h"

#include <algorithm>
#include <limits>

#include "race/race.h"

namespace {

// Limits are 64-bit so that one type holds both the negative bounds and the unsigned 32-bit
// maximum.
constexpr std::int64_t int32_min = std::numeric_limits<std::int32_t>::min();
constexpr std::int64_t int32_max = std::numeric_limits<std::int32_t>::max();
constexpr std::int64_t uint32_max = std::numeric_limits<std::uint32_t>::max();
// The settings that go to the cars in one byte.
constexpr std::int64_t byte_max = 255;

// The race distance: 0 laps would end a race as it starts, every car
// "finished" with none; 999 is more than the longest race anyone runs.
constexpr std::int64_t most_laps = 999;

// The fields are positional: name, config key, option, member, minimum, maximum, default, help.
// The order of the rows is the order shown to the operator.
constexpr SettingInfo settings[] = {
    {"laps", "laps", "--laps", &RaceSettings::laps, 1, most_laps, 20, "race laps, for the standings and the finish"},
    {"damage", "damage", nullptr, &RaceSettings::damage, 0, byte_max, 1, "damage, sent with the track selection"},
    {"pace", "pace", nullptr, &RaceSettings::pace, 0, byte_max, 1, "pace lap, sent with the track selection"},
    {"yellow", "yellow", nullptr, &RaceSettings::yellow, 0, byte_max, 1, "yellow flags, sent with the track selection"},
    {"length", "length", nullptr, &RaceSettings::length, 0, byte_max, 100,
     "race length, sent with the track selection"},
    // The weather message carries these as 32-bit words.
    {"temp", "temp", nullptr, &RaceSettings::temp, int32_min, int32_max, 750, "temperature, sent with the weather"},
    {"wind", "wind", nullptr, &RaceSettings::wind, int32_min, int32_max, 0, "wind speed, sent with the weather"},
    {"winddir", "winddir", nullptr, &RaceSettings::winddir, int32_min, int32_max, 0,
     "wind direction, sent with the weather"},
    {"tracklen", "track-length", "--track-length", &RaceSettings::tracklen, 0, uint32_max, 0,
     "track length in dlong units; 0 learns it from the cars"},
    {"trackver", "trackver", nullptr, &RaceSettings::trackver, 0, byte_max, 0, "track version, sent with the grid"},
};

// The table's defaults are those a RaceSettings starts with.
constexpr bool defaults_agree() {
    for (const SettingInfo& s : settings) {
        const std::int32_t v = RaceSettings{}.*s.field;
        // Read the way SettingInfo::value does: with a maximum above int32_max the stored bits
        // count as unsigned, so a stored -1 reads as 4294967295.
        const std::int64_t read = s.max > int32_max ? static_cast<std::int64_t>(static_cast<std::uint32_t>(v)) : v;
        if (read != s.default_value || s.default_value < s.min || s.default_value > s.max) return false;
    }
    return true;
}
// Changing a default here or in RaceSettings alone stops the build, as does a default outside its
// own range.
static_assert(defaults_agree());

// defaults_agree does not cover this table: keep the default_on column equal to the initialisers
// in StartSwitches.
const SwitchInfo switches[] = {
    {"autogo", &RaceControl::autogo, &StartSwitches::autogo, true,
     "start a session as soon as every driver has entered"},
    {"autogreen", &RaceControl::autogreen, &StartSwitches::autogreen, true, "green flag at the end of the pace lap"},
    {"autoflags", &RaceControl::autoflags, &StartSwitches::autoflags, true,
     "white and chequered flag and the winner's message per car at the line"},
    {"finishmsg", &RaceControl::finishmsg, &StartSwitches::finishmsg, true,
     "\"You finished Nth\" to the other finishers"},
};

}  // namespace

// The span views a static array, so it stays valid for the whole run.
std::span<const SettingInfo> setting_table() { return settings; }

// Matches the `set` word exactly, case included, and not the config key: "tracklen" is found,
// "track-length" gives null.
const SettingInfo* find_setting(const std::string& name) {
    const auto found =
        std::find_if(std::begin(settings), std::end(settings), [&](const SettingInfo& s) { return name == s.name; });
    return found == std::end(settings) ? nullptr : found;
}

std::span<const SwitchInfo> switch_table() { return switches; }

const SwitchInfo* find_switch(const std::string& name) {
    const auto found =
        std::find_if(std::begin(switches), std::end(switches), [&](const SwitchInfo& s) { return name == s.name; });
    // The entry is static and must not be freed; an unknown name gives null.
    return found == std::end(switches) ? nullptr : found;
}
