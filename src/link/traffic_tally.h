// Traffic counted as it passes: plain integers that the loop's thread adds to
// and whoever reports them (the metrics, the cars' link figures) reads a copy
// of. Each car's link counts into its own (LinkMeter::total); the host's
// totals are the sum over its cars and those that left, so the two never
// disagree.
#pragma once

#include <cstdint>

struct TrafficTally {
    std::uint64_t bytes_in = 0;  // as read from the sockets, before the telnet layer
    std::uint64_t bytes_out = 0;
    std::uint64_t packets_in = 0;        // framed with a good checksum
    std::uint64_t packets_out = 0;       // every packet queued: positions, blocks, ACKs
    std::uint64_t damaged_frames = 0;    // framed, with a wrong checksum
    std::uint64_t blocks_out = 0;        // message blocks sent, resent ones included
    std::uint64_t resent_blocks = 0;     // message blocks sent again, not acknowledged in time
    std::uint64_t duplicate_blocks = 0;  // message blocks received that were already there
    std::uint64_t messages_in = 0;       // whole messages received
    std::uint64_t messages_out = 0;      // messages handed to the block sender

    TrafficTally& operator+=(const TrafficTally& o) {
        bytes_in += o.bytes_in;
        bytes_out += o.bytes_out;
        packets_in += o.packets_in;
        packets_out += o.packets_out;
        damaged_frames += o.damaged_frames;
        blocks_out += o.blocks_out;
        resent_blocks += o.resent_blocks;
        duplicate_blocks += o.duplicate_blocks;
        messages_in += o.messages_in;
        messages_out += o.messages_out;
        return *this;
    }
    TrafficTally& operator-=(const TrafficTally& o) {
        bytes_in -= o.bytes_in;
        bytes_out -= o.bytes_out;
        packets_in -= o.packets_in;
        packets_out -= o.packets_out;
        damaged_frames -= o.damaged_frames;
        blocks_out -= o.blocks_out;
        resent_blocks -= o.resent_blocks;
        duplicate_blocks -= o.duplicate_blocks;
        messages_in -= o.messages_in;
        messages_out -= o.messages_out;
        return *this;
    }
    friend TrafficTally operator-(TrafficTally a, const TrafficTally& b) { return a -= b; }
};
