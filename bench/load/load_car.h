// One measuring client of the load benchmark: a lean game stand-in that gets
// through the handshake, joins the session and drives, and on the side records
// when each position packet arrived and how long each of its message blocks
// took to be acknowledged. Socket-free: the loop hands it received bytes with
// their kernel arrival time and calls on_tick; it leaves its output in `link`.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <vector>

#include "link/arq.h"
#include "link/endpoint.h"
#include "link/frame.h"

// How a car reaches the host: straight, through the sniffer, or through socat.
enum class Route { Direct, Sniffer, Relay };

enum class LoadStage {
    Hello,        // HELLO sent
    TrackList,    // host HELLO came, TRACKLIST sent
    TrackMenu,    // the host echoed the track list
    TrackLoaded,  // TRACKSEL came
    Entered,      // joined the session, COMMAND 33 sent
    Driving,      // COMMAND 32 came
};

// What the cars measured; filled only while `recording` is set.
struct LoadFigures {
    bool recording = false;
    std::vector<double> spacing_deviation_ms;  // direct cars
    struct Gap {
        int car;
        std::int64_t arrival_ns;
        double gap_ms;
    };
    std::vector<Gap> gaps;                             // the same gaps in order, for --dump
    std::array<std::vector<double>, 3> round_trip_ms;  // by Route
    std::uint64_t positions = 0;
    std::uint64_t blocks_resent = 0;
};

struct LoadCarSettings {
    int index = 0;
    Route route = Route::Direct;
    std::uint32_t track_length = 60000;
    std::uint32_t speed = 200;  // dlong units per tick
    int probe_every = 60;       // ticks between two message blocks while recording
};

class LoadCar {
public:
    LoadCar(LoadCarSettings settings, LoadFigures& figures);

    LinkEndpoint link;  // output waits here for the socket

    void start();  // queues the HELLO
    // Bytes read from the socket; `arrival_ns` is their kernel arrival time.
    void receive(std::span<const std::uint8_t> bytes, std::int64_t arrival_ns);
    // One tick of the car's own clock: message blocks, then on even ticks its
    // position report (NULL until it drives).
    void on_tick();
    // Called with the wall-clock time just before `link.output` is written:
    // stamps the message blocks in it.
    void about_to_send(std::int64_t now_ns);
    // Forget the last arrival, so spacing is measured from the next one on.
    void restart_spacing() { last_position_ns_ = -1; }

    const LoadCarSettings& settings() const { return settings_; }
    LoadStage stage() const { return stage_; }

private:
    void on_packet(std::span<const std::uint8_t> packet, std::int64_t arrival_ns);
    void on_message(const Message& m);
    void send_message(std::uint32_t id, Bytes payload);
    void send_position();

    LoadCarSettings settings_;
    LoadFigures& figures_;
    FrameScanner scanner_;
    ArqSender sender_;
    ArqReceiver receiver_;
    LoadStage stage_ = LoadStage::Hello;
    bool session_init_ = false;
    bool grid_ = false;
    bool weather_ = false;

    std::int64_t tick_ = 0;
    std::uint8_t host_tick_ = 0;
    std::int64_t drive_start_ = 0;
    std::uint32_t grid_dlong_ = 0;

    std::int64_t last_position_ns_ = -1;
    // Blocks drawn this tick and not yet written; then their send time by
    // sequence number (-1: not waiting for an ACK).
    std::vector<std::uint8_t> unstamped_;
    std::array<std::int64_t, 256> sent_ns_{};
    std::array<bool, 256> resent_{};
};
