/*
 * Turns the command line, and the config file it may name, into Options, RaceSettings and a
 * CommandLine that says whether to exit at once. A first pass only finds the option words,
 * --config and a call for help. The config file's options are then put ahead of the command
 * line's, and one loop applies them all through a table of rules, so a later plain value replaces
 * an earlier one. Checks that involve several options run last, once the final values stand. A
 * refusal travels back as a text, empty for success, and is printed by refuse.
 */
#include "app/options.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <optional>

#include "platform/net.h"
#include "web/join_kit.h"

namespace {

// The ranges and defaults are typed by hand here: a limit changed in option_rules,
// max_viewers_limit or Options has to be changed in this text as well.
const char* const usage_text =
    "ovalhub - experimental multi-player host for Brelvano Racing II / VARN Racing (DOS)\n"
    "usage: ovalhub [options]\n"
    "  -p, --port N          TCP port (default 2323)\n"
    "  --listen ADDR         listen on this IPv4 address only (default: every address)\n"
    "  --telnet              telnet byte stuffing (DOSBox modem telnet mode)\n"
    "  --telnet=dosbox       telnet as DOSBox's modem speaks it: binary offered, 255 doubled\n"
    "                        only towards the game (DOSBox ATNET1, dosbox-staging telnet:1)\n"
    "  --first-car N         car number for the first client (default 2; the host's car is 1)\n"
    "  --name S --nick S     host name shown to clients\n"
    "  --laps N              race distance in laps: the flags and the finish follow it\n"
    "  --track-length N      track length in dlong units (default: learned)\n"
    "  --proxy HOST:PORT     sniffer mode: forward to a real host and log decoded traffic\n"
    "  --pcap FILE           sniffer mode: also write the relayed traffic to FILE (pcap)\n"
    "  --pcap-max MIB        the capture stops at MIB mebibytes, 1-1048576 (default 100)\n"
    "  --log FILE            also write log to FILE\n"
    "  --events FILE         also write every race event to FILE, one JSON object a line\n"
    "  --results DIR         write each session's results to DIR as JSON and CSV\n"
    "  --timestamps          date and time on every line; log commands, start and stop\n"
    "  --http [ADDR:]PORT    live timing page and admin API on ADDR:PORT (default address\n"
    "                        127.0.0.1; 0.0.0.0 publishes it)\n"
    "  --admin-token-file F  the admin token is read from F (default: one is made at start\n"
    "                        and written to a file only the owner can read)\n"
    "  --max-viewers N       live timing viewers at a time, 1-100000 (default 1000)\n"
    "  --config FILE         options, race settings and switches from FILE (TOML); the command line wins\n"
    "  --bans FILE           the ban list's file (default ovalhub-bans.txt in the working folder)\n"
    "  --max-cars N          cars at a time, 1-38 (default 38); more callers are turned away\n"
    "  --calls-per-address N calls from one IPv4 address at a time, 1-38 (default 4)\n"
    "  -v / -q               more / less output (repeatable)\n"
    "  --championship DIR    print the championship of the results in DIR ([championship] in\n"
    "                        --config) and exit; --json prints it as JSON\n"
    "  --public-address A    the name or IPv4 address players dial (the live page's Join panel)\n"
    "  --join-kit            print what players set in DOSBox to reach this host, and exit\n"
    "  --export-replay F O   write the replay file F as one web page O (HTML), and exit\n";

// atoi semantics without atoi's undefined behaviour on overflow: saturate.
std::int32_t read_decimal(const std::string& text) {
    // strtoll skips leading blanks, stops at the first character that is no digit and gives 0 when
    // there is no number, so "12abc" reads as 12 and "abc" as 0. Callers that must refuse such
    // text use whole_number instead.
    long long v = std::strtoll(text.c_str(), nullptr, 10);
    if (v > INT32_MAX) return INT32_MAX;
    if (v < INT32_MIN) return INT32_MIN;
    return static_cast<std::int32_t>(v);
}

// The whole text a decimal number within [min, max] (a leading minus only
// where min is below 0), or nothing.
std::optional<long long> whole_number(const std::string& text, long long min, long long max) {
    // Where min is 0 or more, a minus is left to the digit loop, which refuses it.
    const std::size_t digits_at = min < 0 && !text.empty() && text[0] == '-' ? 1 : 0;
    // Refuses an empty text and a lone minus. Twelve characters always fit a long long, so strtoll
    // below cannot overflow; the price is that a longer text is refused even when it is mostly
    // leading zeros.
    if (text.size() <= digits_at || text.size() > 12) return std::nullopt;
    for (std::size_t i = digits_at; i < text.size(); ++i)
        if (text[i] < '0' || text[i] > '9') return std::nullopt;
    const long long v = std::strtoll(text.c_str(), nullptr, 10);
    if (v < min || v > max) return std::nullopt;
    return v;
}

// Ends the parse with status 1 after printing the reason on standard output. The helpers below
// only return their refusal text, so that it is printed in one place.
CommandLine refuse(const std::string& line) {
    std::fputs((line + "\n").c_str(), stdout);
    std::fflush(stdout);
    return {true, 1};
}

// PORT, ADDR:PORT or [IPv6]:PORT; the address itself is checked when the
// server opens it.
bool parse_http_address(const std::string& text, Options& o) {
    std::string address = "127.0.0.1";
    std::string port = text;
    // Brackets are tried first because an IPv6 address has colons of its own. In "[::1]:8080" the
    // "]:" is found at 4, so the address is the three characters from 1 and the port starts at 6.
    // A bracketed address without a port is refused.
    if (!text.empty() && text.front() == '[') {
        const auto close = text.find("]:");
        if (close == std::string::npos) return false;
        address = text.substr(1, close - 1);
        port = text.substr(close + 2);
    } else if (const auto colon = text.rfind(':'); colon != std::string::npos) {
        // With no colon at all this branch is skipped: the whole text is the port and the address
        // stays the default. A text such as ":8080" leaves the address empty and is refused below.
        address = text.substr(0, colon);
        port = text.substr(colon + 1);
    }
    // The digit check keeps out the signs and blanks that strtol would accept, and five digits at
    // most keep its result within a long.
    if (address.empty() || port.empty() || port.size() > 5 || port.find_first_not_of("0123456789") != std::string::npos)
        return false;
    const long n = std::strtol(port.c_str(), nullptr, 10);
    if (n < 1 || n > 65535) return false;
    // Options is written only after every check has passed, so a refused text leaves the earlier
    // address and port in place.
    o.http_address = address;
    o.http_port = static_cast<std::int32_t>(n);
    return true;
}

// ---- the options, one entry each --------------------------------------------

// What an option does with its value (none for a switch): the line that
// refuses it, or nothing when it was taken.
using Apply = std::string (*)(const std::string& value, Options& o);
// The same for an option of two values.
using ApplyPair = std::string (*)(const std::string& first, const std::string& second, Options& o);

// One row of the table. A row sets either apply or apply_pair and leaves the other null; values_of
// looks at apply_pair first, so takes_value counts only for rows that have none. A switch's apply
// is called with an empty value.
struct OptionRule {
    const char* word;
    const char* other_word;  // a second spelling, or nullptr
    bool takes_value;
    Apply apply;
    ApplyPair apply_pair = nullptr;  // set instead of apply: the option takes two values
};

std::string set_port(const std::string& v, Options& o) {
    // A port the socket would take modulo 65536 must not pass for another.
    const auto port = whole_number(v, 1, 65535);
    if (!port) return "invalid port '" + v + "' (1-65535)";
    o.port = static_cast<std::int32_t>(*port);
    return {};
}

std::string set_listen(const std::string& v, Options& o) {
    if (!net::parse_ipv4(v)) return "--listen needs an IPv4 address such as 127.0.0.1, not '" + v + "'";
    o.listen_address = v;
    return {};
}

// Only text that is no number from 0 up is refused here. So "abc" and "-1" stop at once, while 40
// is stored and then refused by check_together, unless a later --first-car replaces it.
std::string set_first_car(const std::string& v, Options& o) {
    // A number out of range gets its own message once the whole line is read.
    if (!whole_number(v, 0, INT32_MAX)) return "invalid --first-car value '" + v + "' (1-39)";
    o.first_car = read_decimal(v);
    return {};
}

// The text splits at its last colon; without one, all of it is the host and the port is 23,
// telnet's usual port.
std::string set_proxy(const std::string& v, Options& o) {
    const auto colon = v.rfind(':');
    o.proxy_host = colon == std::string::npos ? v : v.substr(0, colon);
    o.proxy_port = colon == std::string::npos ? 23 : read_decimal(v.substr(colon + 1));
    return {};
}

std::string set_http(const std::string& v, Options& o) {
    return parse_http_address(v, o) ? std::string() : std::string("--http needs [ADDR:]PORT with a port 1..65535");
}

// The file is opened during the parse, for appending, so a path that cannot be opened ends the
// start with a message. An earlier --log's file is closed first, or its handle would be lost when
// the field is overwritten. After success the open file belongs to Options.
std::string set_log(const std::string& v, Options& o) {
    if (o.log_file) std::fclose(o.log_file);
    o.log_file = std::fopen(v.c_str(), "a");
    if (o.log_file == nullptr) return "cannot open log file '" + v + "': " + std::strerror(errno);
    return {};
}

// Captureless, so that each converts to an Apply.
const OptionRule option_rules[] = {
    {"-p", "--port", true, set_port},
    {"--listen", nullptr, true, set_listen},
    {"--telnet", nullptr, false,
     [](const std::string&, Options& o) {
         o.telnet = true;
         // Cleared so that the last of the two telnet options wins: "--telnet=dosbox --telnet"
         // ends as plain telnet.
         o.telnet_dosbox = false;
         return std::string();
     }},
    {"--telnet=dosbox", nullptr, false,
     [](const std::string&, Options& o) {
         o.telnet = true;
         o.telnet_dosbox = true;
         return std::string();
     }},
    {"--first-car", nullptr, true, set_first_car},
    {"--name", nullptr, true,
     [](const std::string& v, Options& o) {
         o.host_name = v;
         return std::string();
     }},
    {"--nick", nullptr, true,
     [](const std::string& v, Options& o) {
         o.host_nick = v;
         return std::string();
     }},
    {"--proxy", nullptr, true, set_proxy},
    {"--pcap", nullptr, true,
     [](const std::string& v, Options& o) {
         o.pcap_path = v;
         return std::string();
     }},
    {"--pcap-max", nullptr, true,
     [](const std::string& v, Options& o) {
         const auto n = whole_number(v, 1, 1048576);
         if (!n) return "invalid --pcap-max value '" + v + "' (1-1048576)";
         o.pcap_max_mib = static_cast<std::uint64_t>(*n);
         return std::string();
     }},
    {"--log", nullptr, true, set_log},
    {"--events", nullptr, true,
     [](const std::string& v, Options& o) {
         o.events_path = v;
         return std::string();
     }},
    {"--results", nullptr, true,
     [](const std::string& v, Options& o) {
         o.results_dir = v;
         return std::string();
     }},
    {"--timestamps", nullptr, false,
     [](const std::string&, Options& o) {
         o.timestamps = true;
         return std::string();
     }},
    {"--http", nullptr, true, set_http},
    {"--admin-token-file", nullptr, true,
     [](const std::string& v, Options& o) {
         o.admin_token_file = v;
         return std::string();
     }},
    {"--bans", nullptr, true,
     [](const std::string& v, Options& o) {
         o.bans_path = v;
         return std::string();
     }},
    {"--max-cars", nullptr, true,
     [](const std::string& v, Options& o) {
         const auto n = whole_number(v, 1, 38);
         if (!n) return "invalid --max-cars value '" + v + "' (1-38)";
         o.max_cars = static_cast<std::int32_t>(*n);
         return std::string();
     }},
    {"--max-viewers", nullptr, true,
     [](const std::string& v, Options& o) {
         const auto n = whole_number(v, 1, max_viewers_limit);
         // Takes the limit from the constant, so the message and the check cannot drift apart.
         if (!n) return "invalid --max-viewers value '" + v + "' (1-" + std::to_string(max_viewers_limit) + ")";
         o.max_viewers = static_cast<std::int32_t>(*n);
         return std::string();
     }},
    {"--calls-per-address", nullptr, true,
     [](const std::string& v, Options& o) {
         const auto n = whole_number(v, 1, 38);
         if (!n) return "invalid --calls-per-address value '" + v + "' (1-38)";
         o.calls_per_address = static_cast<std::int32_t>(*n);
         return std::string();
     }},
    {"--championship", nullptr, true,
     [](const std::string& v, Options& o) {
         o.championship_dir = v;
         return std::string();
     }},
    {"--json", nullptr, false,
     [](const std::string&, Options& o) {
         o.championship_json = true;
         return std::string();
     }},
    {"--public-address", nullptr, true,
     [](const std::string& v, Options& o) {
         if (!dialable_address(v))
             return "invalid --public-address '" + v +
                    "' (a host name or IPv4 address: letters, digits, dots, hyphens)";
         o.public_address = v;
         return std::string();
     }},
    {"--join-kit", nullptr, false,
     [](const std::string&, Options& o) {
         o.join_kit = true;
         return std::string();
     }},
    {"--export-replay", nullptr, true, nullptr,
     [](const std::string& from, const std::string& to, Options& o) {
         // Both paths are only stored; nothing is opened or read during the parse.
         o.export_replay_from = from;
         o.export_replay_to = to;
         return std::string();
     }},
    // Read ahead of everything else (read_config_ahead).
    {"--config", nullptr, true, [](const std::string&, Options&) { return std::string(); }},
    {"-v", nullptr, false,
     [](const std::string&, Options& o) {
         // Adds to the level rather than setting it, so repeats add up and -q undoes one -v. From
         // the default of 1, "-v -v" gives 3.
         o.verbosity += 1;
         return std::string();
     }},
    {"-vv", nullptr, false,
     [](const std::string&, Options& o) {
         // A row of its own because find_option compares whole words: letters are not taken apart,
         // and "-vvvv" is an unknown option.
         o.verbosity += 2;
         return std::string();
     }},
    {"-vvv", nullptr, false,
     [](const std::string&, Options& o) {
         o.verbosity += 3;
         return std::string();
     }},
    {"-q", nullptr, false,
     [](const std::string&, Options& o) {
         o.verbosity -= 1;
         return std::string();
     }},
};

// Looks a word up by exact match and returns a pointer into the static table, which stays valid
// for the whole run; null when no row has it.
const OptionRule* find_option(const std::string& word) {
    for (const OptionRule& rule : option_rules)
        if (word == rule.word || (rule.other_word != nullptr && word == rule.other_word)) return &rule;
    return nullptr;
}

// The race settings that have an option (--laps, --track-length) take it as
// the settings' table says: its range, stored as the console's `set` stores it.
const SettingInfo* setting_option(const std::string& word) {
    // Settings that have no command line option carry a null here and are passed over, which also
    // keeps the comparison from reading a null string.
    for (const SettingInfo& s : setting_table())
        if (s.option != nullptr && word == s.option) return &s;
    return nullptr;
}

// The value reaches the settings only through the entry's store function, and only once it is
// within the entry's own min and max. The message is built from the same two numbers.
std::string set_setting(const SettingInfo& s, const std::string& v, RaceSettings& settings) {
    const auto value = whole_number(v, s.min, s.max);
    if (!value)
        return "invalid " + std::string(s.option) + " value '" + v + "' (" + std::to_string(s.min) + "-" +
               std::to_string(s.max) + ")";
    s.store(settings, *value);
    return {};
}

bool is_help(const std::string& word) { return word == "-h" || word == "--help"; }

// How many values follow the word.
std::size_t values_of(const std::string& word) {
    // Both passes over the arguments use this count, so they agree on which words are values. A
    // rule comes before a setting of the same name, as in apply_arguments. An unknown word counts
    // as having no values.
    const OptionRule* rule = find_option(word);
    if (rule != nullptr) return rule->apply_pair != nullptr ? 2 : rule->takes_value ? 1 : 0;
    return setting_option(word) != nullptr ? 1 : 0;
}

CommandLine usage_exit(int status) {
    print_usage();
    return {true, status};
}

// ---- the steps of the parse -------------------------------------------------

// The command line's option words (values left out), where --config points
// and whether help was asked for.
struct FirstLook {
    std::vector<std::string> given;
    // Points into the vector given to look_over, so that vector must stay alive and unchanged
    // while the look is in use. Null without a --config.
    const std::string* config_path = nullptr;
    bool help = false;
};

// Changes no options and refuses nothing; it steps over values so that they are not taken for
// options. In "--name --help" the second word is a name, not a call for help.
FirstLook look_over(const std::vector<std::string>& command_line) {
    FirstLook look;
    for (std::size_t i = 0; i < command_line.size(); ++i) {
        look.given.push_back(command_line[i]);
        look.help = look.help || is_help(command_line[i]);
        const std::size_t values = values_of(command_line[i]);
        // A word whose values run past the end is left alone here and refused later by
        // apply_arguments. With three arguments, an option at index 2 that takes one value gives 2
        // + 1 >= 3.
        if (values == 0 || i + values >= command_line.size()) continue;
        // A later --config replaces an earlier one, so only the last file named is read.
        if (command_line[i] == "--config") look.config_path = &command_line[i + 1];
        i += values;
    }
    return look;
}

// The config file first, wherever --config stands: its options go ahead of
// the command line's, so the command line wins. Not read for --help. The
// refusal line, or nothing.
std::string read_config_ahead(const FirstLook& look, Options& o, RaceSettings& settings, CommandLine& result,
                              std::vector<std::string>& args) {
    // Without a config file args stays empty, and the parse goes on with the command line alone.
    if (look.config_path == nullptr || look.help) return {};
    ConfigFile config = read_config_file(*look.config_path, look.given, settings, result.switches);
    if (!config.error.empty()) return config.error;
    // Set before any argument is applied, so -v and -q count from the file's level: 2 in the file
    // and one -v give 3.
    if (config.has_verbosity) o.verbosity = config.verbosity;
    result.meeting = std::move(config.meeting);
    result.championship = std::move(config.championship);
    args = std::move(config.args);
    return {};
}

// Every argument in order; stops at the first that is refused, unknown, lacks
// its value or asks for help.
std::optional<CommandLine> apply_arguments(const std::vector<std::string>& args, Options& o, RaceSettings& settings) {
    // Works directly on Options and the settings, so after a refusal the arguments before it have
    // already taken effect; the caller then gets an exit. An empty result means that all of them
    // were taken.
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        if (is_help(a)) return usage_exit(0);
        const OptionRule* rule = find_option(a);
        // One of the two pointers is set past the check below, and the choice between set_setting
        // and apply relies on that.
        const SettingInfo* setting = rule == nullptr ? setting_option(a) : nullptr;
        if (rule == nullptr && setting == nullptr) {
            std::fputs(("unknown option '" + a + "'\n").c_str(), stdout);
            return usage_exit(1);
        }
        const std::size_t values = values_of(a);
        // A missing value brings the usage text and status 1; the check also keeps the reads of
        // args[i + 1] and args[i + 2] within the vector.
        if (i + values >= args.size()) return usage_exit(1);
        if (rule != nullptr && rule->apply_pair != nullptr) {
            const std::string refusal = rule->apply_pair(args[i + 1], args[i + 2], o);
            // Steps over both values; the loop's own increment then moves past the option word.
            i += 2;
            if (!refusal.empty()) return refuse(refusal);
            continue;
        }
        const bool valued = values != 0;
        // A lasting empty string for switches, so that value can be a reference in both cases.
        static const std::string none;
        const std::string& value = valued ? args[++i] : none;
        const std::string refusal = setting != nullptr ? set_setting(*setting, value, settings) : rule->apply(value, o);
        if (!refusal.empty()) return refuse(refusal);
    }
    return std::nullopt;
}

