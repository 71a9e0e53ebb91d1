// One car as the race sees it: its link (`link`: socket handle, telnet
// filter, output, frame scanner, block sender and receiver), who it is and how
// far it has got (phase, names, track list, lag), and its place in the current
// session (`state`), a plain value that joining a session resets by
// assignment. Its laps and times are the session's timing's (race/timing.h). The race owns
// every car; a car keeps its address for life.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "link/endpoint.h"

// A car's progress; compared as numbers ("phase 2 or more").
enum CarPhase : std::int32_t {
    Connected = 0,      // accepted, no HELLO answered yet
    Identified = 1,     // the host answered the car's HELLO
    TrackMenu = 2,      // the host has the car's track list
    TrackSelected = 3,  // the track selection was sent to the car
    InSession = 4,      // the car takes part in the initialised session
};

// Where the car is in the session and what it has done there.
struct CarRaceState {
    bool has_position = false;
    std::uint32_t dlong = 0;
    std::int32_t dlat = 0;
    std::uint32_t orient = 0;
    std::uint8_t flags = 0;
    std::uint32_t dmg = 0;
    std::int64_t position_tick = 0;
    std::uint32_t pace_start = 0;
    bool pace_start_set = false;
    bool pace_left_start = false;
    bool white_shown = false;
};

struct CarConnection {
    CarLink link;
    CarRaceState state;
    std::int32_t car_number = 0;
    std::int32_t phase = Connected;
    Bytes hello;
    Bytes track_list_payload;
    std::vector<std::string> track_short_names;
    std::vector<std::string> track_long_names;
    std::string driver_name;
    std::string driver_nick;
    std::int32_t lag = 4;
    std::int64_t last_rx_tick = 0;
    bool entered = false;
    std::int32_t fill_turn = 0;
    bool bad_position_reported = false;
    bool telnet_mismatch_reported = false;
    TrafficTally session_link_mark;  // the link's counts when the car's session was initialised

    // Back to the start of a session.
    void reset_race_position() { state = CarRaceState{}; }
    // Rebuilds the track name lists from track_list_payload.
    void parse_track_list();
};
