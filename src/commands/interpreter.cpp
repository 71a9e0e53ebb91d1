#include "commands/interpreter.h"

#include <algorithm>
#include <array>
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

#include "link/arq.h"
#include "platform/log.h"
#include "platform/net.h"
#include "protocol/bytes.h"
#include "protocol/messages.h"
#include "race/race.h"
#include "race/setting_table.h"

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

const char* on_off(bool on) { return on ? "on" : "off"; }

// "1 car", "3 cars".
std::string count_of(std::size_t n, const char* thing) { return std::to_string(n) + " " + thing + (n == 1 ? "" : "s"); }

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
                           car->phase, car->lag, car->link.peer.c_str(), call.race.timing.laps(car->car_number),
                           car->state.dlong));
    }
}

// Each car's link: its figures in one line and, when something is wrong,
// the verdict and a telnet mode's advice on lines of their own.
void show_link(Call& call) {
    const std::string word = call.word();
    std::optional<std::int32_t> only;
    if (!word.empty()) {
        only = int32_arg(call, "link", word);
        if (!only) return;
    }
    bool any = false;
    for (const auto& car : call.race.cars) {
        if (car->link.dead || (only && car->car_number != *only)) continue;
        any = true;
        const LinkFigures figures = call.race.link_figures(*car);
        const LinkVerdict verdict = link_verdict(figures);
        call.say(formatted("  car %2d  %-4s  %s", car->car_number, link_health_name(verdict.health),
                           link_summary_line(figures).c_str()));
        if (!verdict.text.empty()) call.say("          " + verdict.text);
        if (figures.mismatch != TelnetMismatch::None)
            call.say("          " + telnet_mismatch_advice(figures.mismatch, car->car_number));
    }
    if (only && !any) return call.refuse(formatted("no car %d", *only));
    if (!any) call.say("no cars connected");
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
            call.say(
                formatted("  %-10s %s", printable_text(short_name).c_str(), printable_text(entry.long_name).c_str()));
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

// "laps|damage|...|trackver": the settings' names as `help` joins them.
std::string setting_names() {
    std::string names;
    for (const SettingInfo& s : setting_table()) {
        if (!names.empty()) names += '|';
        names += s.name;
    }
    return names;
}

// " - did you mean laps?" when a name is near the word, else nothing.
std::string did_you_mean(const std::string& word, const std::vector<std::string>& names) {
    const std::string near = nearest_name(word, names);
    if (near.empty()) return {};
    std::string hint = " - did you mean ";
    hint += near;
    hint += '?';
    return hint;
}

// A value outside the setting's range is refused, not saturated: the race
// would send the cars some other number, or end a race of 0 laps at once.
void set_setting(Call& call) {
    const std::string name = call.word();
    const std::string value_word = call.word();
    const SettingInfo* setting = find_setting(name);
    if (setting == nullptr) {
        std::vector<std::string> names;
        std::string hint;
        for (const SettingInfo& s : setting_table()) {
            names.emplace_back(s.name);
            // The config file's key for it (track-length) names it too.
            if (name == s.config_key) hint = did_you_mean(s.name, {s.name});
        }
        std::string reason = "unknown setting";
        reason += hint.empty() ? did_you_mean(name, names) : hint;
        reason += " (settings: ";
        reason += setting_names();
        reason += "; help set shows their ranges)";
        return call.refuse(std::move(reason));
    }
    const auto value = whole_number_arg(call, "set " + name, value_word);
    if (!value) return;
    if (!setting->accepts(*value))
        return call.refuse("set " + name + ": " + value_word + " is out of range (" + setting->range_text() + ")");
    setting->store(call.race.settings, *value);
    call.say(name + " = " + std::to_string(setting->value(call.race.settings)));
}

// Each setting's value, then the values it takes.
void show_settings(Call& call) {
    const RaceControl& race = call.race;
    for (const SettingInfo& s : setting_table()) {
        const std::int64_t v = s.value(race.settings);
        const bool learned = s.field == &RaceSettings::tracklen && v == 0;
        std::string line = formatted("  %-10s %lld%s", s.name, static_cast<long long>(v), learned ? " (learned)" : "");
        line.resize(std::max<std::size_t>(line.size() + 2, 26), ' ');
        line += s.range_text();
        call.say(std::move(line));
    }
    call.say(formatted("  %-10s %u", "learned", race.learned_track_length));
    for (const SwitchInfo& s : switch_table()) call.say(formatted("  %-10s %s", s.name, on_off(race.*s.field)));
    call.say(formatted("  %-10s %d", "verbose", call.log.verbosity));
}

// `help set`: each setting's range, default and meaning, from the table.
void help_settings(Call& call) {
    call.say("settings (set <name> <n>):");
    for (const SettingInfo& s : setting_table())
        call.say(formatted("  %-10s %s, default %lld: %s", s.name, s.range_text().c_str(),
                           static_cast<long long>(s.default_value), s.help));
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
            if (!std::isxdigit(static_cast<unsigned char>(w[at])) ||
                !std::isxdigit(static_cast<unsigned char>(w[at + 1])))
                return call.refuse("raw: '" + printable_text(w) + "' is not hex bytes");
            payload.push_back(static_cast<std::uint8_t>(std::strtoul(w.substr(at, 2).c_str(), nullptr, 16)));
        }
    }
    if (payload.size() > max_message_payload)
        return call.refuse(
            formatted("raw: payload of %zu bytes is too long (at most %u)", payload.size(), max_message_payload));
    call.race.broadcast_message(static_cast<std::uint32_t>(*id), payload, console_min_phase);
    call.say("raw " + std::to_string(*id) + " (" + count_of(payload.size(), "byte") + ") " + sent_to_cars(call.race));
}