// The web server on the game's port: one of the two would fail only once the
// host runs. Two different IPv4 addresses of the machine may each have it.
std::string port_clash(const Options& o) {
    // No clash without a web server, on different ports, or with --proxy given.
    if (o.http_port == 0 || o.http_port != o.port || !o.proxy_host.empty()) return {};
    const bool apart = !o.listen_address.empty() && o.listen_address != "0.0.0.0" && net::parse_ipv4(o.http_address) &&
                       o.http_address != "0.0.0.0" && o.http_address != o.listen_address;
    if (apart) return {};
    const std::string port = std::to_string(o.port);
    return "--http port " + port + " is the game's port (--port " + port + "): give the web page another port";
}

// What holds only for the options together; the refusal line, or nothing.
std::string check_together(const Options& o) {
    // These wait until all arguments are in because a later option may settle them:
    // --admin-token-file may stand before --http, and a bad car number from the config file may be
    // replaced on the command line.
    if (o.first_car < 1 || o.first_car > 39) return "--first-car must be 1..39";
    if (!o.admin_token_file.empty() && o.http_port == 0) return "--admin-token-file needs --http";
    if (!o.pcap_path.empty() && o.proxy_host.empty()) return "--pcap needs --proxy";
    if (o.championship_json && o.championship_dir.empty()) return "--json needs --championship";
    return port_clash(o);
}

}  // namespace

