/*
 * Feeds packets to one car's connection and checks what intake does with them: the tick of last
 * contact, the lag, warnings, acknowledgements in both directions and telnet escaping. Some tests
 * hand a bare packet to on_packet, others send framed bytes through receive_bytes so that framing,
 * checksum and filter take part. The race, logger and car are shared fixture state. The last test
 * sends random but well-formed packets and checks only invariants.
 */
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "link/telnet_filter.h"
#include "race/intake.h"
#include "support/race_fixture.h"

namespace {

struct IntakeTest : ::testing::Test, RaceFixture {
    CarConnection& car = add_car(race, 2);

    void packet(const Bytes& p) { on_packet(race, car, p); }

    // Two bytes of 16 open a frame and one closes it, so a 6-byte ACK takes 9 bytes of output.
    static Bytes framed(const Bytes& p) {
        Bytes f{16, 16};
        f.insert(f.end(), p.begin(), p.end());
        f.push_back(16);
        return f;
    }
};

TEST_F(IntakeTest, EveryGoodPacketKeepsTheCarAlive) {
    const Bytes packets[] = {
        make_packet({1, 0, 0, 0}), make_packet({2, 0, 0}),   make_packet({3, 0, 0}),
        make_packet({4, 0, 9, 0}), make_packet({5, 0, 200}), make_packet({6, 0, 0, 0}),
    };
    std::int64_t t = 500;
    for (const auto& p : packets) {
        // Each packet gets a tick of its own, 501 to 506, so a value left by the packet before
        // cannot pass.
        race.tick = ++t;
        packet(p);
        EXPECT_EQ(car.last_rx_tick, t) << "type " << int(p[0]);
    }
    // Bytes that do not form a good packet do not.
    race.tick = 900;
    Bytes damaged = framed(make_packet({1, 0, 0, 0}));
    damaged[10] ^= 1;
    receive_bytes(race, car, damaged);
    receive_bytes(race, car, Bytes{16, 16, 9, 1, 2, 3});
    EXPECT_EQ(car.last_rx_tick, t);
}

TEST_F(IntakeTest, LagFromTheEchoedHostTick) {
    struct Case {
        std::uint8_t lat;
        std::int32_t before;
        std::int32_t after;
    };
    // Tick 1000 is 232 mod 256.
    const Case cases[] = {{220, 4, 12}, {240, 4, 0}, {104, 4, 0}, {105, 4, 127}, {232, 9, 0}, {0, 9, 9}, {0, 4, 4}};
    // The lag is the tick's low byte minus the echo, read as a signed byte: 232 - 220 gives 12 and
    // 232 - 105 gives 127, while 232 - 104 = 128 wraps to -128 and, like 232 - 240 = -8, ends as
    // 0. An echo of 0 leaves the lag as it was.
    race.tick = 1000;
    for (const auto& c : cases) {
        for (std::uint8_t type : {1, 3}) {  // NULL here, SLAVEPOS through position intake
            car.lag = c.before;
            packet(make_packet({type, 0, c.lat, 0}));
            EXPECT_EQ(car.lag, c.after) << "type " << int(type) << " lat " << int(c.lat);
        }
    }
}

TEST_F(IntakeTest, WarnsForEveryPacketOfAClientActingAsHost) {
    for (std::uint8_t hostbyte : {0, 2, 1, 1}) packet(make_packet({1, 0, 0, hostbyte}));
    packet(make_packet({2, 0, 0}));
    packet(make_packet({2, 0, 0}));
    const std::vector<std::string> want = {
        "[10.0.0.2:50002] remote also claims to be the host - is it set to dial (client)?",
        "[10.0.0.2:50002] remote also claims to be the host - is it set to dial (client)?",
        "[10.0.0.2:50002] received a host position packet - both sides are hosts?",
        "[10.0.0.2:50002] received a host position packet - both sides are hosts?",
    };
    EXPECT_EQ(log.lines, want);

    // The host-claim line is a level 1 line, the other level 0.
    log.lines.clear();
    logger.verbosity = 0;
    packet(make_packet({1, 0, 0, 1}));
    packet(make_packet({2, 0, 0}));
    EXPECT_EQ(log.lines, std::vector<std::string>{want[2]});
}

TEST_F(IntakeTest, AckIsQueuedBeforeTheMessageIsHandled) {
    logger.verbosity = 2;
    std::size_t output_when_handled = 0;
    bool handled = false;
    // The log line marks the moment of handling, so the output size taken here shows whether the
    // ACK was already queued.
    logger.sink = [&](std::string_view line) {
        if (line == "[car 2] <- HELLO (1001) len 3") {
            handled = true;
            output_when_handled = car.link.output.size();
        }
    };
    // Tick byte 0x5A, block 0, then length 3 and id 0x03E9 = 1001, each in four bytes with the low
    // byte first, then the payload.
    Bytes first = make_packet({4, 0x5A, 0, 3, 0, 0, 0, 0xE9, 0x03, 0, 0, 7, 8, 9});
    receive_bytes(race, car, framed(first));
    ASSERT_TRUE(handled);
    EXPECT_EQ(output_when_handled, 9u);  // the framed ACK
    auto sent = take_packets(car);
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0], make_packet({6, 0x5A, 0, 1}));
}

