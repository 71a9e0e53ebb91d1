#include "app/config_file.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <limits>
#include <sstream>

#include <toml++/toml.h>

#include "app/meeting_config.h"

namespace {

enum class Kind {
    Integer,  // a whole number within [min, max]
    Text,
    Address,  // text, empty for none
    Path,     // text; relative to the file's folder, empty for none
    Flag,     // true gives the option, false leaves it out
    Telnet,   // false, true (--telnet) or "dosbox" (--telnet=dosbox)
};

constexpr std::int64_t int32_min = std::numeric_limits<std::int32_t>::min();
constexpr std::int64_t int32_max = std::numeric_limits<std::int32_t>::max();

// One line per command-line option; `spellings` are the words that give it
// on the command line, the first of them the one the file's value becomes.
struct OptionKey {
    const char* key;
    Kind kind;
    std::vector<const char*> spellings;
    std::int64_t min = int32_min;
    std::int64_t max = int32_max;
};

const std::vector<OptionKey>& option_keys() {
    static const std::vector<OptionKey> keys = {
        {"port", Kind::Integer, {"--port", "-p"}, 1, 65535},
        {"listen", Kind::Address, {"--listen"}},
        {"telnet", Kind::Telnet, {"--telnet", "--telnet=dosbox"}},
        {"first-car", Kind::Integer, {"--first-car"}, 1, 39},
        {"name", Kind::Text, {"--name"}},
        {"nick", Kind::Text, {"--nick"}},
        {"proxy", Kind::Text, {"--proxy"}},
        {"pcap", Kind::Path, {"--pcap"}},
        {"log", Kind::Path, {"--log"}},
        {"events", Kind::Path, {"--events"}},
        {"results", Kind::Path, {"--results"}},
        {"timestamps", Kind::Flag, {"--timestamps"}},
        {"http", Kind::Address, {"--http"}},
        {"admin-token-file", Kind::Path, {"--admin-token-file"}},
    };
    return keys;
}

constexpr const char* verbosity_key = "verbosity";

struct Reader {
    const std::string& path;
    ConfigFile result;

    std::uint32_t error_line = 0;

    // Keeps the error of the earliest line (keys are visited in name order):
    // the one the operator meets first reading the file.
    void fail(const toml::source_region& where, const std::string& key, const std::string& what) {
        if (!result.error.empty() && where.begin.line >= error_line) return;
        error_line = where.begin.line;
        result.error = path + ":" + std::to_string(where.begin.line) + ": " + key + ": " + what;
    }

    bool integer(const std::string& key, const toml::node& value, std::int64_t min, std::int64_t max,
                 std::int64_t& out) {
        const auto v = value.value_exact<std::int64_t>();
        if (!v || *v < min || *v > max) {
            fail(value.source(), key,
                 "expected a whole number from " + std::to_string(min) + " to " + std::to_string(max));
            return false;
        }
        out = *v;
        return true;
    }

    bool boolean(const std::string& key, const toml::node& value, bool& out) {
        const auto v = value.value_exact<bool>();
        if (!v) {
            fail(value.source(), key, "expected true or false");
            return false;
        }
        out = *v;
        return true;
    }

    bool text(const std::string& key, const toml::node& value, std::string& out) {
        const auto v = value.value_exact<std::string>();
        if (!v) {
            fail(value.source(), key, "expected a quoted text");
            return false;
        }
        out = *v;
        return true;
    }
};

bool given_on_command_line(const std::vector<const char*>& spellings, const std::vector<std::string>& given) {
    return std::any_of(spellings.begin(), spellings.end(), [&](const char* spelling) {
        return std::find(given.begin(), given.end(), spelling) != given.end();
    });
}

}  // namespace

std::vector<std::string> config_keys() {
    std::vector<std::string> keys;
    for (const OptionKey& k : option_keys()) keys.emplace_back(k.key);
    keys.emplace_back(verbosity_key);
    for (const SettingInfo& s : setting_table()) keys.emplace_back(s.config_key);
    for (const SwitchInfo& s : switch_table()) keys.emplace_back(s.name);
    return keys;
}

