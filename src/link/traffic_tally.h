// A host's traffic with all its cars, counted as it passes: plain integers
// that the loop's thread adds to and whoever reports them (the metrics) reads
// a copy of. Each part of a car's link counts what it sees into the tally it
// was handed (CarLink::count_into); a link handed none counts nothing (the
// sniffer, the stand-in, the tests' cars).
#pragma once

#include <cstdint>

struct TrafficTally {
    std::uint64_t bytes_in = 0;  // as read from the sockets, before the telnet layer
    std::uint64_t bytes_out = 0;
    std::uint64_t packets_in = 0;      // framed with a good checksum
    std::uint64_t packets_out = 0;     // every packet queued: positions, blocks, ACKs
    std::uint64_t damaged_frames = 0;  // framed, with a wrong checksum
    std::uint64_t resent_blocks = 0;   // message blocks sent again, not acknowledged in time
    std::uint64_t messages_in = 0;     // whole messages received
    std::uint64_t messages_out = 0;    // messages handed to the block sender
};
