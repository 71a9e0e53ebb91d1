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
#include "host/repeat_limiter.h"
#include "platform/net.h"

struct HostState;

// A stalled client may hold at most this much unsent output; the same bound
// covers its unsent output and the messages waiting for the block sender.
constexpr std::size_t max_pending_output = 1048576;

// Why an endpoint was marked dead, when it was not the far end's own close.
enum class DropReason : std::uint8_t {
    None,           // closed by the far end, or a failed read or send
    TimedOut,       // silent for too long
    Kicked,         // by the operator
    OutputBacklog,  // output over max_pending_output: the far end stopped reading
    QueueBacklog,   // messages and output together over max_pending_output
};

struct LinkEndpoint {
    net::Socket socket = net::invalid_socket;
    TelnetFilter filter;
    Bytes output;  // bytes waiting for the socket, oldest first
    bool dead = false;
    DropReason drop_reason = DropReason::None;  // the first reason given
    std::string peer;  // "a.b.c.d:port"
};

// Marks the endpoint dead; the first reason given is the one kept.
inline void drop(LinkEndpoint& endpoint, DropReason reason) {
    if (!endpoint.dead) endpoint.drop_reason = reason;
    endpoint.dead = true;
}

// The line logged before "[car N] disconnected", or nullptr when none is due
// (the car's own close; a time-out has its own line).
const char* drop_reason_text(DropReason reason);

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
    bool bad_position_logged = false;
    RepeatLimiter repeats;  // lines this car can provoke at will

    // Puts every field from has_position to lap_start_ms back to its start value.
    void reset_race_position();
    // Rebuilds the track name lists from track_list_payload.
    void parse_track_list();
};

// Lowest number from first_car to 39 that no car in the list holds (dead but
// unswept cars included); 0 when every number is taken.
std::int32_t free_car_number(const HostState& host);

// How long accepting pauses after it failed for want of descriptors or memory.
constexpr std::int64_t accept_backoff_ticks = 8;

// Accepts every waiting client and appends a car for each one kept.
void accept_cars(HostState& host);

// Writes what the socket takes of the endpoint's output, telnet answers first.
void flush_output(LinkEndpoint& endpoint);
