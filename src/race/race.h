// A race: the cars, the host tick they are measured against, and the race
// control (track, session, flags, the operator's switches). Built with its
// options and its race settings, which its owner keeps alive; two races in one
// process share nothing. Works on bytes and ticks handed in: it never touches
// a socket, a clock or a log. Everything it reports leaves as an event; its
// owner subscribes the log (EventLog) first. The host loop (host/) owns one,
// feeds it what the cars send and runs its ticks.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "link/arq.h"
#include "protocol/messages.h"
#include "race/ban_list.h"
#include "race/car.h"
#include "race/events.h"
#include "race/results.h"
#include "race/settings.h"
#include "race/timing.h"


struct RaceControl {
    RaceControl(const RaceOptions& options_in, RaceSettings& settings_in) : options(options_in), settings(settings_in) {
        events.subscribe([this](const Event& e) { results.on_event(e); });
    }
    RaceControl(const RaceControl&) = delete;
    RaceControl& operator=(const RaceControl&) = delete;

    const RaceOptions& options;
    RaceSettings& settings;

    std::vector<std::unique_ptr<CarConnection>> cars;
    std::int64_t tick = 0;
    std::int64_t wall_ms = 0;  // the wall clock, handed in by the loop for the events' time stamps
    EventBus events;           // the log (subscribed first by the owner), the results, others
    SessionTiming timing;      // the current session's laps, times and places
    ResultsBook results;       // every ended session of this run
    std::int32_t sessions_begun = 0;
    bool stop_requested = false;  // the operator's quit: the loop returns
    BanList bans;                 // callers turned away at their HELLO

    // Race control.
    bool track_selected = false;
    std::string selected_track;
    std::int32_t session = NoSession;
    bool session_started = false;
    bool green_given = false;
    bool finishmsg = true;
    bool autoflags = true;
    bool autogreen = true;
    std::uint32_t learned_track_length = 0;
    std::int32_t standings_turn = 0;
    bool autogo = true;

    // Track length L: the tracklen setting, else the learned length (0 until seen).
    std::uint32_t track_length() const;
    // One more than the highest car number in the list, the highest taken as at least 1.
    std::int32_t next_car_number_byte() const;
    // Lowest number from first_car to 39 that no car holds (dead but unswept
    // cars included); 0 when every number is taken.
    std::int32_t free_car_number() const;

    // Messages and handshake.
    void handle_message(CarConnection& car, const Message& message);

    // Track list and selection.
    Bytes build_track_selection(const CarConnection& car) const;
    void send_track_selection(CarConnection& car);
    void select_track(const std::string& name);

    // Sessions.
    void init_session(std::int32_t session_number);
    // Ends the open session, if any: its classification is final and goes out
    // with session_closed.
    void close_session();
    // A car goes: its row keeps what it did. Publishes car_left.
    void car_leaving(const CarConnection& car, event::LeaveReason reason);
    // Takes every car whose link is dead out of the field, in order: each
    // leaves with the reason its link was given up for, then `departing`
    // (the owner's last look: its socket, the link's counts) sees it before
    // it is gone.
    void sweep_dead_cars(const std::function<void(CarConnection&)>& departing = {});
    Bytes build_grid() const;
    void start_session();
    // `by_car`: the car whose pace lap ended in the green flag (0: none).
    void show_flag(std::int32_t code, std::int32_t by_car = 0);

    // Positions, laps and flags.
    void take_position(CarConnection& car, std::span<const std::uint8_t> packet);
    // False (and reported once per car) for a dlong no car could report: beyond
    // any track, or out of reach of the car's last position in the ticks since.
    bool position_plausible(CarConnection& car, std::uint32_t new_dlong);
    void count_lap(CarConnection& car, std::uint32_t new_dlong);
    void line_flags(CarConnection& car);

    // Position broadcast.
    void send_position_packet(CarConnection& car);
    std::vector<CarConnection*> standings() const;
    void write_standings_record(std::span<std::uint8_t> slot);

    // One host tick for every car: blocks due, the position packet on even
    // ticks, the silence time-out and stale positions, the link meter's
    // second and, once per car, a telnet mode unlike the host's.
    void run_tick();
    // The car's link figures now (link/link_health.h): the one source of
    // every view of them.
    LinkFigures link_figures(const CarConnection& car) const;
    // Hands the session's timing the car's link over the session (none for a
    // car whose link is not measured).
    void record_session_link(const CarConnection& car);

    // The only ways a message is sent: to one car, or to every car (dead but
    // unswept ones too) whose phase is at least min_phase.
    void send_message(CarConnection& car, std::uint32_t id, Bytes payload);
    // Stamps the event with the tick and the wall clock and hands it to every subscriber.
    void publish(EventData data) const { events.publish(Event{tick, wall_ms, std::move(data)}); }
    // The standings as the events carry them (once a tick: sorted in the
    // race's reused lists).
    event::Standings standings_event();
    void broadcast_message(std::uint32_t id, const Bytes& payload, int min_phase);

private:
    // Reused between packets: no allocation per position packet.
    struct Candidate {
        const CarConnection* car;
        std::uint32_t distance;
    };
    std::vector<Candidate> candidate_scratch_;
    // The position packet's two kinds (broadcast.cpp).
    void write_null_packet(FullPacket& packet) const;
    void write_masterpos_packet(CarConnection& car, FullPacket& packet);
    void sort_nearest(const CarConnection& car);
    std::size_t choose_cars(CarConnection& car, std::size_t n, std::span<const CarConnection*> chosen) const;
    std::vector<CarConnection*> order_scratch_;

public:
    // A car with its place in the classification, for sorting the standings.
    struct Ranked {
        SessionTiming::OrderKey key;
        CarConnection* car;
    };

private:
    std::vector<Ranked> ranked_scratch_;
};

// The autogo rule: the switch is on, a session is initialised and not yet
// started, and every car in the session (phase 4) has reported entering it.
bool autogo_due(const RaceControl& race);
