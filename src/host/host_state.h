// The host's record: the loop's own fields (listener, cars, clock origin, tick)
// followed by the race-control fields. Owned and touched only by the loop's
// thread. The race operations are members; their bodies live under src/race/.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "host/car_connection.h"
#include "link/arq.h"
#include "platform/net.h"

enum SessionNumber : std::int32_t { NoSession = -1, Practice = 0, Qualifying = 2, Warmup = 4, Race = 6 };

struct HostState {
    explicit HostState(std::int64_t start_time_ns = 0) : start_time(start_time_ns) {}

    net::Socket listen_socket = net::invalid_socket;
    std::vector<std::unique_ptr<CarConnection>> cars;
    std::int64_t start_time;  // steady clock, ns
    std::int64_t tick = 0;
    // Accepting is paused until this tick after it failed for want of
    // descriptors or memory; the failed attempts of the episode are counted.
    std::int64_t accept_resume_tick = 0;
    std::int64_t accept_failures = 0;

    // Race control.
    bool track_selected = false;
    std::string selected_track;
    std::int32_t session = NoSession;
    bool session_started = false;
    bool green_given = false;
    std::int32_t finish_count = 0;
    bool finishmsg = true;
    bool autoflags = true;
    bool autogreen = true;
    std::int64_t session_init_tick = 0;
    std::int64_t green_tick = 0;
    std::uint32_t learned_track_length = 0;
    std::int32_t standings_turn = 0;
    bool autogo = true;

    // Track length L: the tracklen setting, else the learned length (0 until seen).
    std::uint32_t track_length() const;
    // One more than the highest car number in the list, the highest taken as at least 1.
    std::int32_t next_car_number_byte() const;

    // Messages and handshake.
    void handle_message(CarConnection& car, const Message& message);

    // Track list and selection.
    Bytes build_track_selection(const CarConnection& car) const;
    void send_track_selection(CarConnection& car);
    void select_track(const std::string& name);

    // Sessions.
    void init_session(std::int32_t session_number);
    Bytes build_grid() const;
    void start_session();
    void show_flag(std::int32_t code);

    // Positions, laps and flags.
    void take_position(CarConnection& car, std::span<const std::uint8_t> packet);
    // False (and logged once per car) for a dlong no car could report: beyond
    // any track, or out of reach of the car's last position in the ticks since.
    bool position_plausible(CarConnection& car, std::uint32_t new_dlong);
    void count_lap(CarConnection& car, std::uint32_t new_dlong);
    void line_flags(CarConnection& car);

    // Position broadcast.
    void send_position_packet(CarConnection& car);
    std::vector<CarConnection*> standings() const;
    void write_standings_record(std::span<std::uint8_t> slot);
};
