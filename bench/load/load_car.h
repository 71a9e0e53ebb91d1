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

// When each position packet of one host tick reached the cars: the direct
// cars' first and last arrival and each relayed car's.
struct TickArrivals {
    std::int64_t first_ns = -1;
    std::int64_t last_ns = -1;
    int direct = 0;
    std::array<std::int64_t, 3> relayed_ns{-1, -1, -1};  // by Route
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

    // The delay each relay adds to the host's packets on their way to the
    // car, in us (by Route; Direct stays empty). The host reads the cars only
    // at its ticks, which hides the relays' delay in a block's round trip
    // (the block waits for the tick either way); one way, from the host's
    // send to the car, it shows. The host sends one tick's packets car by car
    // in the order it accepted them: the sniffer's car first, then socat's,
    // then the direct cars. The direct cars' arrivals give the send times:
    // the first one's, less one send's spacing for each relayed car after it.
    std::array<std::vector<double>, 3> one_way_added_us;
    int direct_cars = 0;  // how many arrivals make a tick whole
    std::array<TickArrivals, 256> by_host_tick;
    void position_arrived(Route route, std::uint8_t host_tick, std::int64_t arrival_ns);
    // Takes in the ticks still open (at the end of the recording).
    void settle_positions();

private:
    void settle(TickArrivals& tick);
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
