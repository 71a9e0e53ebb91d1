/*
 * Turns one typed console line into an action on the host state. execute_command takes the first
 * word, matches it in a single if-chain, and either acts at once or passes the same LineReader to
 * a helper, which reads its arguments from where the reader stands. Helpers parse and check their
 * arguments before they change or send something, so a refused line leaves the host as it was.
 * Text for the operator goes through the Logger, while messages to cars go through RaceControl's
 * broadcast, flag and session calls. Nothing is kept here between lines; lasting state sits in the
 * host and the logger.
 */
#include "console/interpreter.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <map>
#include <optional>
#include <set>
#include <sstream>
#include <string>

#include "race/race.h"
#include "link/arq.h"
#include "link/bytes.h"
#include "race/messages.h"

namespace {

// Kept as one text so that it is printed by a single log call, never used as a
// format.
constexpr const char* help_text =
    "commands:\n"
    "  list                       connected drivers\n"
    "  tracks                     tracks every driver has\n"
    "  track <SHORTNAME>          select track (enters track menu)\n"
    "  set laps|damage|pace|yellow|length|temp|wind|winddir|tracklen|trackver <n>\n"
    "  practice|qualify|warmup|race   initialise a session\n"
    "  go                         start driving now (default: when all drivers entered)\n"
    "  autogo on|off\n"
    "  autogreen on|off           green at the end of the pace lap (default on)\n"
    "  autoflags on|off           white/chequered/\"You Won!\" per car at the line (default on)\n"
    "  finishmsg on|off           \"You finished Nth\" to the other finishers (default on)\n"
    "  green|yellow|white|chequered\n"
    "  cmd <code> <param>         send raw 1009 command to all\n"
    "  raw <id> <hex...>          send raw message to all\n"
    "  exit <0|1>                 send 1022 exit (0 track menu, 1 multiplayer)\n"
    "  kick <car>\n"
    "  verbose <n>\n"
    "  quit\n"
    "  standings                  the running session's order, gaps, last and best laps\n"
    "  results [n]                the last (or n-th) ended session's classification\n"
    "  show                       the race settings and switches";

// Console broadcasts reach every car that has sent its track list.
constexpr int console_min_phase = TrackMenu;

// The words of one line, taken front to back.
struct LineReader {
    std::istringstream in;

    explicit LineReader(const std::string& line) : in(line) {}

