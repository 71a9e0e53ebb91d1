// Command line of ovalhub-sim, the game stand-in: which host to dial, how many
// cars, what they list and how they drive, and which faults to inject. Parsed
// once by main; the event loop and every SimCar read it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "protocol/layouts.h"

// A track as a car lists it.
using Track = TrackNames;

struct SimOptions {
    std::string host = "127.0.0.1";
    int port = 2323;
    bool telnet = false;
    bool telnet_dosbox = false;  // --telnet=dosbox: play DOSBox's modem in telnet mode
    int pace_bytes_per_ms = 0;   // 0: whole packets at once
    int cars = 1;
    std::string name_prefix = "Sim";
    std::vector<Track> tracks = {{"OVAL", "Practice Oval"}, {"SPEEDWY", "Grand Speedway"}, {"SHORT", "Short Track"}};
    std::uint32_t track_length = 60000;  // dlong units
    std::uint32_t speed = 200;           // dlong units per tick (30 ticks a second)
    std::optional<int> laps;             // a race is expected: every car must see the chequered flag
    int seconds = 0;                     // 0: no time limit
    std::uint64_t seed = 1;
    int drop_pct = 0;
    int corrupt_pct = 0;
    bool absurd_dlong = false;  // the first car reports one impossible position per session
    bool verbose = false;
};

struct SimCommandLine {
    SimOptions options;
    bool exit_now = false;  // help shown or the line was refused
    int status = 0;         // exit status when exit_now
    std::string error;      // why the line was refused; empty for help
};

SimCommandLine parse_sim_command_line(const std::vector<std::string>& args);

// "SHORT:LONG,SHORT:LONG,..."; a pair without ':' uses the short name as long
// name. Nothing on an empty list or an empty short name.
std::optional<std::vector<Track>> parse_track_list_option(const std::string& text);

const char* sim_usage();

// The track list car `index` (from 0) sends: the common list rotated by the
// index, so that the same track sits at a different position for each car
// and the host has to pick the right index per car.
std::vector<Track> tracks_for_car(const std::vector<Track>& tracks, int index);
