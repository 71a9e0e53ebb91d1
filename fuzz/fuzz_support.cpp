#include "fuzz_support.h"

#include <cstdio>
#include <utility>

#include "link/arq.h"
#include "protocol/messages.h"

// The address sanitizer keeps freed memory from reuse until this much more
// has been freed (256 MB by default). The targets free a few hundred KB per
// input, so 16 MB still catches a use after free within an input, and the
// memory reused while still in the cache instead of fresh pages took up to a
// third of the time of the targets that build a host.
extern "C" const char* __asan_default_options() { return "quarantine_size_mb=16"; }

namespace {

Options g_options;
HostOptions g_host_options;
RaceSettings g_settings;
Logger g_logger;

}  // namespace

Options& options() { return g_options; }
HostOptions& host_options() { return g_host_options; }
RaceSettings& race_settings() { return g_settings; }
Logger& fuzz_logger() { return g_logger; }

void reset_settings() {
    if (g_options.log_file) std::fclose(g_options.log_file);
    g_options = Options{};
    g_host_options = HostOptions{};
    g_settings = RaceSettings{};
    LogSink sink = std::move(g_logger.sink);
    g_logger = Logger{};
    g_logger.sink = std::move(sink);
}

namespace fuzz {

void build_field(RaceControl& race, std::uint8_t config) {
    // The field's handshake logs the same lines for every input: built once
    // they add nothing, and building them was most of a short input's time.
    const int verbosity = fuzz_logger().verbosity;
    fuzz_logger().verbosity = -1;
    const bool telnet = config & 1;
    const bool select = config & 2;
    const bool init = config & 4;
    const bool start = config & 8;
    static constexpr std::int32_t sessions[] = {Practice, Qualifying, Warmup, Race};
    const std::int32_t session = sessions[(config >> 4) & 3];
    const bool green = config & 64;
    if (config & 128) race_settings().tracklen = 30000;
    race_settings().laps = 3;

    const Bytes tracks_a = track_list({{"OVAL", "Practice Oval"}, {"SPEEDWY", "Grand Speedway"}});
    const Bytes tracks_b = track_list({{"SPEEDWY", "Grand Speedway"}, {"SHORT", "Short Track"}, {"OVAL", "Oval"}});

    add_car(race, 2, Connected, telnet);  // no HELLO yet
    CarConnection& c3 = add_car(race, 3, Connected, telnet);
    race.handle_message(c3, Message{Hello, client_hello("Three", "T3")});
    for (std::int32_t n : {4, 5, 6}) {
        CarConnection& c = add_car(race, n, Connected, telnet);
        race.handle_message(c, Message{Hello, client_hello("Driver", "D")});
        race.handle_message(c, Message{TrackList, n == 5 ? tracks_b : tracks_a});
    }
    if (select) race.select_track("OVAL");
    if (select && init) {
        race.init_session(session);
        if (start) race.start_session();
        if (start && green) race.show_flag(GreenFlag);
    }
    // A late car that reaches the track menu after the session was set up.
    CarConnection& c7 = add_car(race, 7, Connected, telnet);
    race.handle_message(c7, Message{Hello, client_hello("Late", "L")});
    race.handle_message(c7, Message{TrackList, tracks_a});
    fuzz_logger().verbosity = verbosity;
}

}  // namespace fuzz
