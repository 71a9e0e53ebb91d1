#include "app/config_file.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <limits>
#include <optional>
#include <sstream>
#include <string_view>

#include <toml++/toml.h>

#include "app/championship_config.h"
#include "app/meeting_config.h"
#include "platform/log.h"
#include "platform/private_file.h"

namespace {

enum class Kind {
    Integer,  // a whole number within [min, max]
    Text,
    Address,     // text, empty for none
    WebAddress,  // text ([ADDR:]PORT) as Address, or a bare port number 1 to 65535
    Path,        // text; relative to the file's folder, empty for none
    Flag,        // true gives the option, false leaves it out
    Telnet,      // false, true (--telnet) or "dosbox" (--telnet=dosbox)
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
        {"pcap-max", Kind::Integer, {"--pcap-max"}, 1, 1048576},
        {"log", Kind::Path, {"--log"}},
        {"events", Kind::Path, {"--events"}},
        {"results", Kind::Path, {"--results"}},
        {"timestamps", Kind::Flag, {"--timestamps"}},
        {"http", Kind::WebAddress, {"--http"}, 1, 65535},
        {"admin-token-file", Kind::Path, {"--admin-token-file"}},
        {"max-viewers", Kind::Integer, {"--max-viewers"}, 1, 100000},
        {"bans", Kind::Path, {"--bans"}},
        {"max-cars", Kind::Integer, {"--max-cars"}, 1, 38},
        {"calls-per-address", Kind::Integer, {"--calls-per-address"}, 1, 38},
        {"public-address", Kind::Text, {"--public-address"}},
    };
    return keys;
}

constexpr const char* verbosity_key = "verbosity";

// A config file is a page or two of text; anything far bigger is a mistake
// (or not a file of settings at all) and is not read into memory.
constexpr std::size_t max_config_bytes = std::size_t{1024} * 1024;

// What the file said, for an error line: control characters shown as \xNN,
// and a long text (a key of a megabyte) cut to its start.
std::string quoted_start(const std::string& text, std::size_t limit) {
    if (text.size() <= limit) return printable_text(text);
    return printable_text(text.substr(0, limit)) + "...";
}

struct Reader {
    const std::string& path;
    ConfigFile result;

    std::uint32_t error_line = 0;

