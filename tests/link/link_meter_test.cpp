// A car's link meter: good packets and damaged frames each counted once
// however the bytes arrive; a message's blocks, resends, duplicates and
// round trips on both ends of a link; the last minute's window in one-second
// steps; the round trips' median and 95th percentile.
#include <gtest/gtest.h>

#include <vector>

#include "link/endpoint.h"
#include "link/link_meter.h"
#include "support/packets.h"

namespace {

Bytes framed(const Bytes& packet) {
    Bytes f{16, 16};
    f.insert(f.end(), packet.begin(), packet.end());
    f.push_back(16);
    return f;
}

TEST(LinkMeter, GoodPacketsAndDamagedFramesAreCountedOnceWholeOrByteByByte) {
    const Bytes good = make_packet({1, 7, 0});
    Bytes damaged = make_packet({1, 8, 0});
    damaged[5] ^= 0x40;  // the checksum no longer matches
    Bytes stream;
    for (const Bytes& p : {good, damaged, good, damaged, damaged, good}) {
        const Bytes f = framed(p);
        stream.insert(stream.end(), f.begin(), f.end());
    }
    for (const bool byte_by_byte : {false, true}) {
        CarLink link;
        link.start_meter(0);
        int handed_on = 0;
        auto sink = [&](std::span<const std::uint8_t>) { ++handed_on; };
        if (byte_by_byte)
            for (std::uint8_t b : stream) link.receive(std::span(&b, 1), sink);
        else
            link.receive(stream, sink);
        EXPECT_EQ(handed_on, 3) << byte_by_byte;
        EXPECT_EQ(link.meter->total.packets_in, 3u) << byte_by_byte;
        EXPECT_EQ(link.meter->total.damaged_frames, 3u) << byte_by_byte;
        EXPECT_EQ(link.meter->telnet.doubled_255 + link.meter->telnet.telnet_answers, 0u) << byte_by_byte;
    }
}

TEST(LinkMeter, ACopiedLinkCountsIntoAMeterOfItsOwnFromTheOriginalsCounts) {
    const Bytes packet = framed(make_packet({1, 7, 0}));
    CarLink original;
    original.start_meter(0);
    original.receive(packet, [](std::span<const std::uint8_t>) {});
    CarLink copy = original;
    ASSERT_NE(copy.meter, original.meter);
    for (LinkMeter* part : {copy.scanner.meter, copy.sender.meter, copy.receiver.meter}) EXPECT_EQ(part, copy.meter);
    copy.receive(packet, [](std::span<const std::uint8_t>) {});
    copy.sender.enqueue(1005, Bytes(10, 1));
    EXPECT_EQ(copy.meter->total.packets_in, 2u);
    EXPECT_EQ(copy.meter->total.messages_out, 1u);
    EXPECT_EQ(original.meter->total.packets_in, 1u);
    EXPECT_EQ(original.meter->total.messages_out, 0u);

    const CarLink unmetered;
    EXPECT_EQ(CarLink(unmetered).meter, nullptr);
}

TEST(LinkMeter, ALostBlockIsResentAndItsSecondCopyADuplicateWithoutARoundTripSample) {
    CarLink host, car;
    host.start_meter(0);
    car.start_meter(0);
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
    host.meter->advance(3);  // the ACKs come back 3 ticks after the blocks left
    acks_to_host();
    EXPECT_FALSE(host.sender.next_block(7, 7, 8)) << "not due again before the interval";
    const auto again = host.sender.next_block(8, 8, 8);
    ASSERT_TRUE(again);
    deliver(*again);
    deliver(first[2]);  // a copy of a block the car has: answered, counted once more
    host.meter->advance(9);
    acks_to_host();
    host.meter->advance(30);  // the first second closes: the round trips are ranked

    EXPECT_EQ(received, 1);
    const TrafficTally& h = host.meter->total;
    const TrafficTally& c = car.meter->total;
    EXPECT_EQ(h.messages_out, 1u);
    EXPECT_EQ(h.blocks_out, 4u);
    EXPECT_EQ(h.resent_blocks, 1u);
    EXPECT_EQ(h.packets_out, 5u);  // three blocks, the one sent again and the copy
    EXPECT_EQ(h.packets_in, 4u);   // the car's ACKs
    EXPECT_EQ(c.packets_out, 4u);
    EXPECT_EQ(c.messages_in, 1u);
    EXPECT_EQ(c.duplicate_blocks, 1u);
    EXPECT_EQ(h.messages_in + c.messages_out + c.resent_blocks + h.duplicate_blocks, 0u);
    // Blocks 0 and 2 were acknowledged 3 ticks after they left; the resent
    // block 1 gives no sample, as its ACK may answer either copy.
    EXPECT_EQ(host.meter->round_trips_in_minute(), 2u);
    EXPECT_EQ(host.meter->round_trip_median_ticks(), 3);
    EXPECT_EQ(host.meter->round_trip_p95_ticks(), 3);
}

TEST(LinkMeter, TheMinuteHoldsTheLastSixtyWholeSeconds) {
    LinkMeter meter(0);
    EXPECT_EQ(meter.minute_seconds(), 0);
    meter.total.bytes_in += 100;  // second 0
    meter.advance(29);
    EXPECT_EQ(meter.minute().bytes_in, 0u) << "the second being counted is not in the minute";
    meter.advance(30);
    EXPECT_EQ(meter.minute().bytes_in, 100u);
    EXPECT_EQ(meter.minute_seconds(), 1);
    meter.total.bytes_in += 50;  // second 1
    meter.advance(60);
    EXPECT_EQ(meter.minute().bytes_in, 150u);
    meter.advance(60 * 30);  // seconds 2..59 close empty: second 0 is still in
    EXPECT_EQ(meter.minute().bytes_in, 150u);
    EXPECT_EQ(meter.minute_seconds(), 60);
    meter.advance(61 * 30);
    EXPECT_EQ(meter.minute().bytes_in, 50u) << "second 0 left the minute";
    meter.total.bytes_in += 7;
    meter.advance(500 * 30);  // a long stall: the minute is empty but for what came just before it
    EXPECT_EQ(meter.minute().bytes_in, 0u);
    EXPECT_EQ(meter.total.bytes_in, 157u);
}

TEST(LinkMeter, RoundTripsRankedOverTheLastMinute) {
    struct Case {
        std::vector<std::int64_t> ticks;
        std::int32_t median, p95;
    };
    const Case cases[] = {
        {{}, -1, -1},
        {{4}, 4, 4},
        {{1, 2, 3, 4}, 2, 4},
        {{10, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1}, 1, 1},  // 1 in 20 is the 5 % above
        {{10, 10, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1}, 1, 10},
    };
    for (const Case& c : cases) {
        LinkMeter meter(0);
        for (std::int64_t t : c.ticks) meter.round_trip(t);
        meter.advance(30);
        EXPECT_EQ(meter.round_trip_median_ticks(), c.median) << c.ticks.size();
        EXPECT_EQ(meter.round_trip_p95_ticks(), c.p95) << c.ticks.size();
    }
    // More samples than the ring holds keep the latest; a minute later none are left.
    LinkMeter meter(0);
    for (std::size_t i = 0; i < LinkMeter::round_trip_slots; ++i) meter.round_trip(90);
    for (std::size_t i = 0; i < LinkMeter::round_trip_slots; ++i) meter.round_trip(3);
    meter.advance(30);
    EXPECT_EQ(meter.round_trip_p95_ticks(), 3);
    meter.advance(62 * 30);
    EXPECT_EQ(meter.round_trip_median_ticks(), -1);
}

}  // namespace
