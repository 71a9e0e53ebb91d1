// One connected client. LinkEndpoint is the head (socket, telnet filter,
// pending output, dead flag, peer text) that the sniffer also uses on its own;
// CarConnection adds the frame scanner, the block sender and receiver and the
// race fields. HostState::cars owns every car; a car keeps its address for life.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "link/arq.h"
#include "link/bytes.h"
#include "link/frame.h"
#include "link/telnet_filter.h"
#include "platform/net.h"

struct HostState;

// A stalled client may hold at most this much unsent output.
constexpr std::size_t max_pending_output = 1048576;

struct LinkEndpoint {
    net::Socket socket = net::invalid_socket;
    TelnetFilter filter;
    Bytes output;  // bytes waiting for the socket, oldest first
    bool dead = false;
    std::string peer;  // "a.b.c.d:port"
};

// A car's progress; compared as numbers ("phase 2 or more").
enum CarPhase : std::int32_t {
    Connected = 0,      // accepted, no HELLO answered yet
    Identified = 1,     // the host answered the car's HELLO
    TrackMenu = 2,      // the host has the car's track list
    TrackSelected = 3,  // the track selection was sent to the car
    InSession = 4,      // the car takes part in the initialised session
};

struct CarConnection : LinkEndpoint {
    FrameScanner scanner;
    ArqSender sender;
    ArqReceiver receiver;

    // Race fields.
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
    // From has_position to lap_start_ms: reset when the car joins a session.
    bool has_position = false;
    std::uint32_t dlong = 0;
    std::int32_t dlat = 0;
    std::uint32_t orient = 0;
    std::uint8_t flags = 0;
    std::uint32_t dmg = 0;
    std::int64_t position_tick = 0;
    std::int32_t laps = 0;
    std::uint32_t pace_start = 0;
    bool pace_start_set = false;
    bool pace_left_start = false;
    bool white_shown = false;
    bool finished = false;
    std::int32_t finish_position = 0;
    std::int32_t line_time_ms = -1;
    std::int32_t best_lap_ms = 0;
    std::int32_t lap_start_ms = -1;
    std::int32_t fill_turn = 0;

    // Puts every field from has_position to lap_start_ms back to its start value.
    void reset_race_position();
    // Rebuilds the track name lists from track_list_payload.
    void parse_track_list();
};

// Lowest number from first_car to 39 that no car in the list holds (dead but
// unswept cars included); 0 when every number is taken.
std::int32_t free_car_number(const HostState& host);

// Accepts every waiting client and appends a car for each one kept.
void accept_cars(HostState& host);

// Writes what the socket takes of the endpoint's output, telnet answers first.
void flush_output(LinkEndpoint& endpoint);
