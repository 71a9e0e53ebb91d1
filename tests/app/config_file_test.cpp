#include "app/config_file.h"

#include <gtest/gtest.h>

#if !defined(_WIN32)
#include <sys/stat.h>
#endif

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "app/options.h"
#include "commands/interpreter.h"
#include "race/setting_table.h"
#include "support/command_line.h"
#include "support/host_fixture.h"
#include "support/scratch_dir.h"

namespace {

std::vector<std::int32_t> fields(const RaceSettings& s) {
    return {s.tracklen, s.laps, s.damage, s.pace, s.yellow, s.length, s.temp, s.winddir, s.wind, s.trackver};
}

struct Parsed {
    ConfigFile config;
    RaceSettings settings;
    StartSwitches switches;
};

Parsed parse_text(const std::string& text, const std::vector<std::string>& given = {}) {
    Parsed p;
    p.config = parse_config_text(text, "/etc/ovalhub/test.toml", given, p.settings, p.switches);
    return p;
}

TEST(ConfigFile, KeysBecomeOptionsSettingsAndSwitches) {
    const Parsed p = parse_text(
        "port = 2400\n"
        "telnet = \"dosbox\"\n"
        "name = \"Friday Night\"\n"
        "track-length = 4294967295\n"
        "log = \"race.log\"\n"
        "events = \"/var/log/events.jsonl\"\n"
        "verbosity = 2\n"
        "damage = 0\n"
        "temp = -5\n"
        "autogo = false\n"
        "finishmsg = false\n");
    ASSERT_EQ(p.config.error, "");
    // Keys in name order; relative paths from the file's folder.
    // (The folder is joined the platform's way: a backslash on Windows.)
    const std::string log_path = (std::filesystem::path("/etc/ovalhub") / "race.log").string();
    const std::vector<std::string> args = {"--events",        "/var/log/events.jsonl", "--log",     log_path,
                                           "--name",          "Friday Night",          "--port",    "2400",
                                           "--telnet=dosbox", "--track-length",        "4294967295"};
    EXPECT_EQ(p.config.args, args);
    EXPECT_TRUE(p.config.has_verbosity);
    EXPECT_EQ(p.config.verbosity, 2);
    EXPECT_EQ(p.settings.damage, 0);
    EXPECT_EQ(p.settings.temp, -5);
    EXPECT_FALSE(p.switches.autogo);
    EXPECT_TRUE(p.switches.autogreen);
    EXPECT_FALSE(p.switches.finishmsg);

    // telnet = false gives nothing, true the standard mode.
    EXPECT_EQ(parse_text("telnet = false\n").config.args, std::vector<std::string>{});
    EXPECT_EQ(parse_text("telnet = true\n").config.args, std::vector<std::string>{"--telnet"});
    // The web server: an empty address is none; the token file is a path like the others.
    EXPECT_EQ(parse_text("http = \"\"\nadmin-token-file = \"\"\n").config.args, std::vector<std::string>{});
    EXPECT_EQ(
        parse_text("http = \"0.0.0.0:8080\"\nadmin-token-file = \"token\"\n").config.args,
        (std::vector<std::string>{"--admin-token-file", (std::filesystem::path("/etc/ovalhub") / "token").string(),
                                  "--http", "0.0.0.0:8080"}));
    // A bare port is the web page's port, as --http 8080 is.
    EXPECT_EQ(parse_text("http = 8080\n").config.args, (std::vector<std::string>{"--http", "8080"}));
    EXPECT_EQ(parse_text("max-viewers = 2000\n").config.args, (std::vector<std::string>{"--max-viewers", "2000"}));
    // The console's `set` names are keys too (tracklen is track-length).
    const Parsed alias = parse_text("tracklen = 6000\nlaps = 3\n");
    EXPECT_EQ(alias.config.error, "");
    EXPECT_EQ(alias.config.args, (std::vector<std::string>{"--laps", "3", "--track-length", "6000"}));
    // The listening address: empty is every address, as without the key.
    EXPECT_EQ(parse_text("listen = \"\"\n").config.args, std::vector<std::string>{});
    EXPECT_EQ(parse_text("listen = \"127.0.0.1\"\n").config.args, (std::vector<std::string>{"--listen", "127.0.0.1"}));
}

TEST(ConfigFile, ErrorsNameFileLineAndKey) {
    struct Case {
        const char* text;
        const char* error;
    };
    const Case cases[] = {
        {"port = 2400\nprot = 2401\n", "/etc/ovalhub/test.toml:2: prot: unknown key"},
        {"\n\nport = \"2400\"\n", "/etc/ovalhub/test.toml:3: port: expected a whole number from 1 to 65535"},
        {"port = 70000\n", "/etc/ovalhub/test.toml:1: port: expected a whole number from 1 to 65535"},
        {"first-car = 40\n", "/etc/ovalhub/test.toml:1: first-car: expected a whole number from 1 to 39"},
        {"laps = 2.5\n", "/etc/ovalhub/test.toml:1: laps: expected a whole number from 1 to 999"},
        {"laps = 0\n", "/etc/ovalhub/test.toml:1: laps: expected a whole number from 1 to 999"},
        {"damage = 256\n", "/etc/ovalhub/test.toml:1: damage: expected a whole number from 0 to 255"},
        {"temp = 3000000000\n",
         "/etc/ovalhub/test.toml:1: temp: expected a whole number from -2147483648 to 2147483647"},
        {"track-length = -1\n", "/etc/ovalhub/test.toml:1: track-length: expected a whole number from 0 to 4294967295"},
        // The console's name and the option's key are one setting: given once.
        {"tracklen = 5\ntrack-length = 6\n",
         "/etc/ovalhub/test.toml:1: tracklen: the same setting as track-length: give it once"},
        {"tracklen = -1\n", "/etc/ovalhub/test.toml:1: tracklen: expected a whole number from 0 to 4294967295"},
        // The web page's address: a quoted [ADDR:]PORT or a bare port.
        {"http = 0\n", "/etc/ovalhub/test.toml:1: http: expected a whole number from 1 to 65535"},
        {"http = 65536\n", "/etc/ovalhub/test.toml:1: http: expected a whole number from 1 to 65535"},
        {"http = true\n",
         "/etc/ovalhub/test.toml:1: http: expected a port number or a quoted text such as \"127.0.0.1:8080\""},
        {"max-viewers = 0\n", "/etc/ovalhub/test.toml:1: max-viewers: expected a whole number from 1 to 100000"},
        {"listen = 8080\n", "/etc/ovalhub/test.toml:1: listen: expected a quoted text"},
        {"name = 7\n", "/etc/ovalhub/test.toml:1: name: expected a quoted text"},
        {"autogo = \"off\"\n", "/etc/ovalhub/test.toml:1: autogo: expected true or false"},
        {"telnet = \"on\"\n", "/etc/ovalhub/test.toml:1: telnet: expected true, false or \"dosbox\""},
        // A table is no key of ours, nor is --config itself.
        {"[race]\nlaps = 5\n", "/etc/ovalhub/test.toml:1: race: unknown key"},
        {"config = \"other.toml\"\n", "/etc/ovalhub/test.toml:1: config: unknown key"},
        // Of several errors the earliest line's, though keys are visited by name.
        {"zzz = 1\naaa = 2\n", "/etc/ovalhub/test.toml:1: zzz: unknown key"},
    };
    for (const Case& c : cases) {
        const Parsed p = parse_text(c.text);
        EXPECT_EQ(p.config.error, c.error) << c.text;
        EXPECT_TRUE(p.config.args.empty()) << c.text;
        EXPECT_EQ(fields(p.settings), fields(RaceSettings{})) << c.text;
    }
    // The parser's own errors carry the line too.
    const Parsed bad = parse_text("port = 2400\nname = \"unterminated\n");
    EXPECT_EQ(bad.config.error.rfind("/etc/ovalhub/test.toml:2: ", 0), 0u) << bad.config.error;
}

// A NUL would cut a path or name short where the system reads it ("a\0b"
// opens "a"); a key of a megabyte is quoted by its start only.
TEST(ConfigFile, NulTextsAreRefusedAndLongKeysQuotedByTheirStart) {
    for (const char* key : {"log", "events", "name", "listen", "admin-token-file"}) {
        const Parsed p = parse_text(std::string(key) + " = \"a\\u0000b\"\n");
        EXPECT_EQ(p.config.error, "/etc/ovalhub/test.toml:1: " + std::string(key) +
                                      ": a text with a NUL character (\\u0000) is refused");
        EXPECT_TRUE(p.config.args.empty()) << key;
    }
    const Parsed nul_track = parse_text("[meeting]\ntracks = [\"OV\\u0000AL\"]\n");
    EXPECT_NE(nul_track.config.error.find("expected a track's short name"), std::string::npos)
        << nul_track.config.error;

    const std::string huge(1000000, 'k');
    const Parsed p = parse_text("\"" + huge + "\" = 1\n\"\\u0001x\" = 2\n");
    EXPECT_EQ(p.config.error, "/etc/ovalhub/test.toml:1: " + huge.substr(0, 64) + "...: unknown key");
    EXPECT_EQ(parse_text("\"\\u0001x\" = 2\n").config.error, "/etc/ovalhub/test.toml:1: \\x01x: unknown key");
}

// The TOML reader's white-space table has holes that are undefined
// behaviour for many non-ASCII characters, even in its error paths (found by
// the config fuzz target): the reader is given only ASCII. Texts keep their
// characters (as escapes), comments lose theirs, and one elsewhere is refused.
TEST(ConfigFile, CharactersOtherThanAsciiOnlyInTextsAndComments) {
    const std::string outside = "a character other than ASCII outside quotes (names and other texts go in quotes)";
    const struct {
        const char* text;
        int refused_line;  // 0: read
        std::string reason;
        const char* name;  // the name read, when read
    } cases[] = {
        {"port = 2400\npractice = 5\xCF\x8D\n", 2, outside, ""},  // after a bare value
        {"\xC3\xA9t\xC3\xA9 = 1\n", 1, outside, ""},              // a bare key
        {"name = \"a\\\xC3\xB6\"\n", 1, "a character other than ASCII after a backslash", ""},
        {"name = \"J\xC3\xB6\xFFrg\"\n", 1, "a byte sequence that is not UTF-8", ""},
        {"name = \"\xED\xA0\x80\"\n", 1, "a byte sequence that is not UTF-8", ""},  // a surrogate
        {"name = \"J\xC3\xB6rg\"\n", 0, "", "J\xC3\xB6rg"},                         // texts keep theirs
        {"name = 'J\xC3\xB6 \\ \"x\"'\n", 0, "", "J\xC3\xB6 \\ \"x\""},             // literal texts verbatim
        {"name = \"a\\\"#\xF0\x9F\x8F\x81\"\n", 0, "", "a\"#\xF0\x9F\x8F\x81"},     // an escaped quote ends no text
        {"# caf\xC3\xA9\nname = \"x\" # \xE3\x80\x80\n", 0, "", "x"},               // comments
        {"name = \"\"\"J\\\n  \xC3\xB6rg\"\"\"\n", 0, "", "J\xC3\xB6rg"},           // a line-ending backslash
        {"name = '''J\xC3\xB6\"\\'''\n", 0, "", "J\xC3\xB6\"\\"},                   // multi-line literal texts
        {"name = '''x'''''\n", 0, "", "x''"},                                       // five quotes close one
        {"name = \"\"\"x\"\"\"\"\n", 0, "", "x\""},                                 // four
        {"\xEF\xBB\xBFname = \"x\"\n", 0, "", "x"},                                 // a byte order mark
        {"p=2\"\xEF\xBB\xB7", 1, "", ""},  // the reader's own error after a bad value (the fuzzer's input)
    };
    for (const auto& c : cases) {
        const Parsed p = parse_text(c.text);
        if (c.refused_line == 0) {
            EXPECT_EQ(p.config.error, "") << c.text;
            const auto& args = p.config.args;
            const auto at = std::find(args.begin(), args.end(), "--name");
            ASSERT_TRUE(at != args.end() && at + 1 != args.end()) << c.text;
            EXPECT_EQ(*(at + 1), c.name) << c.text;
        } else if (!c.reason.empty()) {
            EXPECT_EQ(p.config.error, "/etc/ovalhub/test.toml:" + std::to_string(c.refused_line) + ": " + c.reason)
                << c.text;
        } else {
            EXPECT_NE(p.config.error, "") << c.text;
        }
    }
}

// Each race setting's key takes the values the console's `set` takes and
// changes the field it changes: at once, or through its command-line option.
// Its key and the console's name are both taken.
TEST(ConfigFile, SettingKeysTakeWhatSetTakes) {
    for (const SettingInfo& s : setting_table()) {
        for (const char* key : {s.config_key, s.name}) {
            SCOPED_TRACE(key);
            for (const std::int64_t v : {s.min, s.max}) {
                const Parsed p = parse_text(std::string(key) + " = " + std::to_string(v) + "\n");
                ASSERT_EQ(p.config.error, "");
                RaceSettings from_file = p.settings;
                if (s.option != nullptr) {
                    EXPECT_EQ(fields(p.settings), fields(RaceSettings{}));
                    CommandLineRecords records;
                    testing::internal::CaptureStdout();
                    records.parse(p.config.args);
                    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
                    from_file = records.settings;
                } else {
                    EXPECT_TRUE(p.config.args.empty());
                }
                HostFixture f;
                ASSERT_TRUE(
                    execute_command(f.host.race, f.host.log, std::string("set ") + s.name + " " + std::to_string(v))
                        .ok);
                EXPECT_EQ(fields(from_file), fields(f.host.race.settings)) << v;
            }
            const std::string expected = "expected a whole number from " + s.range_text();
            for (const std::int64_t v : {s.min - 1, s.max + 1}) {
                const Parsed p = parse_text(std::string(key) + " = " + std::to_string(v) + "\n");
                EXPECT_NE(p.config.error.find(expected), std::string::npos) << v << ": " << p.config.error;
            }
        }
    }
}

class ConfigCommandLine : public testing::Test {
protected:
    CommandLineRecords records;
    std::filesystem::path dir = scratch_dir("ovalhub-config-");

