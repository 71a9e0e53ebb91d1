// A car's link measured as it passes, for the host's link figures: counts
// since the connection (`total`), the same counts over the last minute in
// one-second steps, the message blocks' round trips, and the bytes that tell
// a telnet mode unlike the host's. The parts of a CarLink count into it
// through a pointer (CarLink::meter_from); plain increments on the hot path,
// and everything else once a second in advance(): the ring is of fixed size,
// so nothing is allocated after the meter is made. Ticks are handed in.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "link/traffic_tally.h"
#include "protocol/wire.h"

// Bytes that only a telnet mode unlike the host's produces, counted where
// they show (see telnet_mismatch in link_health.h).
struct TelnetEvidence {
    // A damaged frame whose checksum is right once each 255 255 in it is taken
    // as one 255: the far end doubles 255 and the host does not undo it.
    std::uint64_t doubled_255 = 0;
    // IAC WILL/WONT/DO/DONT between frames: telnet answers from a far end that
    // took the host's plain bytes 255 for commands.
    std::uint64_t telnet_answers = 0;
    // (TelnetFilter::lone_iac) An IAC followed by a byte that no telnet
    // command starts with: the far end does not double 255.
};

class LinkMeter {
public:
    static constexpr int window_seconds = 60;
    static constexpr std::size_t round_trip_slots = 64;

    explicit LinkMeter(std::int64_t tick) : second_(tick / ticks_per_second), tick_(tick), first_second_(second_) {}

    TrafficTally total;  // since the connection; the hot path adds here
    TelnetEvidence telnet;

    // The host's tick; called at least once a tick. Closes the seconds that
    // ended: their counts enter the minute, the oldest leave it. True when a
    // second closed.
    bool advance(std::int64_t tick);
    std::int64_t tick() const { return tick_; }

    // A message block acknowledged `ticks` after it left (never resent: the
    // ACK of a resent block may answer either copy).
    void round_trip(std::int64_t ticks);

    // The counts of the last whole seconds, at most window_seconds of them.
    const TrafficTally& minute() const { return minute_; }
    // How many whole seconds minute() holds (fewer after the car connected).
    std::int64_t minute_seconds() const;
    // Round trips acknowledged within the last minute, in ticks: the median
    // and the 95th percentile as of the last whole second; -1 when none.
    std::int32_t round_trip_median_ticks() const { return rtt_median_; }
    std::int32_t round_trip_p95_ticks() const { return rtt_p95_; }
    std::size_t round_trips_in_minute() const { return rtt_count_; }

private:
    void close_second();
    void rank_round_trips();

    std::int64_t second_;  // the second being counted
    std::int64_t tick_;
    std::int64_t first_second_;
    TrafficTally mark_;  // `total` when the second being counted began
    TrafficTally minute_;
    std::array<TrafficTally, window_seconds> seconds_{};  // seconds_[s % window_seconds]: second s

    struct RoundTrip {
        std::int64_t at_tick = 0;
        std::int32_t ticks = 0;
    };
    std::array<RoundTrip, round_trip_slots> trips_{};
    std::size_t trips_next_ = 0;
    std::size_t trips_held_ = 0;
    std::int32_t rtt_median_ = -1;
    std::int32_t rtt_p95_ = -1;
    std::size_t rtt_count_ = 0;
};