ConfigFile parse_config_text(const std::string& text, const std::string& path, const std::vector<std::string>& given,
                             RaceSettings& settings, StartSwitches& switches) {
    Reader r{path, {}};
    toml::table table;
    try {
        table = toml::parse(text, path);
    } catch (const toml::parse_error& e) {
        r.result.error = path + ":" + std::to_string(e.source().begin.line) + ": " + std::string(e.description());
        return r.result;
    }
    const std::filesystem::path folder = std::filesystem::path(path).parent_path();
    // Collected first and applied only when the whole file is good.
    RaceSettings new_settings = settings;
    StartSwitches new_switches = switches;
    for (const auto& [key_name, value] : table) {
        const std::string key(key_name.str());
        if (key == meeting_table_name) {
            if (const auto error = read_meeting_table(value, r.result.meeting))
                r.fail(error->where, error->key, error->what);
            continue;
        }
        if (key == verbosity_key) {
            std::int64_t v = 0;
            if (r.integer(key, value, -16, 16, v)) {
                r.result.has_verbosity = true;
                r.result.verbosity = static_cast<int>(v);
            }
            continue;
        }
        const auto option = std::find_if(option_keys().begin(), option_keys().end(),
                                         [&](const OptionKey& k) { return key == k.key; });
        if (option != option_keys().end()) {
            std::vector<std::string> args;
            const std::string spelling = option->spellings.front();
            switch (option->kind) {
            case Kind::Integer: {
                std::int64_t v = 0;
                if (r.integer(key, value, option->min, option->max, v)) args = {spelling, std::to_string(v)};
                break;
            }
            case Kind::Text:
            case Kind::Address:
            case Kind::Path: {
                std::string v;
                if (!r.text(key, value, v)) break;
                if (option->kind == Kind::Address && v.empty()) break;  // none, as without the option
                if (option->kind == Kind::Path) {
                    if (v.empty()) break;  // none, as without the option
                    if (std::filesystem::path(v).is_relative()) v = (folder / v).string();
                }
                args = {spelling, v};
                break;
            }
            case Kind::Flag: {
                bool on = false;
                if (r.boolean(key, value, on) && on) args = {spelling};
                break;
            }
            case Kind::Telnet:
                if (value.value_exact<std::string>() == "dosbox") {
                    args = {"--telnet=dosbox"};
                } else if (const auto on = value.value_exact<bool>()) {
                    if (*on) args = {"--telnet"};
                } else {
                    r.fail(value.source(), key, "expected true, false or \"dosbox\"");
                }
                break;
            }
            if (!given_on_command_line(option->spellings, given))
                r.result.args.insert(r.result.args.end(), args.begin(), args.end());
            continue;
        }
        const auto setting = std::find_if(setting_table().begin(), setting_table().end(),
                                          [&](const SettingInfo& s) { return key == s.config_key; });
        if (setting != setting_table().end()) {
            std::int64_t v = 0;
            if (!r.integer(key, value, setting->min, setting->max, v)) continue;
            // One with a command-line option goes through it, so the command line wins.
            if (setting->option == nullptr)
                setting->store(new_settings, v);
            else if (!given_on_command_line({setting->option}, given))
                r.result.args.insert(r.result.args.end(), {setting->option, std::to_string(v)});
            continue;
        }
        if (const SwitchInfo* switch_key = find_switch(key)) {
            bool on = true;
            if (r.boolean(key, value, on)) new_switches.*(switch_key->start) = on;
            continue;
        }
        r.fail(key_name.source(), key, "unknown key");
    }
    if (!r.result.error.empty()) {
        r.result.args.clear();
        return r.result;
    }
    settings = new_settings;
    switches = new_switches;
    return r.result;
}

ConfigFile read_config_file(const std::string& path, const std::vector<std::string>& given, RaceSettings& settings,
                            StartSwitches& switches) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        ConfigFile failed;
        failed.error = "cannot read config file '" + path + "': " + std::strerror(errno);
        return failed;
    }
    std::ostringstream text;
    text << in.rdbuf();
    return parse_config_text(text.str(), path, given, settings, switches);
}