void send_exit(Call& call) {
    RaceControl& race = call.race;
    // `exit` alone means exit 0. The game knows 0 and 1 only: anything else
    // would reach every car as some byte that means neither.
    const std::string word = call.word();
    const auto number = word.empty() ? std::optional<std::int64_t>(0) : whole_number_arg(call, "exit", word);
    if (!number) return;
    if (*number != 0 && *number != 1)
        return call.refuse("exit: " + word + " is neither 0 (track menu) nor 1 (multiplayer menu)");
    const std::int32_t n = static_cast<std::int32_t>(*number);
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

// The first word, or a name in double quotes that may hold spaces.
std::string name_or_address(Call& call) {
    call.words >> std::ws;
    if (call.words.peek() != '"') return call.word();
    call.words.get();
    std::string quoted;
    std::getline(call.words, quoted, '"');
    return quoted;
}

std::string rest_of_line(Call& call) {
    std::string rest;
    std::getline(call.words >> std::ws, rest);
    return rest;
}

// After each change the list's owner writes it where it is kept; a failure
// leaves the change in force for this run and says so.
void save_bans(Call& call) {
    BanList& bans = call.race.bans;
    if (!bans.save) return call.say("(not kept after this run: no ban file)");
    if (const auto error = bans.save(bans)) return call.say("warning: the ban list was not saved: " + *error);
    call.say("saved to " + bans.where);
}

// `ban NAME|ADDRESS [reason]`: also drops the connected cars it matches.
void ban(Call& call) {
    const std::string key = name_or_address(call);
    const std::string reason = rest_of_line(call);
    if (const auto refusal = call.race.bans.add(key, reason)) return call.refuse("ban: " + *refusal);
    const BanEntry& entry = *call.race.bans.match(net::parse_ipv4(key) ? std::string() : key, key);
    call.say(formatted("banned %s '%s'", entry.address ? "address" : "driver", printable_text(entry.key).c_str()));
    for (auto& car : call.race.cars) {
        if (car->link.dead || call.race.bans.match(car->driver_name, car->link.peer) != &entry) continue;
        call.race.publish(
            event::CarBanned{car->car_number, car->driver_name, car->link.peer, entry.address, entry.reason});
        drop(car->link, DropReason::Banned);
        call.say(formatted("car %d dropped", car->car_number));
    }
    save_bans(call);
}

void unban(Call& call) {
    const std::string key = name_or_address(call);
    if (key.empty()) return call.refuse("unban: a name or an address is missing (bans lists them)");
    if (!call.race.bans.remove(key)) return call.refuse("unban: '" + printable_text(key) + "' is not banned");
    call.say("unbanned '" + printable_text(key) + "'");
    save_bans(call);
}

void list_bans(Call& call) {
    const auto& entries = call.race.bans.entries();
    if (entries.empty()) return call.say("no bans");
    for (const BanEntry& e : entries)
        call.say(formatted("  %-7s %-20s %s", e.address ? "address" : "name", printable_text(e.key).c_str(),
                           printable_text(e.reason).c_str()));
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
// `on`, `off` or no word (on); any other word is refused with the switch's
// state, so that `autogo of` or `autogo OFF` cannot turn it on unnoticed.
void set_switch(Call& call, const char* name) {
    const SwitchInfo& s = *find_switch(name);
    const std::string word = call.word();
    if (!word.empty() && word != "on" && word != "off")
        return call.refuse(formatted("%s: '%s' is neither on nor off (%s is %s)", name, printable_text(word).c_str(),
                                     name, on_off(call.race.*s.field)));
    call.race.*s.field = word != "off";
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

// The session a steward's command is about: session n of this run once it
// has ended, as it ran and with the penalties it carries; from memory while it
// is kept, else from its results file. None, the command refused, otherwise.
std::optional<StoredSession> stewarded_session(Call& call, const std::string& command, std::int32_t n) {
    const RaceControl& race = call.race;
    const ResultsBook& book = race.results;
    if (const SessionResult* kept = book.ended_session(n); kept != nullptr && (n == 0 || kept->number == n))
        return StoredSession{*book.as_run(kept->number), kept->penalties};
    if (n == 0 || book.ended_count() == 0) {
        call.refuse(command + ": no session has ended yet");
        return std::nullopt;
    }
    if (n > race.sessions_begun) {
        call.refuse(formatted("%s: no session %d (this run has had %d)", command.c_str(), n, race.sessions_begun));
        return std::nullopt;
    }
    if (race.timing.number() == n && !race.timing.closed()) {
        call.refuse(formatted("%s: session %d has not ended yet", command.c_str(), n));
        return std::nullopt;
    }
    if (call.hooks == nullptr || !call.hooks->stored_session) {
        call.refuse(
            formatted("%s: session %d is no longer kept in memory (the newest %zu are) and there is no "
                      "results folder (--results) to take it from",
                      command.c_str(), n, results_kept_in_memory));
        return std::nullopt;
    }
    std::string error;
    auto stored = call.hooks->stored_session(n, error);
    if (!stored) call.refuse(formatted("%s: session %d: %s", command.c_str(), n, error.c_str()));
    return stored;
}

// A session number: the word (1 or more), or none for the last ended (0).
std::optional<std::int32_t> session_number_arg(Call& call, const std::string& command, const std::string& word,
                                               bool optional) {
    if (word.empty() && optional) return 0;
    const auto v = whole_number_arg(call, command, word);
    if (!v) return std::nullopt;
    if (*v < 1) {
        call.refuse(command + ": sessions are numbered from 1 (results lists the last)");
        return std::nullopt;
    }
    return static_cast<std::int32_t>(std::min<std::int64_t>(*v, INT32_MAX));
}

// "+5s": a time penalty's seconds (saturated); none when the word is not of that form.
std::optional<std::int64_t> penalty_seconds(const std::string& word) {
    if (word.size() < 3 || word.front() != '+' || word.back() != 's') return std::nullopt;
    const std::string digits = word.substr(1, word.size() - 2);
    if (!std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; })) return std::nullopt;
    return digits.size() > 9 ? INT32_MAX : std::stoll(digits);
}

// A reason is one line of text within its bound; the refusal when it is not.
std::string reason_refusal(const std::string& reason) {
    if (reason.size() > max_penalty_reason)
        return formatted("penalty: the reason is %zu bytes, at most %zu", reason.size(), max_penalty_reason);
    if (std::any_of(reason.begin(), reason.end(),
                    [](char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7f; }))
        return "penalty: the reason must be one line of text";
    return {};
}

std::int32_t place_of(const SessionResult& s, std::int32_t car) {
    for (const ResultRow& r : s.rows)
        if (r.car == car) return r.position;
    return 0;
}

// `penalty <session> <car> +5s|dsq|clear [reason]`: the stewards' decision on
// an ended session; its classification is worked out again from the session
// as it ran with every penalty it carries, and published with the decision.
void penalty(Call& call) {
    const std::string usage = " (penalty <session> <car> +<seconds>s|dsq|clear [reason])";
    const auto n = session_number_arg(call, "penalty", call.word(), false);
    if (!n) return;
    const auto car = int32_arg(call, "penalty", call.word());
    if (!car) return;
    const std::string what = call.word();
    if (what.empty()) return call.refuse("penalty: +<seconds>s, dsq or clear is missing" + usage);
    Penalty given;
    given.car = *car;
    const auto seconds = penalty_seconds(what);
    if (what == "dsq") {
        given.kind = PenaltyKind::Disqualified;
    } else if (seconds) {
        given.seconds = static_cast<std::int32_t>(std::min<std::int64_t>(*seconds, INT32_MAX));
    } else if (what != "clear") {
        std::string reason = "penalty: '" + printable_text(what) + "' is neither +<seconds>s, dsq nor clear";
        if (what[0] == '-')
            reason += " - a penalty only adds time";
        else if (what[0] == '+' && what.size() > 1 && what.find_first_not_of("0123456789", 1) == std::string::npos)
            reason += " - did you mean " + what + "s?";
        else if (what[0] == '+')
            reason += " - whole seconds, as in +5s";
        else
            reason += did_you_mean(what, {"dsq", "clear"});
        return call.refuse(std::move(reason));
    }
    given.reason = rest_of_line(call);
    while (!given.reason.empty() && given.reason.back() == ' ') given.reason.pop_back();
    if (std::string refusal = reason_refusal(given.reason); !refusal.empty()) return call.refuse(std::move(refusal));
    if (seconds && (given.seconds < 1 || given.seconds > max_penalty_seconds))
        return call.refuse(formatted("penalty: '%s' is out of range (+1s to +%ds)", printable_text(what).c_str(),
                                     max_penalty_seconds));
    auto stored = stewarded_session(call, "penalty", *n);
    if (!stored) return;
    const SessionResult& as_run = stored->as_run;
    const auto row =
        std::find_if(as_run.rows.begin(), as_run.rows.end(), [&](const ResultRow& r) { return r.car == *car; });
    if (row == as_run.rows.end()) {
        std::string cars;
        for (const ResultRow& r : as_run.rows) (cars += cars.empty() ? "" : ", ") += std::to_string(r.car);
        return call.refuse(formatted("penalty: car %d did not take part in session %d (its cars: %s)", *car, *n,
                                     cars.empty() ? "none" : cars.c_str()));
    }
    given.name = row->name;
    const std::int32_t before = place_of(apply_penalties(as_run, stored->penalties), *car);
    std::vector<Penalty> penalties = stored->penalties;
    std::vector<Penalty> cleared;
    if (what == "clear") {
        const auto kept =
            std::stable_partition(penalties.begin(), penalties.end(), [&](const Penalty& p) { return p.car != *car; });
        cleared.assign(kept, penalties.end());
        if (cleared.empty()) return call.refuse(formatted("penalty: car %d has no penalty in session %d", *car, *n));
        penalties.erase(kept, penalties.end());
    } else {
        if (std::string refusal = penalty_refusal(as_run, penalties, given); !refusal.empty())
            return call.refuse("penalty: " + refusal);
        penalties.push_back(given);
    }
    auto result = std::make_shared<const SessionResult>(apply_penalties(as_run, penalties));
    const std::int32_t after = place_of(*result, *car);
    if (what == "clear")
        call.race.publish(event::PenaltyCleared{*n, *car, given.name, cleared, before, after, result});
    else
        call.race.publish(event::PenaltyApplied{*n, given, before, after, result});
    // The log has the decision's line; the answer is the classification it left.
    for (std::string& line : results_table(*result)) call.say(std::move(line));
}

// `penalties [session]`: the penalties a session carries, one line each.
void list_penalties(Call& call) {
    const auto n = session_number_arg(call, "penalties", call.word(), true);
    if (!n) return;
    const auto stored = stewarded_session(call, "penalties", *n);
    if (!stored) return;
    if (stored->penalties.empty()) return call.say(formatted("no penalties in session %d", stored->as_run.number));
    const SessionResult now = apply_penalties(stored->as_run, stored->penalties);
    call.say(formatted("penalties in session %d (%s):", now.number, session_name(now.session)));
    for (const Penalty& p : now.penalties) {
        std::string place = "DSQ";
        if (p.kind != PenaltyKind::Disqualified) (place = 'P') += std::to_string(place_of(now, p.car));
        call.say(formatted("  car %d (%s) %s - now %s", p.car, printable_text(p.name).c_str(), penalty_text(p).c_str(),
                           place.c_str()));
    }
}

void show_help(Call& call);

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
    {"help", "[set]", true, show_help, nullptr},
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
    {"go", "", true, start_session,
     "  go                         start driving now (default: when all drivers entered)"},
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
    {"results", "[n]", true, show_results,
     "  results [n]                the last (or n-th) ended session's classification"},
    {"show", "", true, show_settings, "  show                       the race settings and switches"},
    {"meeting", "[pause|resume|next|stop|start|show|set <key> <value>]", true, meeting,
     "  meeting [pause|resume|next|stop|start]   the meeting program: where it stands, or take it over\n"
     "  meeting show|set <key> <value>   the program's settings, as the config file's [meeting] keys"},
    {"ban", "<name|address> [reason]", true, ban,
     "  ban <name|address> [reason]   turn a driver (\"two words\" quoted) or an IPv4 address away"},
    {"unban", "<name|address>", true, unban, "  unban <name|address>"},
    {"bans", "", true, list_bans, "  bans                       the ban list"},
    {"penalty", "<session> <car> +<seconds>s|dsq|clear [reason]", true, penalty,
     "  penalty <session> <car> +5s|dsq|clear [reason]   after a session: add time to a race car's total, "
     "disqualify, or clear"},
    {"penalties", "[session]", true, list_penalties,
     "  penalties [session]        the penalties given in the last (or that) ended session"},
    {"link", "[car]", true, show_link,
     "  link [car]                 each car's link figures, and what is wrong with it"},
};