    // Once the line is used up the extraction fails and the string stays empty, so callers read an
    // empty word as a missing argument. Each call consumes its word, so the order of calls is the
    // order of arguments.
    std::string word() {
        std::string w;
        in >> w;
        return w;
    }
};

// A number argument: the whole word a decimal number (an optional sign, then
// digits), saturated to [min, max] as stream extraction saturates it. When it
// is missing or not wholly a number, one line names the command and the word,
// and nothing comes back: the command then changes and sends nothing.
std::optional<std::int64_t> number_arg(Logger& log, const std::string& command, const std::string& word,
                                       std::int64_t min, std::int64_t max) {
    if (word.empty()) {
        log.print(0, "%s: a number is missing", command.c_str());
        return std::nullopt;
    }
    // A leading sign is skipped before the digit check. A lone "-" then leaves nothing to check,
    // and `at < word.size()` makes it fail instead of passing as a number.
    std::size_t at = word[0] == '-' || word[0] == '+' ? 1 : 0;
    bool digits = at < word.size();
    for (std::size_t i = at; i < word.size(); ++i) digits = digits && word[i] >= '0' && word[i] <= '9';
    if (!digits) {
        log.print(0, "%s: '%s' is not a whole number", command.c_str(), printable_text(word).c_str());
        return std::nullopt;
    }
    errno = 0;
    const long long v = std::strtoll(word.c_str(), nullptr, 10);  // saturates at the long long limits
    // The word is known to be well formed here, so only its size can be out of range. With int32
    // limits "5000000000" comes back as 2147483647 rather than being refused.
    return std::clamp<std::int64_t>(v, min, max);
}

// The clamp to the int32 limits is what keeps the narrowing cast from changing the value.
std::optional<std::int32_t> int32_arg(Logger& log, const std::string& command, const std::string& word) {
    auto v = number_arg(log, command, word, INT32_MIN, INT32_MAX);
    if (!v) return std::nullopt;
    return static_cast<std::int32_t>(*v);
}


// Only the exact word "off" turns a switch off; anything else, no word
// included, turns it on.
bool switch_word(const std::string& word) { return word != "off"; }

void list_cars(const RaceControl& host, Logger& log) {
    for (const auto& car : host.cars) {
        log.print(0, "  car %2d  %-20s %-10s phase %d lag %3d ticks  %s  laps %d dlong %u", car->car_number,
                  printable_text(car->driver_name).c_str(), printable_text(car->driver_nick).c_str(), car->phase, car->lag,
                  car->peer.c_str(), car->laps, car->dlong);
    }
}

// A short name is common when every car that has sent its track list lists it.
// Each car counts once per name, however often its list repeats it; the long
// name shown is that of the last listing.
void list_common_tracks(const RaceControl& host, Logger& log) {
    struct Seen {
        int cars = 0;
        std::string long_name;
    };
    std::map<std::string, Seen> seen;  // byte-wise ascending order
    // Counts the cars that have sent a list; a name is printed only if its own count reaches this.
    // With no such car `seen` stays empty too, so nothing is printed.
    int n = 0;
    for (const auto& car : host.cars) {
        if (car->phase < TrackMenu) continue;
        ++n;
        // Must start empty for each car. If one car lists a name twice and another not at all, the
        // count stays 1 of 2 and the name is rightly left out.
        std::set<std::string> counted;
        const auto& shorts = car->track_short_names;
        const auto& longs = car->track_long_names;
        for (std::size_t i = 0; i < shorts.size(); ++i) {
            Seen& entry = seen[shorts[i]];
            if (counted.insert(shorts[i]).second) ++entry.cars;
            // The two lists are matched by index, and the long one may be shorter; a short name
            // without a partner gets an empty long name.
            entry.long_name = i < longs.size() ? longs[i] : std::string();
        }
    }
    for (const auto& [short_name, entry] : seen)
        if (entry.cars == n)
            log.print(0, "  %-10s %s", printable_text(short_name).c_str(), printable_text(entry.long_name).c_str());
}

// The settings `set` and `show` know, by name.
std::int32_t* setting_field(RaceSettings& s, const std::string& name) {
    // The pointer leads into the caller's settings, so one lookup serves both reading and writing.
    // An unknown name gives null, which set_setting relies on to refuse it.
    return name == "laps"       ? &s.laps
           : name == "damage"   ? &s.damage
           : name == "pace"     ? &s.pace
           : name == "yellow"   ? &s.yellow
           : name == "length"   ? &s.length
           : name == "temp"     ? &s.temp
           : name == "wind"     ? &s.wind
           : name == "winddir"  ? &s.winddir
           : name == "tracklen" ? &s.tracklen
           : name == "trackver" ? &s.trackver
                                : nullptr;
}

// This is the order `show` prints in. Each name here must also be known to setting_field, because
// show_settings dereferences the result without a null check.
constexpr const char* setting_names[] = {"laps", "damage", "pace",     "yellow",  "length",
                                         "temp", "wind",   "winddir",  "tracklen", "trackver"};

// With cars that sent their track lists connected, a name none of them lists
// is a typo: it is refused, naming a listed name that differs only in case.
// With no list to go by, any name is taken, as before.
bool track_listed_or_said(RaceControl& host, Logger& log, const std::string& name) {
    bool any_list = false;
    std::string other_case;
    // The cast to unsigned char is needed because std::tolower is undefined for negative values,
    // which a plain char can hold for bytes above 127.
    auto lower = [](std::string t) {
        for (char& c : t) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        return t;
    };
    for (const auto& car : host.cars) {
        // Cars marked dead have no say here, so a track listed only by a dead car does not count
        // as listed.
        if (car->dead || car->phase < TrackMenu) continue;
        any_list = true;
        for (const std::string& listed : car->track_short_names) {
            if (listed == name) return true;
            // Only the first near match is kept for the message. The search goes on regardless,
            // since a later entry or another car may still list the exact name.
            if (other_case.empty() && lower(listed) == lower(name)) other_case = listed;
        }
    }
    if (!any_list) return true;
    if (other_case.empty())
        log.print(0, "no car lists track '%s' - tracks shows the names", printable_text(name).c_str());
    else
        log.print(0, "no car lists track '%s' - tracks shows the names ('%s' differs only in case)",
                       printable_text(name).c_str(), printable_text(other_case).c_str());
    return false;
}

// The name is checked before the value, so an unknown name is reported as such even when the value
// is missing or malformed. The field is written only after the number has parsed.
void set_setting(RaceControl& host, Logger& log, LineReader& args) {
    const std::string name = args.word();
    const std::string value_word = args.word();
    RaceSettings& s = host.settings;
    std::int32_t* field = setting_field(s, name);
    if (field == nullptr) {
        log.print(0, "unknown setting");
        return;
    }
    // The setting's name becomes part of the label, so a missing value reads "set laps: a number
    // is missing".
    const auto value = int32_arg(log, "set " + name, value_word);
    if (!value) return;
    *field = *value;
    log.print(0, "%s = %d", name.c_str(), *field);
}

void show_settings(RaceControl& host, Logger& log) {
    for (const char* name : setting_names) {
        const std::int32_t v = *setting_field(host.settings, name);
        // The track length is stored signed but shown unsigned: a stored -1 prints as 4294967295.
        // Zero is marked as learned, and the learned length itself follows on its own line below
        // the settings.
        if (std::string(name) == "tracklen")
            log.print(0, "  %-10s %u%s", name, static_cast<std::uint32_t>(v), v == 0 ? " (learned)" : "");
        else
            log.print(0, "  %-10s %d", name, v);
    }
    log.print(0, "  %-10s %u", "learned", host.learned_track_length);
    const std::pair<const char*, bool> switches[] = {{"autogo", host.autogo},
                                                     {"autogreen", host.autogreen},
                                                     {"autoflags", host.autoflags},
                                                     {"finishmsg", host.finishmsg}};
    for (const auto& [name, on] : switches) log.print(0, "  %-10s %s", name, on ? "on" : "off");
    log.print(0, "  %-10s %d", "verbose", log.verbosity);
}

void print_lines(Logger& log, const std::vector<std::string>& lines) {
    for (const std::string& line : lines) log.line(0, line);
}

// A missing word leaves n at 0, which asks for the last ended session. The lower limit of 0 folds
// negative numbers into the same request, so `results -3` acts like `results`.
void show_results(RaceControl& host, Logger& log, LineReader& args) {
    const std::string word = args.word();
    std::int32_t n = 0;
    if (!word.empty()) {
        const auto v = number_arg(log, "results", word, 0, INT32_MAX);
        if (!v) return;
        n = static_cast<std::int32_t>(*v);
    }
    const SessionResult* s = host.results.ended_session(n);
    if (s == nullptr) {
        // The same null result gets two wordings: with 0 no session has ended yet, otherwise the
        // number asked for is not available.
        if (n == 0)
            log.print(0, "no results yet");
        else
            log.print(0, "no results %d", n);
        return;
    }
    print_lines(log, results_table(*s));
}

void show_standings(RaceControl& host, Logger& log) {
    // The open session has to be checked first; live() is asked for a table only while there is
    // one.
    if (host.results.open_session() == nullptr) {
        log.print(0, "no session running");
        return;
    }
    std::vector<std::string> lines = results_table(host.results.live());
    // Replaces the table's own heading up to its first ": ", so "x: y" becomes "standings: y".
    // This relies on results_table returning at least one line and on that line containing ": ".
    lines[0] = "standings: " + lines[0].substr(lines[0].find(": ") + 2);
    print_lines(log, lines);
}

void send_command(RaceControl& host, Logger& log, LineReader& args) {
    // The two arguments are read in separate statements, which fixes their order: code first, then
    // param. Nothing is sent unless both are numbers.
    const auto code = int32_arg(log, "cmd", args.word());
    if (!code) return;
    const auto param = int32_arg(log, "cmd", args.word());
    if (!param) return;
    host.broadcast_message(Command, command_payload(*code, *param), console_min_phase);
}

// Each word is cut into pairs of hex digits, one byte each. A last single
// character is ignored.
void send_raw(RaceControl& host, Logger& log, LineReader& args) {
    // number_arg works in 64 bits so that the full unsigned range fits here; ids up to 4294967295
    // pass unchanged, and negative ones become 0.
    const auto id = number_arg(log, "raw", args.word(), 0, UINT32_MAX);
    if (!id) return;
    // Bytes are gathered first and sent once at the end, so a bad word late in the line means no
    // message at all. With no hex words the message goes out with an empty payload.
    Bytes payload;
    for (std::string w = args.word(); !w.empty(); w = args.word()) {
        // Pairs never span two words: "0aff1" gives the bytes 10 and 255 and drops the "1", and
        // "0a f b" gives only 10.
        for (std::size_t at = 0; at + 1 < w.size(); at += 2) {
            // Both characters are tested before the conversion, because strtoul would quietly stop
            // at a bad digit or accept a sign.
            if (!std::isxdigit(static_cast<unsigned char>(w[at])) || !std::isxdigit(static_cast<unsigned char>(w[at + 1]))) {
                log.print(0, "raw: '%s' is not hex bytes", printable_text(w).c_str());
                return;
            }
            payload.push_back(static_cast<std::uint8_t>(std::strtoul(w.substr(at, 2).c_str(), nullptr, 16)));
        }
    }
    if (payload.size() > max_message_payload) {
        log.print(0, "raw: payload of %zu bytes is too long (at most %u)", payload.size(), max_message_payload);
        return;
    }
    host.broadcast_message(static_cast<std::uint32_t>(*id), payload, console_min_phase);
}

// The order matters: the cars are told first, then the session is closed, and only then is the
// host's own state reset.
void send_exit(RaceControl& host, Logger& log, LineReader& args) {
    // `exit` alone means exit 0.
    const std::string word = args.word();
    const auto number = word.empty() ? std::optional<std::int32_t>(0) : int32_arg(log, "exit", word);
    if (!number) return;
    const std::int32_t n = *number;
    host.broadcast_message(Exit, Bytes{static_cast<std::uint8_t>(n)}, console_min_phase);
    // The cars leave the session for a menu: its results are final.
    if (host.session != NoSession) host.publish(event::SessionClosed{host.session});
    // With a number other than 0 the phases, the selected track and the session fields stay as
    // they are.
    if (n != 0) return;
    // Back to the track menu: a new track and a new session are needed.
    for (auto& car : host.cars)
        if (car->phase > TrackMenu) car->phase = TrackMenu;
    // The phases were only lowered above; a car that had not yet reached the track menu keeps its
    // earlier phase.
    host.track_selected = false;
    host.session_started = false;
    host.session = NoSession;
}

void kick(RaceControl& host, Logger& log, LineReader& args) {
    const auto number = int32_arg(log, "kick", args.word());
    if (!number) return;
    bool found = false;
    for (auto& car : host.cars) {
        if (car->car_number != *number) continue;
        // This runs while the loop walks host.cars, so drop must not add or remove entries there.
        drop(*car, DropReason::Kicked);
        found = true;
    }
    if (!found) log.print(0, "no car %d", *number);
}

}  // namespace