TEST_F(IntakeTest, AcksGoToTheSender) {
    car.link.sender.enqueue(1013, Bytes(4, 1));
    // Block 0 has to be in flight first: an ACK for block 1 must leave the sender busy, the one
    // for block 0 frees it.
    auto b = car.link.sender.next_block(0, 0, 8);
    ASSERT_TRUE(b);
    packet(make_packet({6, 0, 1, 0}));  // not our block
    EXPECT_TRUE(car.link.sender.busy);
    packet(make_packet({6, 0, 0, 0}));
    EXPECT_FALSE(car.link.sender.busy);
    EXPECT_EQ(car.link.sender.base_seq, 1);
}

TEST_F(IntakeTest, TelnetClientByteByByte) {
    car.link.filter.enabled = true;
    // An id and payload full of 255, doubled on the wire, with a negotiation
    // request in the middle of the frame.
    Bytes first = make_packet({4, 255, 0, 2, 0, 0, 0, 255, 255, 0, 0, 255, 255});
    Bytes wire = escape_output(true, framed(first));
    const Bytes negotiation{255, 253, 3};
    // Offset 20 falls just behind the doubled payload: 2 frame bytes, 4 for type, tick and block,
    // 4 for length, 6 for id, 4 for payload. Inside a pair of 255s it would break the escape.
    wire.insert(wire.begin() + 20, negotiation.begin(), negotiation.end());
    for (std::uint8_t b : wire) receive_bytes(race, car, Bytes{b});
    EXPECT_EQ(car.link.filter.replies, (Bytes{255, 251, 3}));
    EXPECT_EQ(car.link.receiver.base_seq, 1);
    // The ACK goes out escaped: its tick byte is 255.
    Bytes ack = make_packet({6, 255, 0, 1});
    EXPECT_EQ(car.link.output, escape_output(true, framed(ack)));
}

// Whatever good packets a client sends, nothing breaks: random fields in
// every type, blocks with absurd lengths and sequence numbers.
TEST_F(IntakeTest, RandomPacketsAreHandledSafely) {
    std::mt19937 rng(7);
    for (int round = 0; round < 20000; ++round) {
        std::uint8_t type = static_cast<std::uint8_t>(1 + rng() % 6);
        Bytes p(packet_length(type));
        p[0] = type;
        // The last two bytes are left for the checksum, which is written after all the other
        // fields.
        for (std::size_t i = 1; i + 2 < p.size(); ++i) p[i] = static_cast<std::uint8_t>(rng());
        if (type == 4 && rng() % 2) write_u32(p, 3, static_cast<std::uint32_t>(rng() % 3000));  // often openable
        // A block number 0 to 19 past the expected one, wrapping at 256.
        if ((type == 4 || type == 5) && rng() % 2)
            p[2] = static_cast<std::uint8_t>(car.link.receiver.base_seq + rng() % 20);
        write_u16(p, p.size() - 2, crc16(p.data(), p.size() - 2));
        race.tick = round;
        receive_bytes(race, car, framed(p));
        ASSERT_LE(car.link.receiver.last_block, 255);
        if (car.link.receiver.active) {
            ASSERT_EQ(car.link.receiver.payload.size(), car.link.receiver.announced_length);
        }
        ASSERT_GE(car.lag, 0);
        ASSERT_LE(car.lag, 127);
        car.link.output.clear();
    }
}

}  // namespace
