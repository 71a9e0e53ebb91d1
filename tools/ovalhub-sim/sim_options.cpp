/*
 * Turns the argument list into a SimCommandLine that holds either filled options or a request to
 * exit with a status and, for a bad line, an error text. parse_sim_command_line walks the
 * arguments once, hands values to helpers that return nullopt when the text does not fit, and ends
 * at the first failure through refuse. The speed limit depends on two options, so it is tested
 * after the walk. tracks_for_car works on a finished track list and rotates it by car index.
 */
#include "sim_options.h"

#include <cerrno>
#include <cstdlib>
#include <limits>

namespace {

// Whole-string decimal number within [low, high]; nothing otherwise.
std::optional<long long> parse_number(const std::string& text, long long low, long long high) {
    if (text.empty()) return std::nullopt;
    // strtoll reports overflow through errno but does not clear it on success, so an old error
    // must be reset first. The test of end refuses trailing text such as 12x.
    errno = 0;
    char* end = nullptr;
    long long value = std::strtoll(text.c_str(), &end, 10);
    if (errno != 0 || end != text.c_str() + text.size() || value < low || value > high) return std::nullopt;
    return value;
}

// Base 0 lets a seed be written as 0x10 for 16 and makes a leading zero octal, so 010 is 8. A
// leading '-' is refused up front because strtoull would accept -1 and return the largest value.
std::optional<std::uint64_t> parse_unsigned(const std::string& text) {
    if (text.empty() || text[0] == '-') return std::nullopt;
    errno = 0;
    char* end = nullptr;
    unsigned long long value = std::strtoull(text.c_str(), &end, 0);
    if (errno != 0 || end != text.c_str() + text.size()) return std::nullopt;
    return value;
}

// Empty pieces are kept: "a,,b" gives three parts and an empty text gives one empty part, so the
// result is never empty. This is how parse_track_list_option comes to refuse a doubled or trailing
// comma.
std::vector<std::string> split(const std::string& text, char separator) {
    std::vector<std::string> parts;
    std::string::size_type start = 0;
    for (;;) {
        auto at = text.find(separator, start);
        parts.push_back(text.substr(start, at == std::string::npos ? std::string::npos : at - start));
        if (at == std::string::npos) return parts;
        start = at + 1;
    }
}

// Status 2 is the usage text's bad command line. The result starts from a fresh SimCommandLine, so
// options parsed before the error are dropped.
SimCommandLine refuse(std::string why) {
    SimCommandLine cl;
    cl.exit_now = true;
    cl.status = 2;
    cl.error = std::move(why);
    return cl;
}

}  // namespace

// Written by hand, so an option or default that changes in the code has to be changed here too.
const char* sim_usage() {
    return "ovalhub-sim - plays the game's client side (SLAVE) for simulated cars\n"
           "usage: ovalhub-sim [options]\n"
           "  --host H               host to dial (default 127.0.0.1)\n"
           "  --port P               its TCP port (default 2323)\n"
           "  --telnet               telnet byte stuffing, as the host's --telnet\n"
           "  --telnet=dosbox        speak as DOSBox's modem in telnet mode does, for the\n"
           "                         host's --telnet=dosbox: 255 sent undoubled, 255 255\n"
           "                         read as one 255 only after the host's WILL BINARY\n"
           "  --pace BYTES_PER_MS    write like DOSBox's modem: one write of at most this\n"
           "                         many bytes per millisecond (6 at 57600 baud, 12 at\n"
           "                         115200); default off (whole packets at once)\n"
           "  --cars N               simulated cars, one connection each (default 1)\n"
           "  --name PREFIX          driver names PREFIX1, PREFIX2, ... (default Sim)\n"
           "  --tracks S:L,S:L,...   installed tracks, short:long names; car k lists them\n"
           "                         starting at the k-th, so each car has a track at a\n"
           "                         different index (default OVAL,SPEEDWY,SHORT)\n"
           "  --track-length L       length of the oval in dlong units (default 60000);\n"
           "                         give the host the same with its --track-length\n"
           "  --speed U              dlong units per tick, 30 ticks a second (default 200);\n"
           "                         each car drives up to 3% faster or slower, by seed\n"
           "  --laps N               a race of N laps is expected: succeed only when every\n"
           "                         car has seen the chequered flag, then exit\n"
           "  --seconds S            give up after S seconds (default: no limit)\n"
           "  --seed X               seed for speeds and injected faults (default 1)\n"
           "  --drop PCT             drop this percentage of the packets sent\n"
           "  --corrupt PCT          flip one byte after the checksum in this percentage\n"
           "  --absurd-dlong         the first car sends one position report per session,\n"
           "                         after the green, with dlong 0xFFFFFFF0\n"
           "  --verbose              also print every message sent and received, and laps\n"
           "  -h, --help             this text\n"
           "Without --laps the run succeeds when every car got through the handshake and\n"
           "received a track selection; it then runs until --seconds, Ctrl-C or the host\n"
           "closes the connections. Exit status: 0 success, 1 failure, 2 bad command line.\n";
}

std::optional<std::vector<Track>> parse_track_list_option(const std::string& text) {
    std::vector<Track> tracks;
    for (const auto& item : split(text, ',')) {
        auto colon = item.find(':');
        Track t;
        // The first colon divides the names, so A:B:C gives short A and long B:C. Without a colon,
        // find returns npos and substr takes the whole item, which then serves as both names.
        t.short_name = item.substr(0, colon);
        t.long_name = colon == std::string::npos ? t.short_name : item.substr(colon + 1);
        if (t.short_name.empty()) return std::nullopt;
        tracks.push_back(std::move(t));
    }
    if (tracks.empty() || tracks.size() > 255) return std::nullopt;
    return tracks;
}