    ConfigCommandLine() { std::filesystem::create_directories(dir); }
    ~ConfigCommandLine() override {
        records.reset();  // closes a log file before its folder goes
        std::filesystem::remove_all(dir);
    }
    std::string write(const std::string& text) {
        const auto path = dir / "ovalhub.toml";
        std::ofstream(path, std::ios::binary) << text;
        return path.string();
    }
};

TEST_F(ConfigCommandLine, TheCommandLineWinsWhereverConfigStands) {
    const std::string path = write("port = 2400\nlaps = 9\nverbosity = 2\nlog = \"race.log\"\nautoflags = false\r\n");
    testing::internal::CaptureStdout();
    CommandLine cl = records.parse({"-p", "2500", "-v", "--config", path, "--name", "X"});
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    EXPECT_FALSE(cl.exit_now);
    EXPECT_EQ(records.options.port, 2500);    // the command line's
    EXPECT_EQ(records.settings.laps, 9);      // the file's
    EXPECT_EQ(records.options.verbosity, 3);  // -v counts from the file's level
    EXPECT_EQ(records.options.host_name, "X");
    EXPECT_NE(records.options.log_file, nullptr);  // beside the file, not in the working folder
    EXPECT_TRUE(std::filesystem::exists(dir / "race.log"));
    EXPECT_FALSE(cl.switches.autoflags);

    // A --log of the command line replaces the file's without creating it.
    records.reset();
    std::filesystem::remove(dir / "race.log");
    const auto other = (dir / "other.log").string();
    records.parse({"--config", path, "--log", other});
    EXPECT_TRUE(std::filesystem::exists(other));
    EXPECT_FALSE(std::filesystem::exists(dir / "race.log"));
}

// Only a regular file of at most 1 MiB is read: a device, a FIFO or a folder
// is refused by name and reason at once, never read without end or waited on.
TEST_F(ConfigCommandLine, OnlyASmallRegularFileIsRead) {
    const std::string big = write("# " + std::string(1024 * 1024, 'x') + "\n");
    std::vector<std::pair<std::string, std::string>> cases = {
        {big, "longer than 1048576 bytes"},
        {dir.string(), "a folder, not a file"},
    };
#if !defined(_WIN32)
    const std::string fifo = (dir / "fifo").string();
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    cases.emplace_back(fifo, "not a regular file");
    cases.emplace_back("/dev/zero", "not a regular file");
    cases.emplace_back("/dev/urandom", "not a regular file");
#endif
    for (const auto& [path, reason] : cases) {
        RaceSettings settings;
        StartSwitches switches;
        EXPECT_EQ(read_config_file(path, {}, settings, switches).error,
                  "cannot read config file '" + path + "': " + reason);
    }
}

TEST_F(ConfigCommandLine, BadFileEndsWithStatusOneButHelpDoesNotReadIt) {
    const std::string path = write("port = 2400\nbogus = 1\n");
    testing::internal::CaptureStdout();
    CommandLine cl = records.parse({"--config", path});
    EXPECT_EQ(testing::internal::GetCapturedStdout(), path + ":2: bogus: unknown key\n");
    EXPECT_TRUE(cl.exit_now);
    EXPECT_EQ(cl.status, 1);

    testing::internal::CaptureStdout();
    cl = records.parse({"--config", (dir / "missing.toml").string()});
    const std::string said = testing::internal::GetCapturedStdout();
    EXPECT_EQ(said.rfind("cannot read config file '" + (dir / "missing.toml").string() + "': ", 0), 0u) << said;
    EXPECT_EQ(cl.status, 1);

    testing::internal::CaptureStdout();
    cl = records.parse({"--config", path, "--help"});
    testing::internal::GetCapturedStdout();
    EXPECT_TRUE(cl.exit_now);
    EXPECT_EQ(cl.status, 0);
}

#ifdef OVALHUB_SOURCE_DIR
// ---- the packaged documentation against --help ------------------------------

std::string read_file(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

std::string usage_text() {
    testing::internal::CaptureStdout();
    print_usage();
    return testing::internal::GetCapturedStdout();
}

// The long options --help lists: "--port", "--telnet=dosbox", ... (Scanned by
// hand: GCC 12 warns inside std::regex at -O2 with the sanitizers.)
std::set<std::string> usage_options() {
    const std::string usage = usage_text();
    std::set<std::string> found;
    auto lower = [](char c) { return c >= 'a' && c <= 'z'; };
    for (std::size_t at = usage.find("--"); at != std::string::npos; at = usage.find("--", at + 2)) {
        std::size_t end = at + 2;
        if (end >= usage.size() || !lower(usage[end])) continue;
        while (end < usage.size() && (lower(usage[end]) || usage[end] == '-')) ++end;
        if (end < usage.size() && usage[end] == '=' && end + 1 < usage.size() && lower(usage[end + 1])) {
            ++end;
            while (end < usage.size() && lower(usage[end])) ++end;
        }
        found.insert(usage.substr(at, end - at));
    }
    return found;
}

// roff writes a dash as \-.
std::string roff_dashes(const std::string& text) {
    std::string out;
    for (char c : text) out += c == '-' ? std::string("\\-") : std::string(1, c);
    return out;
}

// "key = value" with a lower-case key of letters and dashes: the key and the value.
std::optional<std::pair<std::string, std::string>> key_line(std::string line) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    const std::size_t eq = line.find(" = ");
    if (eq == std::string::npos || eq == 0) return std::nullopt;
    for (std::size_t i = 0; i < eq; ++i)
        if (!((line[i] >= 'a' && line[i] <= 'z') || line[i] == '-')) return std::nullopt;
    return std::make_pair(line.substr(0, eq), line.substr(eq + 3));
}

const std::filesystem::path source_dir = OVALHUB_SOURCE_DIR;
const std::vector<std::filesystem::path> packaged_configs = {source_dir / "packaging/linux/ovalhub.toml",
                                                             source_dir / "packaging/windows/ovalhub.toml"};

TEST(PackagedDocs, ManPageDescribesEveryOptionOfHelp) {
    const std::string page = read_file(source_dir / "packaging/linux/ovalhub.1");
    ASSERT_FALSE(page.empty());
    std::set<std::string> options = usage_options();
    options.insert("-p");
    options.insert("-v");
    options.insert("-q");
    options.insert("--help");
    for (const std::string& option : options) {
        EXPECT_NE(page.find("\\fB" + roff_dashes(option)), std::string::npos) << option << " is not in the manual page";
    }
    for (const std::string& key : config_keys())
        EXPECT_NE(page.find("\\fB" + roff_dashes(key) + "\\fR ="), std::string::npos)
            << "config key " << key << " is not in the manual page";
}

TEST(PackagedDocs, EveryOptionHasAConfigKey) {
    const std::vector<std::string> keys = config_keys();
    for (std::string option : usage_options()) {
        // --config points at the file; --championship (and its --json) and
        // --join-kit and --export-replay print or write and exit, which no host
        // started from the file does.
        if (option == "--config" || option == "--championship" || option == "--json" || option == "--join-kit" ||
            option == "--export-replay")
            continue;
        option = option.substr(2, option.find('=') - 2);
        EXPECT_NE(std::find(keys.begin(), keys.end(), option), keys.end()) << "--" << option << " has no config key";
    }
}

// Each packaged file lists every key, set or as a comment "# key = default";
// with those comments taken in, the file reads and gives the defaults.
TEST(PackagedDocs, ConfigFilesDocumentEveryKeyWithItsDefault) {
    for (const auto& path : packaged_configs) {
        SCOPED_TRACE(path.string());
        const std::string text = read_file(path);
        ASSERT_FALSE(text.empty());
        std::string defaults;
        std::set<std::string> documented;
        std::istringstream lines(text);
        for (std::string line; std::getline(lines, line);) {
            if (line.rfind("# ", 0) == 0) {
                if (const auto kv = key_line(line.substr(2))) {
                    documented.insert(kv->first);
                    const std::vector<std::string> keys = config_keys();
                    if (std::find(keys.begin(), keys.end(), kv->first) != keys.end())
                        defaults += kv->first + " = " + kv->second + "\n";
                }
            } else if (const auto kv = key_line(line)) {
                documented.insert(kv->first);
            }
        }
        for (const std::string& key : config_keys()) EXPECT_EQ(documented.count(key), 1u) << key;

        // The whole file as it is reads without error.
        RaceSettings settings;
        StartSwitches switches;
        EXPECT_EQ(read_config_file(path.string(), {}, settings, switches).error, "");

        // The documented defaults are the program's.
        Parsed p = parse_text(defaults);
        ASSERT_EQ(p.config.error, "") << defaults;
        CommandLineRecords records;
        testing::internal::CaptureStdout();
        records.parse(p.config.args);
        EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
        const Options fresh;
        EXPECT_EQ(records.options.port, fresh.port);
        EXPECT_EQ(records.options.telnet, fresh.telnet);
        EXPECT_EQ(records.options.first_car, fresh.first_car);
        EXPECT_EQ(records.options.host_name, fresh.host_name);
        EXPECT_EQ(records.options.host_nick, fresh.host_nick);
        EXPECT_EQ(records.options.proxy_host, fresh.proxy_host);
        EXPECT_EQ(records.options.log_file, nullptr);
        EXPECT_EQ(records.options.events_path, fresh.events_path);
        EXPECT_EQ(p.config.has_verbosity ? p.config.verbosity : 1, fresh.verbosity);
        EXPECT_EQ(fields(records.settings), fields(RaceSettings{}));
        EXPECT_EQ(fields(p.settings), fields(RaceSettings{}));
        const StartSwitches start;
        EXPECT_EQ(p.switches.autogo, start.autogo);
        EXPECT_EQ(p.switches.autogreen, start.autogreen);
        EXPECT_EQ(p.switches.autoflags, start.autoflags);
        EXPECT_EQ(p.switches.finishmsg, start.finishmsg);
    }
}

// ---- the packaged documentation against the settings' tables ---------------

// "key = default" for each entry of the tables, in their order.
std::vector<std::string> table_settings() {
    std::vector<std::string> out;
    for (const SettingInfo& s : setting_table())
        out.push_back(std::string(s.config_key) + " = " + std::to_string(s.default_value));
    return out;
}

std::vector<std::string> table_switches() {
    std::vector<std::string> out;
    for (const SwitchInfo& s : switch_table())
        out.push_back(std::string(s.name) + " = " + (s.default_on ? "true" : "false"));
    return out;
}

// Where a document's list parts from the table's: empty when they agree.
std::string first_difference(const std::vector<std::string>& document, const std::vector<std::string>& table) {
    for (std::size_t i = 0; i < std::max(document.size(), table.size()); ++i) {
        const std::string doc = i < document.size() ? "'" + document[i] + "'" : "nothing";
        const std::string want = i < table.size() ? "'" + table[i] + "'" : "nothing";
        if (doc != want) return "entry " + std::to_string(i + 1) + ": the document has " + doc + ", the table " + want;
    }
    return {};
}

// The text from the line starting with `from` to the next line starting with
// `to` (or the end).
std::string section(const std::string& text, const std::string& from, const std::string& to) {
    const std::size_t begin = text.find("\n" + from);
    if (begin == std::string::npos) return {};
    const std::size_t end = text.find("\n" + to, begin + 1);
    return text.substr(begin + 1, end == std::string::npos ? std::string::npos : end - begin - 1);
}

// "\fBkey\fR = value" in roff, each as "key = value" with the dashes plain.
std::vector<std::string> roff_keys(const std::string& text) {
    std::vector<std::string> out;
    for (std::size_t at = text.find("\\fB"); at != std::string::npos; at = text.find("\\fB", at + 3)) {
        const std::size_t close = text.find("\\fR = ", at);
        if (close == std::string::npos) break;
        std::string key = text.substr(at + 3, close - at - 3);
        if (key.find_first_of(" \n") != std::string::npos) continue;
        std::string plain;
        for (std::size_t i = 0; i < key.size(); ++i)
            if (!(key[i] == '\\' && i + 1 < key.size() && key[i + 1] == '-')) plain += key[i];
        const std::size_t value_at = close + 6;
        std::size_t value_end = text.find_first_of(" ,.)\n", value_at);
        out.push_back(plain + " = " + text.substr(value_at, value_end - value_at));
    }
    return out;
}

// "# key = value" lines of a packaged file.
std::vector<std::string> commented_keys(const std::string& text) {
    std::vector<std::string> out;
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);)
        if (line.rfind("# ", 0) == 0)
            if (const auto kv = key_line(line.substr(2))) out.push_back(kv->first + " = " + kv->second);
    return out;
}

