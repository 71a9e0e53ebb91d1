#include "fuzz_support.h"

#include <array>
#include <cstdio>
#include <memory>
#include <utility>

#include "link/arq.h"
#include "protocol/messages.h"

// The address sanitizer keeps freed memory from reuse until this much more
// has been freed (256 MB by default). An input frees at most about a
// megabyte (the messages target's largest; the race's targets' median is
// 40-70 KB), so 4 MB still catches a use after free within an input, and
// memory reused while still in the cache instead of fresh pages took up to a
// third of the time of the targets that build a host (16 MB: 6 % slower).
extern "C" const char* __asan_default_options() { return "quarantine_size_mb=4"; }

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

void copy_race(RaceControl& to, const RaceControl& from) {
    // A member added to the race is copied here too, or every input would
    // start without it.
    static_assert(sizeof(RaceControl) == 856, "copy the race's new members in copy_race");
    to.cars.clear();
    to.cars.reserve(from.cars.size());
    for (const auto& car : from.cars) to.cars.push_back(std::make_unique<CarConnection>(*car));
    to.tick = from.tick;
    to.wall_ms = from.wall_ms;
    to.timing = from.timing;
    to.results = from.results;
    to.sessions_begun = from.sessions_begun;
    to.stop_requested = from.stop_requested;
    to.bans = from.bans;
    to.track_selected = from.track_selected;
    to.selected_track = from.selected_track;
    to.session = from.session;
    to.session_started = from.session_started;
    to.green_given = from.green_given;
    to.finishmsg = from.finishmsg;
    to.autoflags = from.autoflags;
    to.autogreen = from.autogreen;
    to.learned_track_length = from.learned_track_length;
    to.standings_turn = from.standings_turn;
    to.autogo = from.autogo;
}

namespace {

struct Field {
    RaceSettings settings;  // as the field's build left them
    std::unique_ptr<HostedRace> hosted;
};
std::array<Field, 256> fields;

}  // namespace

void start_fields() {
    for (std::size_t config = 0; config < fields.size(); ++config) {
        reset_settings();
        Field& f = fields[config];
        f.hosted = std::make_unique<HostedRace>();
        build_field(f.hosted->race, static_cast<std::uint8_t>(config));
        f.settings = race_settings();
    }
    reset_settings();
}

const RaceSettings& field_settings(std::uint8_t config) { return fields[config].settings; }

void copy_field(RaceControl& race, std::uint8_t config) {
    const Field& f = fields[config];
    race_settings() = f.settings;
    copy_race(race, f.hosted->race);
}

}  // namespace fuzz
