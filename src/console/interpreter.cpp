#include "console/interpreter.h"

#include <cstdint>
#include <cstdlib>
#include <map>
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
    "  quit";

// Console broadcasts reach every car that has sent its track list.
constexpr int console_min_phase = TrackMenu;

// Reads from the line the way formatted stream extraction does: a failed read
// leaves the stream failed, so every later read of the line fails too and
// leaves its variable untouched.
struct LineReader {
    std::istringstream in;

    explicit LineReader(const std::string& line) : in(line) {}

    std::string word() {
        std::string w;
        in >> w;
        return w;
    }
    std::int32_t int32() {
        std::int32_t v = 0;
        in >> v;
        return v;
    }
    std::uint32_t uint32() {
        std::uint32_t v = 0;
        in >> v;
        return v;
    }
};


// Only the exact word "off" turns a switch off; anything else, no word
// included, turns it on.
bool switch_word(const std::string& word) { return word != "off"; }

void list_cars(const RaceControl& host) {
    for (const auto& car : host.cars) {
        host.log.print(0, "  car %2d  %-20s %-10s phase %d lag %3d ticks  %s  laps %d dlong %u", car->car_number,
                  printable_text(car->driver_name).c_str(), printable_text(car->driver_nick).c_str(), car->phase, car->lag,
                  car->peer.c_str(), car->laps, car->dlong);
    }
}

// A short name is common when every car that has sent its track list lists it.
// Each car counts once per name, however often its list repeats it; the long
// name shown is that of the last listing.
void list_common_tracks(const RaceControl& host) {
    struct Seen {
        int cars = 0;
        std::string long_name;
    };
    std::map<std::string, Seen> seen;  // byte-wise ascending order
    int n = 0;
    for (const auto& car : host.cars) {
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
            host.log.print(0, "  %-10s %s", printable_text(short_name).c_str(), printable_text(entry.long_name).c_str());
}

void set_setting(RaceControl& host, LineReader& args) {
    const std::string name = args.word();
    const std::int32_t value = args.int32();
    RaceSettings& s = host.settings;
    std::int32_t* field = name == "laps"       ? &s.laps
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
    if (field == nullptr) {
        host.log.print(0, "unknown setting");
        return;
    }
    *field = value;
}

void send_command(RaceControl& host, LineReader& args) {
    const std::int32_t code = args.int32();
    const std::int32_t param = args.int32();
    host.broadcast_message(Command, command_payload(code, param), console_min_phase);
}

// Each word is cut into pairs of characters; a pair is read as a base-16
// number the way strtoul reads it and its low 8 bits are the byte. A last
// single character is ignored.
void send_raw(RaceControl& host, LineReader& args) {
    const std::uint32_t id = args.uint32();
    Bytes payload;
    for (std::string w = args.word(); !w.empty(); w = args.word()) {
        for (std::size_t at = 0; at + 1 < w.size(); at += 2) {
            const std::string pair = w.substr(at, 2);
            payload.push_back(static_cast<std::uint8_t>(std::strtoul(pair.c_str(), nullptr, 16)));
        }
    }
    if (payload.size() > max_message_payload) {
        host.log.print(0, "raw: payload of %zu bytes is too long (at most %u)", payload.size(), max_message_payload);
        return;
    }
    host.broadcast_message(id, payload, console_min_phase);
}

void send_exit(RaceControl& host, LineReader& args) {
    const std::int32_t n = args.int32();
    host.broadcast_message(Exit, Bytes{static_cast<std::uint8_t>(n)}, console_min_phase);
    // The cars leave the session for a menu: its results are final.
    if (host.session != NoSession) host.publish(event::SessionClosed{host.session});
    if (n != 0) return;
    // Back to the track menu: a new track and a new session are needed.
    for (auto& car : host.cars)
        if (car->phase > TrackMenu) car->phase = TrackMenu;
    host.track_selected = false;
    host.session_started = false;
    host.session = NoSession;
}

void kick(RaceControl& host, LineReader& args) {
    const std::int32_t number = args.int32();
    for (auto& car : host.cars)
        if (car->car_number == number) drop(*car, DropReason::Kicked);
}

}  // namespace

void execute_command(RaceControl& host, const std::string& line) {
    LineReader args(line);
    const std::string command = args.word();
    if (command.empty()) return;

    if (command == "help") {
        host.log.print(0, "%s", help_text);
    } else if (command == "list") {
        list_cars(host);
    } else if (command == "tracks") {
        list_common_tracks(host);
    } else if (command == "track") {
        const std::string name = args.word();
        if (!name.empty()) host.select_track(name);
    } else if (command == "set") {
        set_setting(host, args);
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
        host.log.print(0, "autogreen %s", host.autogreen ? "on" : "off");
    } else if (command == "autoflags") {
        host.autoflags = switch_word(args.word());
        host.log.print(0, "autoflags %s", host.autoflags ? "on" : "off");
    } else if (command == "finishmsg") {
        host.finishmsg = switch_word(args.word());
        host.log.print(0, "finishmsg %s", host.finishmsg ? "on" : "off");
    } else if (command == "green") {
        host.show_flag(GreenFlag);
    } else if (command == "yellow") {
        host.show_flag(YellowFlag);
    } else if (command == "white") {
        host.show_flag(WhiteFlag);
    } else if (command == "chequered" || command == "checkered") {
        host.show_flag(ChequeredFlag);
    } else if (command == "cmd") {
        send_command(host, args);
    } else if (command == "raw") {
        send_raw(host, args);
    } else if (command == "exit") {
        send_exit(host, args);
    } else if (command == "kick") {
        kick(host, args);
    } else if (command == "verbose") {
        // Straight into the level: no number leaves it, a non-number word stores 0.
        args.in >> host.log.verbosity;
    } else if (command == "quit") {
        host.stop_requested = true;
    } else {
        host.log.print(0, "unknown command (help)");
    }
}