void print_usage() {
    std::fputs(usage_text, stdout);
    std::fflush(stdout);
}

CommandLine parse_command_line(const std::vector<std::string>& command_line, Options& o, RaceSettings& settings) {
    // Collects the config file's switches, meeting and championship; it is returned only when the
    // whole parse succeeds.
    CommandLine result;
    const FirstLook look = look_over(command_line);
    std::vector<std::string> args;
    if (const std::string refusal = read_config_ahead(look, o, settings, result, args); !refusal.empty())
        return refuse(refusal);
    // The command line goes behind the file's options, which is what lets it win. Its --config
    // comes round again here and is accepted without effect.
    args.insert(args.end(), command_line.begin(), command_line.end());
    // The exit result is returned in place of the collected one, so the config file's tables are
    // not passed on.
    if (std::optional<CommandLine> ended = apply_arguments(args, o, settings)) return *ended;
    if (const std::string refusal = check_together(o); !refusal.empty()) return refuse(refusal);
    return result;
}

HostOptions to_host_options(const Options& options) {
    // The values are matched to the members by position. Exchanging neighbours of one type, such
    // as the two telnet switches or the last two numbers, would still compile, so the order has to
    // follow HostOptions.
    return {options.port,
            options.listen_address,
            options.telnet,
            options.telnet_dosbox,
            RaceOptions{options.host_name, options.host_nick, options.first_car},
            options.max_cars,
            options.calls_per_address};
}
