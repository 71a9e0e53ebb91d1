// The host's traffic tally as a car's link counts into it: good packets and
// damaged frames each once however the bytes arrive, and a message's blocks,
// its resends, ACKs and the message itself on both ends of a link.
#include <gtest/gtest.h>

#include <vector>

#include "link/endpoint.h"
#include "link/traffic_tally.h"
#include "support/packets.h"

namespace {

Bytes framed(const Bytes& packet) {
    Bytes f{16, 16};
    f.insert(f.end(), packet.begin(), packet.end());
    f.push_back(16);
    return f;
}

TEST(TrafficTally, GoodPacketsAndDamagedFramesAreCountedOnceWholeOrByteByByte) {
    const Bytes good = make_packet({1, 7, 0});
    Bytes damaged = make_packet({1, 8, 0});
    damaged[5] ^= 0x40;  // the checksum no longer matches
    Bytes stream;
    for (const Bytes& p : {good, damaged, good, damaged, damaged, good}) {
        const Bytes f = framed(p);
        stream.insert(stream.end(), f.begin(), f.end());
    }
    for (const bool byte_by_byte : {false, true}) {
        TrafficTally tally;
        CarLink link;
        link.count_into(&tally);
        int handed_on = 0;
        auto sink = [&](std::span<const std::uint8_t>) { ++handed_on; };
        if (byte_by_byte)
            for (std::uint8_t b : stream) link.receive(std::span(&b, 1), sink);
        else
            link.receive(stream, sink);
        EXPECT_EQ(handed_on, 3) << byte_by_byte;
        EXPECT_EQ(tally.packets_in, 3u) << byte_by_byte;
        EXPECT_EQ(tally.damaged_frames, 3u) << byte_by_byte;
    }
}

TEST(TrafficTally, ALostBlockIsCountedAsResentAndTheMessageOnceOnEachEnd) {
    TrafficTally host_tally, car_tally;
    CarLink host, car;
    host.count_into(&host_tally);
    car.count_into(&car_tally);
    host.sender.enqueue(1005, Bytes(100, 7));  // blocks 0, 1 and 2
    // The car's ACKs back to the host, through its link as the loop hands them.
    auto acks_to_host = [&] {
        host.receive(car.output, [&](std::span<const std::uint8_t> p) { host.sender.on_ack(p); });
        car.output.clear();
    };
    int received = 0;
    auto deliver = [&](FullPacket block) {
        send_packet(host, block);  // counted as sent, checksum filled in
        if (car.take_block(block)) ++received;
    };
    std::vector<FullPacket> first;
    while (auto b = host.sender.next_block(0, 0, 8)) first.push_back(*b);
    ASSERT_EQ(first.size(), 3u);
    deliver(first[0]);
    send_packet(host, first[1]);  // lost on the way
    deliver(first[2]);
    acks_to_host();
    EXPECT_FALSE(host.sender.next_block(7, 7, 8)) << "not due again before the interval";
    const auto again = host.sender.next_block(8, 8, 8);
    ASSERT_TRUE(again);
    deliver(*again);
    acks_to_host();

    EXPECT_EQ(received, 1);
    EXPECT_EQ(host_tally.messages_out, 1u);
    EXPECT_EQ(host_tally.resent_blocks, 1u);
    EXPECT_EQ(host_tally.packets_out, 4u);  // three blocks and the one sent again
    EXPECT_EQ(host_tally.packets_in, 3u);   // the car's ACKs
    EXPECT_EQ(car_tally.packets_out, 3u);
    EXPECT_EQ(car_tally.messages_in, 1u);
    EXPECT_EQ(host_tally.messages_in + car_tally.messages_out + car_tally.resent_blocks, 0u);
}

}  // namespace