// One answer line, as the console has always printed it in one piece.
std::string help_text() {
    std::string text = "commands:";
    for (const CommandEntry& command : commands)
        if (command.help != nullptr) {
            text += '\n';
            text += command.help;
        }
    // After the list as it always was.
    text += "\n  help set                   each setting's range, default and meaning";
    return text;
}

void show_help(Call& call) {
    if (call.word() == "set") return help_settings(call);
    call.say(help_text());
}

}  // namespace

// A command without a help line of its own takes the line that covers it (the
// one before it in the table).
std::vector<CommandInfo> command_list() {
    std::vector<CommandInfo> list;
    std::string covering;
    for (const CommandEntry& command : commands) {
        if (command.help != nullptr) {
            covering = std::string(command.help).substr(2);
            // A row of two help lines (meeting): the second loses its indent too.
            for (std::size_t at = covering.find("\n  "); at != std::string::npos; at = covering.find("\n  ", at + 1))
                covering.erase(at + 1, 2);
        }
        list.push_back({command.name, command.args, covering, command.web});
    }
    return list;
}

namespace {

// ASCII, as std::tolower is in the C locale the program runs in, without a
// library call for every letter of the hints' edit tables.
char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// Whether `name` is longer than `word` and begins with it, the letters' case aside.
bool begins_with(const std::string& name, const std::string& word) {
    return name.size() > word.size() &&
           std::equal(word.begin(), word.end(), name.begin(), [](char a, char b) { return lower(a) == lower(b); });
}

// Edits (insertions, deletions, substitutions) between two short words, the
// letters' case aside. Above `limit` the figure is only limit + 1: the table
// stops as soon as a row has nothing within it, since no later row can. The
// row is on the stack: an unknown word is held against every command's name.
std::size_t edit_distance(const std::string& a, const std::string& b, std::size_t limit) {
    // nearest_name's words and the names within reach of them are shorter.
    constexpr std::size_t longest = 63;
    if (a.size() > longest || b.size() > longest) return limit + 1;
    std::array<std::size_t, longest + 1> row;
    for (std::size_t j = 0; j <= b.size(); ++j) row[j] = j;
    for (std::size_t i = 1; i <= a.size(); ++i) {
        std::size_t diagonal = row[0];
        row[0] = i;
        std::size_t row_least = row[0];
        const char letter = lower(a[i - 1]);
        for (std::size_t j = 1; j <= b.size(); ++j) {
            const std::size_t above = row[j];
            const std::size_t substitute = diagonal + (letter == lower(b[j - 1]) ? 0 : 1);
            row[j] = std::min(std::min(above, row[j - 1]) + 1, substitute);
            row_least = std::min(row_least, row[j]);
            diagonal = above;
        }
        if (row_least > limit) return limit + 1;
    }
    return std::min(row[b.size()], limit + 1);
}

// Every command's name, for the hint after an unknown word: listed once.
const std::vector<std::string>& command_names() {
    static const std::vector<std::string> names = [] {
        std::vector<std::string> all;
        for (const CommandEntry& c : commands) all.emplace_back(c.name);
        return all;
    }();
    return names;
}

}  // namespace

