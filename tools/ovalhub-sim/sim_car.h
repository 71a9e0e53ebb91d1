// One simulated game in the SLAVE role. It owns its link (telnet filter,
// pending output, frame scanner, block sender and receiver) and a small phase
// machine driven by what the host sends and by the tick number the caller
// passes in; it never touches a socket or a clock. The event loop feeds it the
// bytes read from its socket (`receive`), calls `on_tick` for every tick in
// order, writes `link.output` to the socket and prints `take_lines()`.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "dosbox_modem.h"
#include "link/arq.h"
#include "link/endpoint.h"
#include "link/frame.h"
#include "sim_options.h"

// Small deterministic generator (splitmix64), so a seed repeats a run exactly
// on every platform.
class SimRandom {
public:
    explicit SimRandom(std::uint64_t seed) : state_(seed) {}
    std::uint64_t next();
    // True with the given chance in percent (0 never, 100 always).
    bool chance(int percent) { return percent > 0 && static_cast<int>(next() % 100) < percent; }

private:
    std::uint64_t state_;
};

struct CarSettings {
    int index = 0;  // from 0; also the fallback grid slot
    std::string name;
    std::string nick;
    std::vector<Track> tracks;  // in the order this car lists them
    std::uint32_t track_length = 60000;
    std::uint32_t speed = 200;  // dlong units per tick
    bool telnet = false;
    bool telnet_dosbox = false;  // DOSBox's modem: sends plain, receives as DosboxModemReceiver
    int drop_pct = 0;
    int corrupt_pct = 0;
    bool absurd_dlong = false;  // one report per session after the green carries dlong 0xFFFFFFF0
    std::uint64_t seed = 1;
    bool verbose = false;
};

// Settings of car `index` as the command line asks; the seed decides the
// car's speed difference and its fault pattern.
CarSettings car_settings(const SimOptions& options, int index);

enum class CarStage {
    Handshake,    // HELLO sent, waiting for the host's
    TrackList,    // TRACKLIST sent, waiting for the echo
    TrackMenu,    // in the track menu, no track loaded
    TrackLoaded,  // a TRACKSEL loaded a track
    Joining,      // COMMAND 39 came; waiting for the grid and the weather
    InSession,    // entered the session (COMMAND 33 sent)
};

struct FlagSeen {
    int session;  // session number from the grid, -1 when none
    std::uint16_t code;
    std::int32_t param;
};

class SimCar {
public:
    explicit SimCar(CarSettings settings);

    LinkEndpoint link;  // output waits here for the socket

    // Queues the HELLO; called once the connection is up.
    void start();
    // Bytes read from the socket at tick `now`.
    void receive(std::span<const std::uint8_t> bytes, std::int64_t now);
    // Once per tick, in order: message blocks, then the position report on
    // even ticks (15 a second).
    void on_tick(std::int64_t now);
    // The time is up: stop where the car is.
    void stop_driving(std::int64_t now);
    void disconnected(const std::string& why);

    // Event lines since the last call, each already labelled with the car.
    std::vector<std::string> take_lines();

    // What the run asked for: with a race, the chequered flag and the finishing
    // message (or some seconds of waiting for it after the flag).
    bool race_done(std::int64_t now) const;
    // Handshake and a track selection reached, and nothing wrong seen; with a
    // race expected, the chequered flag too.
    bool succeeded(bool race_expected) const {
        return handshake_done_ && track_selected_ && errors_.empty() && (!race_expected || chequered_);
    }
    // One line: track, laps, flags by session, finish, fault counts, verdict.
    std::string summary(bool race_expected) const;

    // Read by tests and the loop.
    const CarSettings& settings() const { return settings_; }
    CarStage stage() const { return stage_; }
    bool connected() const { return connected_; }
    bool driving() const { return driving_; }
    bool sends_positions() const { return positions_; }
    int car_number() const { return car_number_; }
    int session() const { return session_; }
    std::uint32_t dlong() const { return dlong_; }
    int laps() const { return laps_; }
    const std::vector<FlagSeen>& flags() const { return flags_; }
    const std::vector<std::string>& errors() const { return errors_; }
    std::optional<int> loaded_track() const { return loaded_track_; }
    std::int32_t finish_position() const { return finish_position_; }
    std::uint64_t packets_sent() const { return packets_sent_; }
    std::uint64_t packets_dropped() const { return packets_dropped_; }
    std::uint64_t packets_corrupted() const { return packets_corrupted_; }

private:
    void on_packet(std::span<const std::uint8_t> packet, std::int64_t now);
    void on_message(const Message& m, std::int64_t now);
    void on_command(std::uint16_t code, std::int32_t param, std::int64_t now);
    void send_message(std::uint32_t id, Bytes payload);
    void send_ready();
    void emit(std::span<std::uint8_t> packet);
    void send_position(std::int64_t now);
    void advance(std::int64_t now);
    void park();
    void enter_menu();
    std::string label() const;
    void say(const std::string& text);
    void fail(const std::string& text);

    CarSettings settings_;
    SimRandom faults_;
    std::uint32_t speed_permille_;  // 970..1030: this car's share of --speed

    DosboxModemReceiver modem_;
    FrameScanner scanner_;
    ArqSender sender_;
    ArqReceiver receiver_;
    std::uint8_t host_tick_ = 0;  // last host tick byte seen; 0 = none yet
    std::uint8_t host_lag_ = 4;   // the lag the host measures for us

    bool started_ = false;  // the connection was up at some time
    bool connected_ = false;
    CarStage stage_ = CarStage::Handshake;
    bool handshake_done_ = false;
    bool track_selected_ = false;
    int car_number_ = 0;
    Bytes track_list_sent_;
    std::optional<int> loaded_track_;
    int session_ = -1;
    Bytes grid_;

    // Driving: dlong follows from the ticks since the start.
    bool positions_ = false;  // SLAVEPOS instead of NULL (driving or parked)
    bool driving_ = false;
    std::uint32_t grid_dlong_ = 0;
    std::int32_t dlat_ = 0;
    std::int64_t drive_start_tick_ = 0;
    std::uint32_t dlong_ = 0;
    std::uint64_t distance_ = 0;  // since the start of this session's driving
    bool green_ = false;
    bool absurd_sent_ = false;
    int laps_ = 0;  // laps completed since the green flag

    std::vector<FlagSeen> flags_;
    bool chequered_ = false;
    std::int64_t chequered_tick_ = 0;
    bool finish_message_ = false;
    std::int32_t finish_position_ = 0;  // 1 for the winner's message
    std::vector<std::string> errors_;
    std::string disconnect_reason_;

    std::uint64_t packets_sent_ = 0;
    std::uint64_t packets_dropped_ = 0;
    std::uint64_t packets_corrupted_ = 0;
    std::uint64_t messages_sent_ = 0;
    std::uint64_t messages_received_ = 0;

    std::vector<std::string> lines_;
};