TEST(PackagedDocs, ManPageListsTheTablesSettingsAndSwitches) {
    const std::string page = read_file(source_dir / "packaging/linux/ovalhub.1");
    const std::string settings = section(page, "Keys for the race settings", "Keys for the switches");
    const std::string switches = section(page, "Keys for the switches", ".SH");
    ASSERT_FALSE(settings.empty());
    ASSERT_FALSE(switches.empty());
    EXPECT_EQ(first_difference(roff_keys(settings), table_settings()), "");
    EXPECT_EQ(first_difference(roff_keys(switches), table_switches()), "");
    // Each setting's entry names its range as `set` refuses outside it.
    for (const SettingInfo& s : setting_table()) {
        const std::string head = "\\fB" + roff_dashes(s.config_key) + "\\fR = ";
        const std::size_t at = settings.find(head);
        ASSERT_NE(at, std::string::npos) << s.name;
        const std::string entry = settings.substr(at, settings.find(".TP", at) - at);
        EXPECT_NE(entry.find(roff_dashes(s.range_text())), std::string::npos) << s.name << ": " << entry;
    }
}

TEST(PackagedDocs, ConfigFilesListTheTablesSettingsAndSwitches) {
    for (const auto& path : packaged_configs) {
        SCOPED_TRACE(path.string());
        const std::string text = read_file(path);
        const std::string settings = section(text, "# ---- the race", "# ----");
        const std::string switches = section(text, "# ---- switches", "# ----");
        ASSERT_FALSE(settings.empty());
        ASSERT_FALSE(switches.empty());
        EXPECT_EQ(first_difference(commented_keys(settings), table_settings()), "");
        EXPECT_EQ(first_difference(commented_keys(switches), table_switches()), "");
    }
}

TEST(PackagedDocs, DocumentListsAreComparedEntryByEntry) {
    const std::vector<std::string> table = {"laps = 20", "damage = 1"};
    EXPECT_EQ(first_difference(table, table), "");
    EXPECT_EQ(first_difference({"laps = 20", "damage = 2"}, table),
              "entry 2: the document has 'damage = 2', the table 'damage = 1'");
    EXPECT_EQ(first_difference({"laps = 20"}, table), "entry 2: the document has nothing, the table 'damage = 1'");
    EXPECT_EQ(roff_keys("\\fBtrack\\-length\\fR = 0\n0 to 9. \\fBwind\\fR = 7, \\fBpace\\fR = true (on)"),
              (std::vector<std::string>{"track-length = 0", "wind = 7", "pace = true"}));
}
#endif

}  // namespace