// Commands match exactly and by case, so `GO` is unknown. Words beyond those a command reads are
// ignored: `go now` does the same as `go`.
void execute_command(RaceControl& host, Logger& log, const std::string& line) {
    LineReader args(line);
    const std::string command = args.word();
    // An empty line, or one of blanks only, does nothing and prints nothing.
    if (command.empty()) return;

    if (command == "help") {
        log.print(0, "%s", help_text);
    } else if (command == "list") {
        list_cars(host, log);
    } else if (command == "tracks") {
        list_common_tracks(host, log);
    } else if (command == "track") {
        const std::string name = args.word();
        // `track` without a name does nothing. A refused name has already been explained by
        // track_listed_or_said, so no further message is needed here.
        if (!name.empty() && track_listed_or_said(host, log, name)) host.select_track(name);
    } else if (command == "set") {
        set_setting(host, log, args);
    } else if (command == "practice") {
        host.init_session(Practice);
    } else if (command == "qualify") {
        host.init_session(Qualifying);
    } else if (command == "warmup") {
        host.init_session(Warmup);
    } else if (command == "race") {
        host.init_session(Race);
    } else if (command == "go") {
        host.start_session();
    } else if (command == "autogo") {
        host.autogo = switch_word(args.word());
    } else if (command == "autogreen") {
        host.autogreen = switch_word(args.word());
        log.print(0, "autogreen %s", host.autogreen ? "on" : "off");
    } else if (command == "autoflags") {
        host.autoflags = switch_word(args.word());
        log.print(0, "autoflags %s", host.autoflags ? "on" : "off");
    } else if (command == "finishmsg") {
        host.finishmsg = switch_word(args.word());
        log.print(0, "finishmsg %s", host.finishmsg ? "on" : "off");
    } else if (command == "green") {
        host.show_flag(GreenFlag);
    } else if (command == "yellow") {
        host.show_flag(YellowFlag);
    } else if (command == "white") {
        host.show_flag(WhiteFlag);
    } else if (command == "chequered" || command == "checkered") {
        host.show_flag(ChequeredFlag);
    } else if (command == "cmd") {
        send_command(host, log, args);
    } else if (command == "raw") {
        send_raw(host, log, args);
    } else if (command == "exit") {
        send_exit(host, log, args);
    } else if (command == "kick") {
        kick(host, log, args);
    } else if (command == "verbose") {
        const std::string word = args.word();
        // Without a word the level is only shown. A word that is not a number is reported by
        // int32_arg, and the level stays unchanged.
        if (word.empty()) {
            log.print(0, "verbose = %d", log.verbosity);
        } else if (const auto level = int32_arg(log, "verbose", word)) {
            log.verbosity = *level;
        }
    } else if (command == "results") {
        show_results(host, log, args);
    } else if (command == "standings") {
        show_standings(host, log);
    } else if (command == "show") {
        show_settings(host, log);
    } else if (command == "quit") {
        // Only raises the flag and returns normally; the stopping itself is left to the code that
        // reads it.
        host.stop_requested = true;
    } else {
        log.print(0, "unknown command (help)");
    }
}