// Rotates the list left by the index: with A, B, C car 1 gets B, C, A, and car 3 is back at A, B,
// C. The early return for an empty list avoids a modulo by zero.
std::vector<Track> tracks_for_car(const std::vector<Track>& tracks, int index) {
    std::vector<Track> out;
    if (tracks.empty()) return out;
    const std::size_t n = tracks.size();
    for (std::size_t i = 0; i < n; ++i) out.push_back(tracks[(i + static_cast<std::size_t>(index)) % n]);
    return out;
}

SimCommandLine parse_sim_command_line(const std::vector<std::string>& args) {
    SimCommandLine cl;
    SimOptions& o = cl.options;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        // Help ends the parsing at once: later arguments are not looked at, while a bad one before
        // it has already been refused.
        if (a == "-h" || a == "--help") {
            cl.exit_now = true;
            cl.status = 0;
            return cl;
        }
        if (a == "--telnet" || a == "--telnet=dosbox") {
            // Both flags are set each time, so exactly one is on and the last form given wins.
            o.telnet = a == "--telnet";
            o.telnet_dosbox = !o.telnet;
            continue;
        }
        if (a == "--verbose") {
            o.verbose = true;
            continue;
        }
        if (a == "--absurd-dlong") {
            o.absurd_dlong = true;
            continue;
        }
        // A valued option needs an entry here and a branch below. Without the entry it is refused
        // as unknown; without the branch its value would be consumed and ignored.
        static const char* const valued[] = {"--host",   "--port",         "--pace",   "--cars", "--name",
                                             "--tracks", "--track-length", "--speed",  "--laps", "--seconds",
                                             "--seed",   "--drop",         "--corrupt"};
        bool known = false;
        for (const char* name : valued) known = known || a == name;
        if (!known) return refuse("unknown option " + a);
        if (i + 1 >= args.size()) return refuse(a + " needs a value");
        // The next argument is taken as it stands, even when it looks like an option: --name
        // --verbose sets the prefix to --verbose.
        const std::string& v = args[++i];
        auto bad = [&] { return refuse("bad value for " + a + ": '" + v + "'"); };
        if (a == "--host") {
            if (v.empty()) return bad();
            o.host = v;
        } else if (a == "--port") {
            auto n = parse_number(v, 1, 65535);
            if (!n) return bad();
            o.port = static_cast<int>(*n);
        } else if (a == "--pace") {
            auto n = parse_number(v, 0, 1000000);
            if (!n) return bad();
            o.pace_bytes_per_ms = static_cast<int>(*n);
        } else if (a == "--cars") {
            auto n = parse_number(v, 1, 39);  // car numbers end at 39
            if (!n) return bad();
            o.cars = static_cast<int>(*n);
        } else if (a == "--name") {
            if (v.empty()) return bad();
            o.name_prefix = v;
        } else if (a == "--tracks") {
            auto t = parse_track_list_option(v);
            if (!t) return bad();
            o.tracks = std::move(*t);
        } else if (a == "--track-length") {
            auto n = parse_number(v, 100, 0x1FFFFFFF);  // the host relays 29 bits of dlong
            if (!n) return bad();
            o.track_length = static_cast<std::uint32_t>(*n);
        } else if (a == "--speed") {
            auto n = parse_number(v, 1, 0x1FFFFFFF);
            if (!n) return bad();
            o.speed = static_cast<std::uint32_t>(*n);
        } else if (a == "--laps") {
            // An explicit 0 still fills the optional, so run_sim then expects a race, unlike when
            // the option is left out.
            auto n = parse_number(v, 0, 1000);
            if (!n) return bad();
            o.laps = static_cast<int>(*n);
        } else if (a == "--seconds") {
            // 0 means no limit, as run_sim applies the limit only above 0.
            auto n = parse_number(v, 0, 1000000);
            if (!n) return bad();
            o.seconds = static_cast<int>(*n);
        } else if (a == "--seed") {
            auto n = parse_unsigned(v);
            if (!n) return bad();
            o.seed = *n;
        } else if (a == "--drop") {
            auto n = parse_number(v, 0, 100);
            if (!n) return bad();
            o.drop_pct = static_cast<int>(*n);
        } else if (a == "--corrupt") {
            auto n = parse_number(v, 0, 100);
            if (!n) return bad();
            o.corrupt_pct = static_cast<int>(*n);
        }
    }
    // A car that moves a quarter lap between two reports could cross the line
    // unseen by the host's lap counter (reports go out every second tick).
    if (static_cast<std::uint64_t>(o.speed) * 2 * 103 / 100 >= o.track_length / 4)
        return refuse(
            "--speed is too high for --track-length (a report every 2 ticks must cover less than a quarter lap)");
    // Testing after the loop lets --speed and --track-length come in either order. With a length
    // of 60000 the limit is 15000: speed 7281 gives 7281 * 2 * 103 / 100 = 14998 and passes, while
    // 7282 gives 15000 and is refused. The factor 103 / 100 covers a car that drives 3% faster,
    // and the 64-bit product has room for the largest accepted speed, where 32 bits would
    // overflow.
    return cl;
}