    // Keeps the error of the earliest line (keys are visited in name order):
    // the one the operator meets first reading the file.
    void fail(const toml::source_region& where, const std::string& key, const std::string& what) {
        if (!result.error.empty() && where.begin.line >= error_line) return;
        error_line = where.begin.line;
        result.error = path + ":" + std::to_string(where.begin.line) + ": " + quoted_start(key, 64) + ": " +
                       quoted_start(what, 256);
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
        // A path or name holding a NUL would be cut there by the system.
        if (v->find('\0') != std::string::npos) {
            fail(value.source(), key, "a text with a NUL character (\\u0000) is refused");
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

const OptionKey* find_option_key(const std::string& key) {
    const auto found =
        std::find_if(option_keys().begin(), option_keys().end(), [&](const OptionKey& k) { return key == k.key; });
    return found == option_keys().end() ? nullptr : &*found;
}

// A race setting by its key or by the console's `set` name (`tracklen` for
// `track-length`): the file takes what the operator types at the console.
const SettingInfo* find_setting_key(const std::string& key) {
    const auto found = std::find_if(setting_table().begin(), setting_table().end(),
                                    [&](const SettingInfo& s) { return key == s.config_key || key == s.name; });
    return found == setting_table().end() ? nullptr : &*found;
}

// The whole file: what every key gives, collected before anything is applied.
struct Collected {
    Reader reader;
    std::filesystem::path folder;  // relative paths are taken from here
    const std::vector<std::string>& given;
    RaceSettings settings;
    StartSwitches switches;
    // Where each setting was given, so that its two names cannot both set it.
    std::vector<std::pair<const SettingInfo*, std::string>> settings_seen;
};

// The arguments an option key stands for; none when it is off or empty.
std::vector<std::string> option_arguments(Collected& c, const OptionKey& option, const std::string& key,
                                          const toml::node& value) {
    Reader& r = c.reader;
    const std::string spelling = option.spellings.front();
    switch (option.kind) {
    case Kind::Integer: {
        std::int64_t v = 0;
        if (r.integer(key, value, option.min, option.max, v)) return {spelling, std::to_string(v)};
        return {};
    }
    case Kind::WebAddress:
        if (value.is_integer()) {
            std::int64_t port = 0;
            if (r.integer(key, value, option.min, option.max, port)) return {spelling, std::to_string(port)};
            return {};
        }
        if (!value.is_string()) {
            r.fail(value.source(), key, "expected a port number or a quoted text such as \"127.0.0.1:8080\"");
            return {};
        }
        [[fallthrough]];
    case Kind::Text:
    case Kind::Address:
    case Kind::Path: {
        std::string v;
        if (!r.text(key, value, v)) return {};
        if (v.empty() && option.kind != Kind::Text) return {};  // none, as without the option
        if (option.kind == Kind::Path && std::filesystem::path(v).is_relative()) v = (c.folder / v).string();
        return {spelling, v};
    }
    case Kind::Flag: {
        bool on = false;
        if (r.boolean(key, value, on) && on) return {spelling};
        return {};
    }
    case Kind::Telnet:
        if (value.value_exact<std::string>() == "dosbox") return {"--telnet=dosbox"};
        if (const auto on = value.value_exact<bool>())
            return *on ? std::vector<std::string>{"--telnet"} : std::vector<std::string>{};
        r.fail(value.source(), key, "expected true, false or \"dosbox\"");
        return {};
    }
    return {};
}

void read_option(Collected& c, const OptionKey& option, const std::string& key, const toml::node& value) {
    const std::vector<std::string> args = option_arguments(c, option, key, value);
    if (!given_on_command_line(option.spellings, c.given))
        c.reader.result.args.insert(c.reader.result.args.end(), args.begin(), args.end());
}

void read_setting(Collected& c, const SettingInfo& setting, const std::string& key, const toml::node& value) {
    const auto twice = std::find_if(c.settings_seen.begin(), c.settings_seen.end(),
                                    [&](const auto& seen) { return seen.first == &setting; });
    if (twice != c.settings_seen.end())
        return c.reader.fail(value.source(), key, "the same setting as " + twice->second + ": give it once");
    c.settings_seen.emplace_back(&setting, key);
    std::int64_t v = 0;
    if (!c.reader.integer(key, value, setting.min, setting.max, v)) return;
    // One with a command-line option goes through it, so the command line wins.
    if (setting.option == nullptr)
        setting.store(c.settings, v);
    else if (!given_on_command_line({setting.option}, c.given))
        c.reader.result.args.insert(c.reader.result.args.end(), {setting.option, std::to_string(v)});
}

void read_key(Collected& c, const toml::key& key_name, const toml::node& value) {
    Reader& r = c.reader;
    const std::string key(key_name.str());
    if (key == meeting_table_name) {
        if (const auto error = read_meeting_table(value, r.result.meeting))
            r.fail(error->where, error->key, error->what);
    } else if (key == championship_table_name) {
        if (const auto error = read_championship_table(value, r.result.championship))
            r.fail(error->where, error->key, error->what);
    } else if (key == verbosity_key) {
        std::int64_t v = 0;
        if (r.integer(key, value, -16, 16, v)) {
            r.result.has_verbosity = true;
            r.result.verbosity = static_cast<int>(v);
        }
    } else if (const OptionKey* option = find_option_key(key)) {
        read_option(c, *option, key, value);
    } else if (const SettingInfo* setting = find_setting_key(key)) {
        read_setting(c, *setting, key, value);
    } else if (const SwitchInfo* switch_key = find_switch(key)) {
        bool on = true;
        if (r.boolean(key, value, on)) c.switches.*(switch_key->start) = on;
    } else {
        r.fail(key_name.source(), key, "unknown key");
    }
}

// The TOML reader (Debian's toml++ 3.3) tells non-ASCII white space from
// other characters through a generated table with holes, and a character in
// a hole (many letters, e.g. U+00E9) reaches __builtin_unreachable(): where
// the reader looks for white space, and that includes its error paths after
// a bad value, such a character is undefined behaviour. So the reader only
// ever sees ASCII: characters other than ASCII in texts become \u escapes
// (literal '...' texts become "..." texts to take them), those in comments
// become '?', and one anywhere else is refused, as TOML takes none there.
// Lines stay where they were, so the reader's line numbers hold.
struct AsciiText {
    std::string text;
    std::uint32_t refused_line = 0;  // 0: none refused
    const char* reason = "";
};

// The code point of the UTF-8 sequence at text[i], and its length; 0 length
// when it is no well-formed sequence of a Unicode scalar value.
std::pair<char32_t, std::size_t> decode_utf8(std::string_view text, std::size_t i) {
    const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(text[k]); };
    const unsigned char lead = byte(i);
    std::size_t length = 0;
    char32_t cp = 0;
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
        cp = lead & 0x1Fu;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        cp = lead & 0x0Fu;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        cp = lead & 0x07u;
    } else {
        return {0, 0};
    }
    if (i + length > text.size()) return {0, 0};
    for (std::size_t k = 1; k < length; ++k) {
        if ((byte(i + k) & 0xC0u) != 0x80u) return {0, 0};
        cp = (cp << 6) | (byte(i + k) & 0x3Fu);
    }
    static constexpr char32_t shortest[] = {0, 0, 0x80, 0x800, 0x10000};
    if (cp < shortest[length] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return {0, 0};
    return {cp, length};
}

std::string unicode_escape(char32_t cp) {
    char buffer[12];
    if (cp <= 0xFFFF) {
        std::snprintf(buffer, sizeof buffer, "\\u%04X", static_cast<unsigned>(cp));
    } else {
        std::snprintf(buffer, sizeof buffer, "\\U%08X", static_cast<unsigned>(cp));
    }
    return buffer;
}

AsciiText ascii_for_reader(std::string_view text) {
    enum class In { Bare, Comment, Text, Literal, LongText, LongLiteral };
    In in = In::Bare;
    AsciiText out;
    std::string& o = out.text;
    o.reserve(text.size());
    std::uint32_t line = 1;
    std::size_t i = text.substr(0, 3) == "\xEF\xBB\xBF" ? 3 : 0;  // the byte order mark the reader skips
    const auto refuse = [&](const char* reason) {
        out.refused_line = line;
        out.reason = reason;
        return out;
    };
    const auto triple = [&](char q) { return text.substr(i, 3) == std::string(3, q); };
    // A long text ends at three quotes; up to two more before them are its own.
    const auto close_long = [&](char q, const char* closing) {
        std::size_t run = 0;
        while (run < 5 && i + run < text.size() && text[i + run] == q) ++run;
        o.append(run - 3, q == '"' ? '"' : '\'');
        o += closing;
        i += run;
        in = In::Bare;
    };
    while (i < text.size()) {
        const char c = text[i];
        const bool ascii = static_cast<unsigned char>(c) < 0x80;
        if (!ascii && in != In::Bare) {
            const auto [cp, length] = decode_utf8(text, i);
            if (length == 0) return refuse("a byte sequence that is not UTF-8");
            o += in == In::Comment ? std::string("?") : unicode_escape(cp);
            i += length;
            continue;
        }
        if (c == '\n') ++line;
        switch (in) {
        case In::Bare:
            if (!ascii)
                return refuse("a character other than ASCII outside quotes (names and other texts go in quotes)");
            if (c == '#') in = In::Comment;
            if (c == '"') in = triple('"') ? In::LongText : In::Text;
            if (c == '\'') in = triple('\'') ? In::LongLiteral : In::Literal;
            if (in == In::LongText || in == In::LongLiteral) {
                o += "\"\"\"";
                i += 3;
                continue;
            }
            o += c == '\'' ? '"' : c;
            break;
        case In::Comment:
            if (c == '\n') in = In::Bare;
            o += c;
            break;
        case In::Text:
        case In::LongText:
            if (c == '\\' && i + 1 < text.size()) {
                if (static_cast<unsigned char>(text[i + 1]) >= 0x80)
                    return refuse("a character other than ASCII after a backslash");
                o += text.substr(i, 2);  // an escaped character is no quote
                if (text[i + 1] == '\n') ++line;
                i += 2;
                continue;
            }
            if (in == In::LongText && triple('"')) {
                close_long('"', "\"\"\"");
                continue;
            }
            if (in == In::Text && (c == '"' || c == '\n')) in = In::Bare;
            o += c;
            break;
        case In::Literal:
        case In::LongLiteral:
            if (in == In::LongLiteral && triple('\'')) {
                close_long('\'', "\"\"\"");
                continue;
            }
            if (in == In::Literal && (c == '\'' || c == '\n')) {
                in = In::Bare;
                o += c == '\'' ? '"' : c;
                break;
            }
            // Taken verbatim in a literal text: escaped in the "..." it becomes.
            if (c == '\\' || c == '"') o += '\\';
            o += c;
            break;
        }
        ++i;
    }
    return out;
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
    const AsciiText ascii = ascii_for_reader(text);
    if (ascii.refused_line != 0) {
        ConfigFile failed;
        failed.error = path + ":" + std::to_string(ascii.refused_line) + ": " + ascii.reason;
        return failed;
    }
    toml::table table;
    try {
        table = toml::parse(ascii.text, path);
    } catch (const toml::parse_error& e) {
        ConfigFile failed;
        failed.error =
            path + ":" + std::to_string(e.source().begin.line) + ": " + quoted_start(std::string(e.description()), 256);
        return failed;
    }
    Collected c{Reader{path, {}}, std::filesystem::path(path).parent_path(), given, settings, switches, {}};
    for (const auto& [key_name, value] : table) read_key(c, key_name, value);
    ConfigFile& result = c.reader.result;
    // Applied only when the whole file is good.
    if (!result.error.empty()) {
        result.args.clear();
        return result;
    }
    settings = c.settings;
    switches = c.switches;
    return result;
}

ConfigFile read_config_file(const std::string& path, const std::vector<std::string>& given, RaceSettings& settings,
                            StartSwitches& switches) {
    std::string error;
    const std::optional<std::string> text = read_small_file(path, max_config_bytes, error);
    if (!text) {
        ConfigFile failed;
        failed.error = "cannot read config file '" + path + "': " + error;
        return failed;
    }
    return parse_config_text(*text, path, given, settings, switches);
}
