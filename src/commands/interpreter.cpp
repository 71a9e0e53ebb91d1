#include "commands/interpreter.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <iterator>
#include <map>
#include <optional>
#include <set>
#include <sstream>
#include <string>

#include "platform/log.h"
#include "race/race.h"
#include "race/setting_table.h"
#include "link/arq.h"
#include "protocol/bytes.h"
#include "protocol/messages.h"

namespace {

// Console broadcasts reach every car that has sent its track list.
constexpr int console_min_phase = TrackMenu;

std::string formatted(const char* format, ...) __attribute__((format(printf, 1, 2)));
std::string formatted(const char* format, ...) {
    va_list args;
    va_start(args, format);
    va_list again;
    va_copy(again, args);
    const int n = std::vsnprintf(nullptr, 0, format, args);
    va_end(args);
    std::string text(n > 0 ? static_cast<std::size_t>(n) : 0, '\0');
    if (n > 0) std::vsnprintf(text.data(), text.size() + 1, format, again);
    va_end(again);
    return text;
}

// One command being run: what it acts on, the words of its line still to
// read, and what it answers.
struct Call {
    Call(RaceControl& race_in, Logger& log_in, const std::string& line) : race(race_in), log(log_in), words(line) {}

    RaceControl& race;
    Logger& log;
    std::istringstream words;
    CommandReply reply;
    const CommandHooks* hooks = nullptr;

