/*
 * Checks the link's byte layer: the CRC-16, how send_packet frames and escapes packets, and how
 * FrameScanner cuts a byte stream back into packets. The helpers build frames by hand and collect
 * what the scanner passes to its callback, so expected bytes don't come from the code under test.
 * Scanner tests compare two things, the packets handed on and the bytes left in the scanner's
 * buffer, since that remainder decides how the next feed is read. A table covers named edge cases,
 * and random streams are then run against ReferenceScanner in several chunk sizes.
 */
#include <gtest/gtest.h>

#include <ostream>

#include <random>
#include <string>
#include <vector>

#include "link/endpoint.h"
#include "link/frame.h"
#include "link/reference_scanner.h"
#include "link/telnet_filter.h"
#include "support/packets.h"

namespace {

TelnetFilter telnet_on() {
    TelnetFilter f;
    f.enabled = true;
    return f;
}

// Copies each packet inside the callback, because a span owns nothing and the scanner's bytes may
// change once it moves on. Packets completed by this call are returned; unfinished bytes stay in s
// for the next one.
std::vector<Bytes> feed_all(FrameScanner& s, std::span<const std::uint8_t> bytes) {
    std::vector<Bytes> out;
    s.feed(bytes, [&](std::span<const std::uint8_t> p) { out.emplace_back(p.begin(), p.end()); });
    return out;
}

// Adds the two sync bytes and the closing 16 but no checksum, so the packet must already end in
// one. Nothing is escaped: a 16 inside the packet goes in as it is.
Bytes frame(const Bytes& packet) {
    Bytes f{16, 16};
    f.insert(f.end(), packet.begin(), packet.end());
    f.push_back(16);
    return f;
}

Bytes cat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

TEST(Crc16, CheckValueAndAckExample) {
    const std::string digits = "123456789";
    EXPECT_EQ(crc16(reinterpret_cast<const std::uint8_t*>(digits.data()), digits.size()), 0x4B37);
    const std::uint8_t ack_head[] = {6, 1, 2, 3};
    EXPECT_EQ(crc16(ack_head, 4), 0x0D10);
    // With no bytes to read, the result is the starting value, and the null pointer must not be
    // followed.
    EXPECT_EQ(crc16(nullptr, 0), 0xFFFF);
}

TEST(Crc16, MatchesTheBitwiseDefinition) {
    // Works one bit at a time, lowest bit first, from 0xFFFF, as a slow but plain yardstick for
    // crc16.
    auto bitwise = [](const Bytes& d) {
        std::uint16_t crc = 0xFFFF;
        for (std::uint8_t b : d) {
            crc ^= b;
            for (int i = 0; i < 8; ++i) crc = (crc & 1) ? static_cast<std::uint16_t>((crc >> 1) ^ 0xA001) : crc >> 1;
        }
        return crc;
    };
    // Every length around the eight-byte steps, from any start in a buffer.
    std::mt19937 rng(3);
    for (int n = 0; n < 4000; ++n) {
        Bytes buffer(rng() % 130);
        for (auto& b : buffer) b = static_cast<std::uint8_t>(rng());
        // An empty buffer would make this a modulo by zero. Otherwise from stays below the size,
        // so at least one byte is left to sum.
        const std::size_t from = buffer.empty() ? 0 : rng() % buffer.size();
        const Bytes d(buffer.begin() + static_cast<std::ptrdiff_t>(from), buffer.end());
        ASSERT_EQ(crc16(buffer.data() + from, d.size()), bitwise(d)) << d.size() << " bytes from " << from;
    }
}

TEST(SendPacket, FramesAckExample) {
    LinkEndpoint ep;
    ep.output = {9};                        // already waiting: the frame goes behind it
    AckPacket ack{6, 1, 2, 3, 0xAA, 0xBB};  // checksum bytes are overwritten
    send_packet(ep, ack);
    // The checksum 0x0D10 goes out low byte first, as 16 then 13. That first 16 is therefore
    // packet data, while the last one closes the frame.
    EXPECT_EQ(ep.output, (Bytes{9, 16, 16, 6, 1, 2, 3, 16, 13, 16}));
    EXPECT_EQ(ack[4], 16);
    EXPECT_EQ(ack[5], 13);
}

TEST(SendPacket, TelnetModeDoublesEvery255OfTheFrame) {
    // Find an ACK whose checksum holds a 255 too, so the escaping is seen to
    // cover the checksum and not only the packet body.
    AckPacket ack{};
    bool found = false;
    for (int t = 0; t < 65536 && !found; ++t) {
        // Byte 2 is fixed at 255 so the body needs escaping too; t is spread over bytes 1 and 3 to
        // vary the checksum.
        ack = AckPacket{6, static_cast<std::uint8_t>(t), 255, static_cast<std::uint8_t>(t >> 8), 0, 0};
        const std::uint16_t c = crc16(ack.data(), 4);
        found = (c & 0xFF) == 0xFF || (c >> 8) == 0xFF;
    }
    ASSERT_TRUE(found);
    LinkEndpoint ep;
    ep.filter.enabled = true;
    send_packet(ep, ack);

    Bytes expected;
    // Reads ack after send_packet has written its checksum, so the expected frame holds the final
    // bytes. Each 255 is then doubled, as telnet requires for a literal 255.
    for (std::uint8_t b : frame(Bytes(ack.begin(), ack.end()))) {
        expected.push_back(b);
        if (b == 255) expected.push_back(255);
    }
    EXPECT_EQ(ep.output, expected);

    // And the receiving side restores it.
    TelnetFilter rx = telnet_on();
    Bytes decoded = rx.decode(ep.output.data(), ep.output.size());
    FrameScanner scanner;
    auto packets = feed_all(scanner, decoded);
    ASSERT_EQ(packets.size(), 1u);
    EXPECT_EQ(packets[0], Bytes(ack.begin(), ack.end()));
}

// One row of the scanner table: the stream fed in, the packets expected in order, and what the
// scanner's buffer must hold once the stream is used up.
struct ScanCase {
    const char* name;
    Bytes stream;
    std::vector<Bytes> packets;
    Bytes kept;
};

std::vector<ScanCase> scan_cases() {
    const Bytes ack = make_packet({6, 1, 2, 3});                // checksum bytes hold a 16
    const Bytes ack16 = make_packet({6, 16, 16, 16});           // 16 16 inside the packet
    const Bytes slave = make_packet({3, 9, 0, 0, 16, 16, 16});  // 31 bytes
    const Bytes arq = make_packet({5, 1, 2, 16, 16, 7});        // 54 bytes
    Bytes bad = arq;
    // Flips one bit in the body and leaves the type byte alone, so the length still fits and the
    // checksum is what fails.
    bad[20] ^= 1;
    // A damaged ARQ whose body carries a whole good frame.
    Bytes carrier = make_packet({5, 1, 2});
    const Bytes inner = frame(ack);
    // The inner frame is 9 bytes (2 sync, 6 packet, 1 closing) and fills bytes 10 to 18, well
    // inside the 54. To find it, the scanner must search again within the frame it rejected rather
    // than skip its full length.
    std::copy(inner.begin(), inner.end(), carrier.begin() + 10);
    // Byte 52 is the first of the two checksum bytes at the end of the 54.
    carrier[52] ^= 0x55;
    // An ACK whose checksum ends in 16: a packet that ends the buffer leaves
    // that 16 behind as a possible first half of the next sync.
    Bytes ends16;
    for (int t = 0; t < 65536 && ends16.empty(); ++t) {
        Bytes p = make_packet({6, static_cast<std::uint8_t>(t), static_cast<std::uint8_t>(t >> 8), 0});
        if (p[5] == 16) ends16 = p;
    }

    // A closing 16 stays in the buffer because it may be the first half of the next sync; any
    // other byte after it clears it, as the trailing 5 and 1 do in some rows. An unfinished frame
    // is kept from its sync: with 9, 16, 16 and 30 packet bytes, the 9 goes and 32 bytes remain.
    return {
        {"single frame keeps its trailing 16", frame(ack), {ack}, {16}},
        {"extra sync bytes skipped", cat({{16, 16, 16, 16}, ack, {16}}), {ack}, {16}},
        {"16s inside the packet", frame(ack16), {ack16}, {16}},
        {"slavepos and arq", cat({frame(slave), frame(arq)}), {slave, arq}, {16}},
        {"two frames back to back", cat({frame(ack), frame(ack16)}), {ack, ack16}, {16}},
        {"bytes before a sync dropped", cat({{1, 2, 3, 16, 4}, frame(ack), {5}}), {ack}, {}},
        {"no sync, last byte 16 kept", {1, 2, 16}, {}, {16}},
        {"no sync, other last byte dropped", {1, 16, 2}, {}, {}},
        {"only 16s kept from the sync", {7, 16, 16, 16}, {}, {16, 16, 16}},
        {"incomplete frame kept from its sync",
         cat({{9, 16, 16}, Bytes(arq.begin(), arq.begin() + 30)}),
         {},
         cat({{16, 16}, Bytes(arq.begin(), arq.begin() + 30)})},
        {"byte 0 after sync is not a packet", cat({{16, 16, 0}, frame(ack)}), {ack}, {16}},
        {"byte 7 after sync is not a packet", cat({{16, 16, 7}, frame(ack)}), {ack}, {16}},
        {"bad checksum dropped", cat({frame(bad), {1}}), {}, {}},
        {"good frame inside a damaged one found", cat({frame(carrier), {1}}), {ack}, {}},
        {"bad frame then good frame", cat({frame(bad), frame(arq)}), {arq}, {16}},
        {"packet ending the buffer with a checksum 16 keeps it", cat({{16, 16}, ends16}), {ends16}, {16}},
    };
}

// Test names and failure messages show the case's name, not its bytes.
void PrintTo(const ScanCase& c, std::ostream* os) { *os << c.name; }

class ScanTable : public ::testing::TestWithParam<ScanCase> {};

TEST_P(ScanTable, WholeFeed) {
    const auto& c = GetParam();
    FrameScanner s;
    EXPECT_EQ(feed_all(s, c.stream), c.packets);
    EXPECT_EQ(s.buffer, c.kept);
}

// Runs the same rows with every possible split, so neither the packets nor the remainder may
// depend on how the bytes were grouped.
TEST_P(ScanTable, OneBytePerFeed) {
    const auto& c = GetParam();
    FrameScanner s;
    std::vector<Bytes> packets;
    for (std::size_t i = 0; i < c.stream.size(); ++i) {
        for (auto& p : feed_all(s, std::span(c.stream).subspan(i, 1))) packets.push_back(std::move(p));
    }
    EXPECT_EQ(packets, c.packets);
    EXPECT_EQ(s.buffer, c.kept);
}

INSTANTIATE_TEST_SUITE_P(Cases, ScanTable, ::testing::ValuesIn(scan_cases()), [](const auto& info) {
    std::string n = info.param.name;
    // GoogleTest allows only letters, digits and underscores here, so "slavepos and arq" becomes
    // slavepos_and_arq. The cast matters because isalnum is undefined for negative char values.
    for (char& ch : n)
        if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
    return n;
});

TEST(FrameScanner, FrameSplitByteByByteIsHandedOnWithItsLastByte) {
    const Bytes f = frame(make_packet({4, 1, 0, 5, 0, 0, 0, 0xE9, 0x03}));
    FrameScanner s;
    // Stops before the last two bytes: a 9-byte frame feeds indexes 0 to 6 here, leaving 7, the
    // packet's last byte, and 8, the closing 16.
    for (std::size_t i = 0; i + 1 < f.size() - 1; ++i) EXPECT_TRUE(feed_all(s, std::span(f).subspan(i, 1)).empty());
    // The last packet byte is the second-to-last frame byte.
    EXPECT_EQ(feed_all(s, std::span(f).subspan(f.size() - 2, 1)).size(), 1u);
    // The closing 16 completes nothing: the packet was handed on without waiting for it.
    EXPECT_TRUE(feed_all(s, std::span(f).subspan(f.size() - 1, 1)).empty());
}

TEST(FrameScanner, LongRunsOf16AreBoundedAndDoNotHideLaterFrames) {
    const Bytes ack = make_packet({6, 1, 2, 3});
    FrameScanner s;
    // Up to 4096 bytes may wait after a scan; more are discarded whole.
    EXPECT_TRUE(feed_all(s, Bytes(4096, 16)).empty());
    EXPECT_EQ(s.buffer.size(), 4096u);
    // One more byte makes 4097, over the limit, so the whole buffer goes. The scanner is then
    // empty for the long stream below.
    EXPECT_TRUE(feed_all(s, Bytes(1, 16)).empty());
    EXPECT_TRUE(s.buffer.empty());

    // A megabyte of 16 ending in a non-type byte, then a good frame: the run
    // is rejected once, not once per position inside it.
    Bytes stream(1 << 20, 16);
    stream.push_back(9);
    const Bytes f = frame(ack);
    stream.insert(stream.end(), f.begin(), f.end());
    // The stream is far longer than 4096 bytes, yet its good frame is found, since the limit
    // applies to what remains after a scan and not to the size of a feed.
    EXPECT_EQ(feed_all(s, stream), std::vector<Bytes>{ack});
    EXPECT_EQ(s.buffer, (Bytes{16}));

    // The same run ending in a damaged frame.
    Bytes bad = ack;
    // Damages the last checksum byte, so the run of 16s now leads into a packet of valid type that
    // fails its check.
    bad[5] ^= 1;
    Bytes stream2(1 << 20, 16);
    stream2.insert(stream2.end(), bad.begin(), bad.end());
    stream2.insert(stream2.end(), f.begin(), f.end());
    FrameScanner s2;
    EXPECT_EQ(feed_all(s2, stream2), std::vector<Bytes>{ack});
}

// Random streams rich in 16: runs of 16 of all lengths, good frames of every
// type, damaged frames, frames cut short, stray type bytes and noise.
Bytes random_stream(std::mt19937& rng) {
    std::uniform_int_distribution<int> pick(0, 99);
    auto byte = [&] { return static_cast<std::uint8_t>(rng()); };
    Bytes out;
    const int parts = std::uniform_int_distribution<int>(1, 40)(rng);
    for (int n = 0; n < parts; ++n) {
        const int what = pick(rng);
        if (what < 30) {
            const int run = pick(rng) < 90 ? std::uniform_int_distribution<int>(1, 12)(rng)
                                           : std::uniform_int_distribution<int>(13, 400)(rng);
            out.insert(out.end(), static_cast<std::size_t>(run), 16);
        } else if (what < 70) {
            const std::uint8_t type = static_cast<std::uint8_t>(std::uniform_int_distribution<int>(1, 6)(rng));
            Bytes p(packet_length(type));
            p[0] = type;
            // Leaves the last two bytes free for the checksum, and makes about three in ten body
            // bytes 16 so that false syncs turn up inside packets.
            for (std::size_t i = 1; i + 2 < p.size(); ++i) p[i] = pick(rng) < 30 ? 16 : byte();
            write_u16(p, p.size() - 2, crc16(p.data(), p.size() - 2));
            const int fate = pick(rng);
            // The mask is 1 to 255 and never 0, so the chosen byte really changes. It may be the
            // type byte, which also alters the length the scanner expects.
            if (fate < 20) p[std::uniform_int_distribution<std::size_t>(0, p.size() - 1)(rng)] ^= 1 + byte() % 255;
            // The new length is at most one less than the full size, so a cut packet lacks at
            // least one byte and may be empty.
            if (fate >= 20 && fate < 30) p.resize(std::uniform_int_distribution<std::size_t>(0, p.size() - 1)(rng));
            // One frame in five gets a single 16, which makes a sync only if the byte before it
            // happens to be 16 as well.
            const Bytes head = pick(rng) < 80 ? Bytes{16, 16} : Bytes{16};
            out.insert(out.end(), head.begin(), head.end());
            out.insert(out.end(), p.begin(), p.end());
            if (pick(rng) < 70) out.push_back(16);
        } else if (what < 85) {
            // The range 0 to 7 takes in the six packet types and the invalid value on either side
            // of them.
            out.push_back(static_cast<std::uint8_t>(std::uniform_int_distribution<int>(0, 7)(rng)));
        } else {
            const int k = std::uniform_int_distribution<int>(1, 20)(rng);
            for (int i = 0; i < k; ++i) out.push_back(byte());
        }
    }
    return out;
}

// Each seed's stream is scanned whole, byte by byte and in random chunks of 1 to 80 bytes, with
// fresh scanners each time.
TEST(FrameScanner, MatchesPlainRulesOnRandomStreams) {
    for (std::uint32_t seed = 1; seed <= 1500; ++seed) {
        std::mt19937 rng(seed);
        const Bytes stream = random_stream(rng);
        for (int mode = 0; mode < 3; ++mode) {
            FrameScanner fast;
            ReferenceScanner plain;
            std::vector<Bytes> got;
            std::vector<Bytes> want;
            std::size_t at = 0;
            while (at < stream.size()) {
                std::size_t n = stream.size() - at;  // mode 0: whole
                if (mode == 1) n = 1;
                // Capped at what is left, so the last chunk doesn't run past the end of the
                // stream.
                if (mode == 2) n = std::min(n, std::uniform_int_distribution<std::size_t>(1, 80)(rng));
                auto chunk = std::span(stream).subspan(at, n);
                at += n;
                for (auto& p : feed_all(fast, chunk)) got.push_back(std::move(p));
                plain.feed(chunk, want);
                // Comparing the buffers after every chunk stops at the first chunk where the
                // scanners part ways, and the message gives the seed, mode and position needed to
                // repeat it.
                ASSERT_EQ(fast.buffer, plain.buffer) << "seed " << seed << " mode " << mode << " at " << at;
            }
            ASSERT_EQ(got, want) << "seed " << seed << " mode " << mode;
        }
    }
}

}  // namespace
