// The operator's files as text: the TOML config (--config), its [meeting]
// table included, and the ban list's file (--bans). Every input is read as
// both (the ban file when it has a tab); neither reader touches the file
// system here.
//
// The config reader applies a file whole or not at all; what it accepts
// keeps every setting within its range. The ban file's text reads back as it
// was written once its damaged lines are dropped.
#include <cstdint>
#include <string>
#include <vector>

#include "app/config_file.h"
#include "fuzz_support.h"
#include "race/ban_list.h"
#include "race/setting_table.h"

namespace {

void config_text(const std::string& text) {
    RaceSettings settings;
    settings.laps = 7;  // not the default: a refused file must leave it
    StartSwitches switches;
    const std::vector<std::string> given = {"--port"};
    const ConfigFile file = parse_config_text(text, "/etc/ovalhub/ovalhub.toml", given, settings, switches);
    if (!file.error.empty()) {
        FUZZ_CHECK(file.args.empty());
        FUZZ_CHECK(settings.laps == 7);
        return;
    }
    for (const SettingInfo& s : setting_table()) FUZZ_CHECK(s.accepts(s.value(settings)));
    for (std::size_t i = 0; i < file.args.size(); ++i) FUZZ_CHECK(file.args[i] != "--port" && file.args[i] != "-p");
    const MeetingSettings& m = file.meeting;
    if (m.enabled) {
        for (std::int64_t ms : {m.track_wait_ms, m.practice_ms, m.qualify_ms, m.warmup_ms, m.after_winner_ms,
                                m.results_ms, m.go_after_ms, m.start_wait_ms})
            FUZZ_CHECK(ms >= 0);
        FUZZ_CHECK(m.race_laps >= 0 && m.min_cars >= 1 && m.meetings >= 0);
    }
}

bool same_entries(const std::vector<BanEntry>& a, const std::vector<BanEntry>& b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (a[i].address != b[i].address || a[i].key != b[i].key || a[i].reason != b[i].reason) return false;
    return true;
}

void ban_text(const std::string& text) {
    BanFileText read = parse_ban_file(text);
    FUZZ_CHECK(read.entries.size() <= BanList::max_entries);
    for (const BanEntry& e : read.entries) {
        FUZZ_CHECK(!e.key.empty() && e.key.size() <= BanList::max_key);
        FUZZ_CHECK(e.reason.size() <= BanList::max_reason);
    }
    for (const std::string& line : read.skipped) FUZZ_CHECK(line.find('\n') == std::string::npos);
    BanList bans;
    bans.replace(read.entries);
    const BanFileText again = parse_ban_file(ban_file_text(bans));
    FUZZ_CHECK(again.skipped.empty());
    FUZZ_CHECK(same_entries(again.entries, read.entries));
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzz::quiet_logging();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    config_text(text);
    // A line of the ban file without a tab is skipped whatever else it holds:
    // the config files' text gains nothing there and would take half the time.
    if (text.find('\t') != std::string::npos) ban_text(text);
    return 0;
}