    std::string word() {
        std::string w;
        words >> w;
        return w;
    }
    void say(std::string line) { reply.lines.push_back(std::move(line)); }
    // The command does nothing, for this one-line reason.
    void refuse(std::string reason) {
        reply.ok = false;
        reply.error = std::move(reason);
    }
};

// A number argument: the whole word a decimal number (an optional sign, then
// digits), saturated to the 64-bit limits. When it is missing or not wholly a
// number, the command is refused with a line that names it and the word, and
// nothing comes back: it then changes and sends nothing.
std::optional<std::int64_t> whole_number_arg(Call& call, const std::string& command, const std::string& word) {
    if (word.empty()) {
        call.refuse(command + ": a number is missing");
        return std::nullopt;
    }
    std::size_t at = word[0] == '-' || word[0] == '+' ? 1 : 0;
    bool digits = at < word.size();
    for (std::size_t i = at; i < word.size(); ++i) digits = digits && word[i] >= '0' && word[i] <= '9';
    if (!digits) {
        call.refuse(command + ": '" + printable_text(word) + "' is not a whole number");
        return std::nullopt;
    }
    errno = 0;
    return std::strtoll(word.c_str(), nullptr, 10);  // saturates at the long long limits
}

// The same, saturated to [min, max] as stream extraction saturates it.
std::optional<std::int64_t> number_arg(Call& call, const std::string& command, const std::string& word,
                                       std::int64_t min, std::int64_t max) {
    const auto v = whole_number_arg(call, command, word);
    if (!v) return std::nullopt;
    return std::clamp<std::int64_t>(*v, min, max);
}

std::optional<std::int32_t> int32_arg(Call& call, const std::string& command, const std::string& word) {
    auto v = number_arg(call, command, word, INT32_MIN, INT32_MAX);
    if (!v) return std::nullopt;
    return static_cast<std::int32_t>(*v);
}

// Only the exact word "off" turns a switch off; anything else, no word
// included, turns it on.
bool switch_word(const std::string& word) { return word != "off"; }

const char* on_off(bool on) { return on ? "on" : "off"; }

// "1 car", "3 cars".
std::string count_of(std::size_t n, const char* thing) {
    return std::to_string(n) + " " + thing + (n == 1 ? "" : "s");
}

// How many cars a console broadcast reaches (as broadcast_message counts them,
// dead but unswept ones too), for the command's answer.
std::string sent_to_cars(const RaceControl& race) {
    const auto n = std::count_if(race.cars.begin(), race.cars.end(),
                                 [](const auto& car) { return car->phase >= console_min_phase; });
    return "sent to " + count_of(static_cast<std::size_t>(n), "car");
}

void list_cars(Call& call) {
    for (const auto& car : call.race.cars) {
        call.say(formatted("  car %2d  %-20s %-10s phase %d lag %3d ticks  %s  laps %d dlong %u", car->car_number,
                           printable_text(car->driver_name).c_str(), printable_text(car->driver_nick).c_str(),
                           car->phase, car->lag, car->link.peer.c_str(), call.race.timing.laps(car->car_number), car->state.dlong));
    }
}

// A short name is common when every car that has sent its track list lists it.
// Each car counts once per name, however often its list repeats it; the long
// name shown is that of the last listing.
void list_common_tracks(Call& call) {
    struct Seen {
        int cars = 0;
        std::string long_name;
    };
    std::map<std::string, Seen> seen;  // byte-wise ascending order
    int n = 0;
    for (const auto& car : call.race.cars) {
        if (car->phase < TrackMenu) continue;
        ++n;
        std::set<std::string> counted;
        const auto& shorts = car->track_short_names;
        const auto& longs = car->track_long_names;
        for (std::size_t i = 0; i < shorts.size(); ++i) {
            Seen& entry = seen[shorts[i]];
            if (counted.insert(shorts[i]).second) ++entry.cars;
            entry.long_name = i < longs.size() ? longs[i] : std::string();
        }
    }
    for (const auto& [short_name, entry] : seen)
        if (entry.cars == n)
            call.say(formatted("  %-10s %s", printable_text(short_name).c_str(),
                               printable_text(entry.long_name).c_str()));
}

// With cars that sent their track lists connected, a name none of them lists
// is a typo: refused (the reason comes back), naming a listed name that
// differs only in case. With no list to go by, any name is taken, as before.
std::string track_refusal(const RaceControl& race, const std::string& name) {
    bool any_list = false;
    std::string other_case;
    auto lower = [](std::string t) {
        for (char& c : t) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        return t;
    };
    for (const auto& car : race.cars) {
        if (car->link.dead || car->phase < TrackMenu) continue;
        any_list = true;
        for (const std::string& listed : car->track_short_names) {
            if (listed == name) return {};
            if (other_case.empty() && lower(listed) == lower(name)) other_case = listed;
        }
    }
    if (!any_list) return {};
    std::string reason = "no car lists track '" + printable_text(name) + "' - tracks shows the names";
    if (!other_case.empty()) reason += " ('" + printable_text(other_case) + "' differs only in case)";
    return reason;
}

void select_track(Call& call) {
    const std::string name = call.word();
    if (name.empty()) return call.refuse("track: a name is missing");
    if (std::string reason = track_refusal(call.race, name); !reason.empty()) return call.refuse(std::move(reason));
    // The race logs the selection and any car that lacks the track.
    call.race.select_track(name);
}

// A value outside the setting's range is refused, not saturated: the race
// would send the cars some other number.
void set_setting(Call& call) {
    const std::string name = call.word();
    const std::string value_word = call.word();
    const SettingInfo* setting = find_setting(name);
    if (setting == nullptr) return call.refuse("unknown setting");
    const auto value = whole_number_arg(call, "set " + name, value_word);
    if (!value) return;
    if (!setting->accepts(*value))
        return call.refuse("set " + name + ": " + value_word + " is out of range (" + setting->range_text() + ")");
    setting->store(call.race.settings, *value);
    call.say(name + " = " + std::to_string(setting->value(call.race.settings)));
}

void show_settings(Call& call) {
    const RaceControl& race = call.race;
    for (const SettingInfo& s : setting_table()) {
        const std::int64_t v = s.value(race.settings);
        const bool learned = s.field == &RaceSettings::tracklen && v == 0;
        call.say(formatted("  %-10s %lld%s", s.name, static_cast<long long>(v), learned ? " (learned)" : ""));
    }
    call.say(formatted("  %-10s %u", "learned", race.learned_track_length));
    for (const SwitchInfo& s : switch_table()) call.say(formatted("  %-10s %s", s.name, on_off(race.*s.field)));
    call.say(formatted("  %-10s %d", "verbose", call.log.verbosity));
}

void show_results(Call& call) {
    const std::string word = call.word();
    std::int32_t n = 0;
    if (!word.empty()) {
        const auto v = number_arg(call, "results", word, 0, INT32_MAX);
        if (!v) return;
        n = static_cast<std::int32_t>(*v);
    }
    const SessionResult* s = call.race.results.ended_session(n);
    if (s == nullptr) return call.refuse(n == 0 ? std::string("no results yet") : formatted("no results %d", n));
    for (std::string& line : results_table(*s)) call.say(std::move(line));
}

void show_standings(Call& call) {
    if (!call.race.timing.open() || call.race.timing.closed()) return call.refuse("no session running");
    std::vector<std::string> lines = results_table(call.race.timing.classify());
    lines[0] = "standings: " + lines[0].substr(lines[0].find(": ") + 2);
    for (std::string& line : lines) call.say(std::move(line));
}

void send_command(Call& call) {
    const auto code = int32_arg(call, "cmd", call.word());
    if (!code) return;
    const auto param = int32_arg(call, "cmd", call.word());
    if (!param) return;
    call.race.broadcast_message(Command, command_payload(*code, *param), console_min_phase);
    call.say(formatted("cmd %d %d ", *code, *param) + sent_to_cars(call.race));
}

// Each word is cut into pairs of hex digits, one byte each. A last single
// character is ignored.
void send_raw(Call& call) {
    const auto id = number_arg(call, "raw", call.word(), 0, UINT32_MAX);
    if (!id) return;
    Bytes payload;
    for (std::string w = call.word(); !w.empty(); w = call.word()) {
        for (std::size_t at = 0; at + 1 < w.size(); at += 2) {
            if (!std::isxdigit(static_cast<unsigned char>(w[at])) || !std::isxdigit(static_cast<unsigned char>(w[at + 1])))
                return call.refuse("raw: '" + printable_text(w) + "' is not hex bytes");
            payload.push_back(static_cast<std::uint8_t>(std::strtoul(w.substr(at, 2).c_str(), nullptr, 16)));
        }
    }
    if (payload.size() > max_message_payload)
        return call.refuse(formatted("raw: payload of %zu bytes is too long (at most %u)", payload.size(),
                                     max_message_payload));
    call.race.broadcast_message(static_cast<std::uint32_t>(*id), payload, console_min_phase);
    call.say("raw " + std::to_string(*id) + " (" + count_of(payload.size(), "byte") + ") " + sent_to_cars(call.race));
}

void send_exit(Call& call) {
    RaceControl& race = call.race;
    // `exit` alone means exit 0.
    const std::string word = call.word();
    const auto number = word.empty() ? std::optional<std::int32_t>(0) : int32_arg(call, "exit", word);
    if (!number) return;
    const std::int32_t n = *number;
    race.broadcast_message(Exit, Bytes{static_cast<std::uint8_t>(n)}, console_min_phase);
    call.say(formatted("exit %d ", n) + sent_to_cars(race));
    // The cars leave the session for a menu: its results are final.
    race.close_session();
    if (n != 0) return;
    // Back to the track menu: a new track and a new session are needed.
    for (auto& car : race.cars)
        if (car->phase > TrackMenu) car->phase = TrackMenu;
    race.track_selected = false;
    race.session_started = false;
    race.session = NoSession;
}

void kick(Call& call) {
    const auto number = int32_arg(call, "kick", call.word());
    if (!number) return;
    bool found = false;
    for (auto& car : call.race.cars) {
        if (car->car_number != *number) continue;
        drop(car->link, DropReason::Kicked);
        found = true;
    }
    if (!found) return call.refuse(formatted("no car %d", *number));
    // The loop drops it at its next pass, which logs the disconnection.
    call.say(formatted("car %d kicked", *number));
}

void verbose(Call& call) {
    const std::string word = call.word();
    if (!word.empty()) {
        const auto level = int32_arg(call, "verbose", word);
        if (!level) return;
        call.log.verbosity = *level;
    }
    call.say(formatted("verbose = %d", call.log.verbosity));
}

void init_session(Call& call, std::int32_t session) {
    // The race logs the session it initialised.
    call.race.init_session(session);
}

void start_session(Call& call) {
    // As autogo would: only an initialised session that has not started yet.
    if (call.race.session == NoSession) return call.refuse("go: no session initialised");
    if (call.race.session_started) return call.refuse("go: the session has already started");
    call.race.start_session();  // the race logs the start
}

void show_flag(Call& call, std::int32_t flag, const char* name) {
    if (call.race.session == NoSession) return call.refuse(std::string(name) + ": no session initialised");
    call.race.show_flag(flag);
    call.say(std::string(name) + " flag shown");
}

// The switches the operator turns on and off, and the line that answers.
void set_switch(Call& call, const char* name) {
    const SwitchInfo& s = *find_switch(name);
    call.race.*s.field = switch_word(call.word());
    call.say(formatted("%s %s", name, on_off(call.race.*s.field)));
}

// `meeting [pause|resume|next|stop|start]`: the meeting program answers.
void meeting(Call& call) {
    if (call.hooks == nullptr || !call.hooks->meeting)
        return call.refuse("meeting: no meeting program (a [meeting] table in the config file gives one)");
    std::string rest;
    std::getline(call.words, rest);
    call.reply = call.hooks->meeting(rest);
}

std::string help_text();

// Every command: its word, its arguments as `help` and the web page show them,
// whether the web admin may run it, what runs it and its line in `help` (none
// when another command's line covers it). `help` lists the lines in this order.
struct CommandEntry {
    const char* name;
    const char* args;
    bool web;
    void (*run)(Call&);
    const char* help;
};

// Every command may run from the web admin: its token holder is the operator,
// and the admin page's Quit button sends `quit`.
constexpr CommandEntry commands[] = {
    {"help", "", true, [](Call& c) { c.say(help_text()); }, nullptr},
    {"list", "", true, list_cars, "  list                       connected drivers"},
    {"tracks", "", true, list_common_tracks, "  tracks                     tracks every driver has"},
    {"track", "<SHORTNAME>", true, select_track, "  track <SHORTNAME>          select track (enters track menu)"},
    {"set", "<setting> <n>", true, set_setting,
     "  set laps|damage|pace|yellow|length|temp|wind|winddir|tracklen|trackver <n>"},
    {"practice", "", true, [](Call& c) { init_session(c, Practice); },
     "  practice|qualify|warmup|race   initialise a session"},
    {"qualify", "", true, [](Call& c) { init_session(c, Qualifying); }, nullptr},
    {"warmup", "", true, [](Call& c) { init_session(c, Warmup); }, nullptr},
    {"race", "", true, [](Call& c) { init_session(c, Race); }, nullptr},
    {"go", "", true, start_session, "  go                         start driving now (default: when all drivers entered)"},
    {"autogo", "on|off", true, [](Call& c) { set_switch(c, "autogo"); }, "  autogo on|off"},
    {"autogreen", "on|off", true, [](Call& c) { set_switch(c, "autogreen"); },
     "  autogreen on|off           green at the end of the pace lap (default on)"},
    {"autoflags", "on|off", true, [](Call& c) { set_switch(c, "autoflags"); },
     "  autoflags on|off           white/chequered/\"You Won!\" per car at the line (default on)"},
    {"finishmsg", "on|off", true, [](Call& c) { set_switch(c, "finishmsg"); },
     "  finishmsg on|off           \"You finished Nth\" to the other finishers (default on)"},
    {"green", "", true, [](Call& c) { show_flag(c, GreenFlag, "green"); }, "  green|yellow|white|chequered"},
    {"yellow", "", true, [](Call& c) { show_flag(c, YellowFlag, "yellow"); }, nullptr},
    {"white", "", true, [](Call& c) { show_flag(c, WhiteFlag, "white"); }, nullptr},
    {"chequered", "", true, [](Call& c) { show_flag(c, ChequeredFlag, "chequered"); }, nullptr},
    {"checkered", "", true, [](Call& c) { show_flag(c, ChequeredFlag, "chequered"); }, nullptr},
    {"cmd", "<code> <param>", true, send_command, "  cmd <code> <param>         send raw 1009 command to all"},
    {"raw", "<id> <hex...>", true, send_raw, "  raw <id> <hex...>          send raw message to all"},
    {"exit", "[0|1]", true, send_exit, "  exit <0|1>                 send 1022 exit (0 track menu, 1 multiplayer)"},
    {"kick", "<car>", true, kick, "  kick <car>"},
    {"verbose", "[n]", true, verbose, "  verbose <n>"},
    {"quit", "", true, [](Call& c) { c.race.stop_requested = true; }, "  quit"},
    {"standings", "", true, show_standings,
     "  standings                  the running session's order, gaps, last and best laps"},
    {"results", "[n]", true, show_results, "  results [n]                the last (or n-th) ended session's classification"},
    {"show", "", true, show_settings, "  show                       the race settings and switches"},
    {"meeting", "[pause|resume|next|stop|start]", true, meeting,
     "  meeting [pause|resume|next|stop|start]   the meeting program: where it stands, or take it over"},
};

// One answer line, as the console has always printed it in one piece.
std::string help_text() {
    std::string text = "commands:";
    for (const CommandEntry& command : commands)
        if (command.help != nullptr) text = text + "\n" + command.help;
    return text;
}

}  // namespace

// A command without a help line of its own takes the line that covers it (the
// one before it in the table).
std::vector<CommandInfo> command_list() {
    std::vector<CommandInfo> list;
    std::string covering;
    for (const CommandEntry& command : commands) {
        if (command.help != nullptr) covering = std::string(command.help).substr(2);
        list.push_back({command.name, command.args, covering, command.web});
    }
    return list;
}

CommandReply execute_command(RaceControl& race, Logger& log, const std::string& line) {
    return execute_command(race, log, line, CommandHooks{});
}

CommandReply execute_command(RaceControl& race, Logger& log, const std::string& line, const CommandHooks& hooks) {
    Call call(race, log, line);
    call.hooks = &hooks;
    const std::string name = call.word();
    if (name.empty()) return {};
    const auto command = std::find_if(std::begin(commands), std::end(commands),
                                      [&](const CommandEntry& c) { return name == c.name; });
    if (command == std::end(commands))
        call.refuse("unknown command (help)");
    else
        command->run(call);
    return std::move(call.reply);
}