std::string nearest_name(const std::string& word, const std::vector<std::string>& names) {
    // Nobody mistypes a word this long; nor is it worth the work.
    constexpr std::size_t longest = 32;
    if (word.empty() || word.size() > longest) return {};
    // A beginning of three letters or more that only one name has is as good as a slip.
    const std::string* only_start = nullptr;
    std::size_t starts = 0;
    for (const std::string& name : names)
        if (word.size() >= 3 && begins_with(name, word)) {
            only_start = &name;
            ++starts;
        }
    if (starts == 1) return *only_start;
    if (starts > 1) return {};  // the beginning of several: which one is anybody's guess
    std::string best;
    std::size_t best_distance = 0;
    for (const std::string& name : names) {
        // Two slips in a long word, one in a short one: more is another word.
        const std::size_t allowed = std::max(word.size(), name.size()) > 4 ? 2 : 1;
        // No fewer edits than the lengths differ: most names are out of reach
        // of an odd word without the whole table.
        const std::size_t length_gap =
            word.size() > name.size() ? word.size() - name.size() : name.size() - word.size();
        if (length_gap > allowed) continue;
        const std::size_t d = edit_distance(word, name, allowed);
        if (d > allowed || (!best.empty() && d >= best_distance)) continue;
        best = name;
        best_distance = d;
    }
    return best;
}

CommandReply execute_command(RaceControl& race, Logger& log, const std::string& line) {
    return execute_command(race, log, line, CommandHooks{});
}

CommandReply execute_command(RaceControl& race, Logger& log, const std::string& line, const CommandHooks& hooks) {
    Call call(race, log, line);
    call.hooks = &hooks;
    const std::string name = call.word();
    if (name.empty()) return {};
    const auto command =
        std::find_if(std::begin(commands), std::end(commands), [&](const CommandEntry& c) { return name == c.name; });
    if (command == std::end(commands)) {
        call.refuse("unknown command (help)" + did_you_mean(name, command_names()));
    } else
        command->run(call);
    return std::move(call.reply);
}
