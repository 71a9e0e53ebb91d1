/*
 * Feeds hand-built frames straight into a TrafficDecoder, without sockets, and compares the log
 * lines it prints. The wire helpers cut a payload into numbered blocks and frame them; the decoder
 * reassembles them and prints through `logger`, and `log` collects the lines until take_lines
 * empties it. A decoder holds one open message at a time, started by its block 0 (ARQ_NEW) and
 * finished when its last missing block (ARQ) arrives. Many cases are about that state under
 * repeated, misordered, wrapping or oversized input.
 */
#include "proxy/traffic_decoder.h"

#include <gtest/gtest.h>

#include <array>
#include <string>
#include <vector>

#include "platform/log.h"
#include "protocol/layouts.h"
#include "proxy/message_fields.h"
#include "proxy_wire.h"
#include "support/log_capture.h"

namespace {

struct DecoderTest : ::testing::Test {
    Logger logger;
    LogCapture log{logger};

    // Level 3 adds the ARQ_NEW, ARQ and ACK lines, level 4 also NULL, MASTERPOS and SLAVEPOS;
    // messages already print at the default level.
    void verbosity(int v) { logger.verbosity = v; }

    std::vector<std::string> take_lines() {
        std::vector<std::string> out;
        out.swap(log.lines);
        return out;
    }

    // A message's line, its dump and, when its layout is known, its fields line
    // (whose texts message_fields_test checks).
    static std::vector<std::string> message_lines(const std::string& tag, const char* name, std::uint32_t id,
                                                  const Bytes& payload) {
        std::vector<std::string> lines{
            tag + " MESSAGE " + name + " (" + std::to_string(id) + ") len " + std::to_string(payload.size()),
            hex_dump(payload).substr(0, 2047)};  // a log line holds at most 2047 characters
        const std::string fields = message_fields(id, payload);
        // The tag and name count towards the 2047 characters, so the cut comes after joining.
        if (!fields.empty()) lines.push_back((tag + " " + name + ": " + fields).substr(0, 2047));
        return lines;
    }

    static Bytes payload_of(std::size_t n, std::uint8_t seed = 1) {
        Bytes p(n);
        // Seed 1 gives 1, 8, 15 and so on, modulo 256. Data one block (49 bytes) off differs by
        // 343 mod 256 = 87, so a block put in its neighbour's place shows up.
        for (std::size_t i = 0; i < n; ++i) p[i] = static_cast<std::uint8_t>(seed + i * 7);
        return p;
    }
};

// Feeds each block, framed, in the order given by index.
void feed_blocks(TrafficDecoder& d, std::uint32_t id, const Bytes& payload, std::uint8_t base,
                 std::initializer_list<int> order) {
    // Index j travels as sequence number base + j, modulo 256: base 40 and j 2 give 42. Leaving
    // out, repeating or reordering indexes plays lost, resent and late blocks.
    for (int j : order) d.feed(wire::frame(wire::block(id, payload, base, j)));
}

std::string slot(std::array<std::uint8_t, 7> b) { return masterpos_slot_text(std::span<const std::uint8_t, 7>(b)); }

TEST(MasterposSlot, CarEntriesAndRecords) {
    struct Row {
        std::array<std::uint8_t, 7> bytes;
        const char* text;
    };
    // In a car entry bytes 0 and 1 are dlat, a signed little-endian number: 1, 128 is 0x8001, or
    // -32767. Bytes 3 to 5 give dlong in units of 32, so 1 prints as 32 and 0xffffff as 536870880.
    // Byte 2 holds the low eight bits of the orientation, and the low six bits of byte 6 are the
    // code: 0xc0 | 7 with 0xab is car 7, orientation 3ab.
    const Row rows[] = {
        {{32, 32, 32, 0, 0, 0, 63}, " [3f: 20202000 00 00]"},              // empty entry
        {{1, 128, 0, 0, 0, 0, 1}, " [car 1 dlat -32767 dlong 0 or 000]"},  // host's car
        {{0, 128, 0, 0, 0, 0, 5}, " [car 5 dlat -32768 dlong 0 or 000]"},
        {{0, 0, 0, 1, 0, 0, 5}, " [car 5 dlat 0 dlong 32 or 000]"},
        {{0xff, 0x7f, 0, 0xff, 0xff, 0xff, 39}, " [car 39 dlat 32767 dlong 536870880 or 000]"},
        // Top two bits of byte 6 are orientation bits 8 and 9, not part of the code.
        {{2, 0, 0xab, 0, 0, 0, 0xc0 | 7}, " [car 7 dlat 2 dlong 0 or 3ab]"},
        {{0, 0, 0x01, 0, 0, 0, 0x40 | 3}, " [car 3 dlat 0 dlong 0 or 101]"},
        // Codes from 40 up are records, printed with byte 6 whole.
        {{1, 2, 3, 4, 5, 6, 40}, " [28: 01020304 05 06]"},
        {{0x10, 0x20, 0x30, 0x44, 0x85, 0x07, 60}, " [3c: 10203044 85 07]"},
        {{0xde, 0xad, 0xbe, 0xef, 9, 0, 61}, " [3d: deadbeef 09 00]"},
        {{0, 0, 0, 0, 0, 0, 0xc0 | 63}, " [ff: 00000000 00 00]"},
    };
    for (const Row& r : rows) EXPECT_EQ(slot(r.bytes), r.text) << "expected " << r.text;
}

TEST_F(DecoderTest, PacketLinesAndTheirLevels) {
    Bytes master = wire::packet(2, {7, 12});
    const std::uint8_t entries[7][7] = {
        {1, 128, 0, 0, 0, 0, 1},   {0, 128, 0xab, 1, 0, 0, 0xc5}, {32, 32, 32, 0, 0, 0, 63}, {32, 32, 32, 0, 0, 0, 63},
        {32, 32, 32, 0, 0, 0, 63}, {32, 32, 32, 0, 0, 0, 63},     {1, 0, 0, 0, 2, 0, 60}};
    // Seven slots of seven bytes follow three leading bytes, so slot 6 fills bytes 45 to 51. Slot
    // 1 ends in 0xc5, which is car 5 with both high orientation bits set, hence "or 3ab".
    for (int k = 0; k < 7; ++k)
        for (int i = 0; i < 7; ++i) master[3 + 7 * k + i] = entries[k][i];

    // The values show how each field prints: 4000000000 needs an unsigned dlong, -123456 and -5
    // need signed dlat and v, and 0x15 comes out as 15 because the flags are hex.
    Bytes slave = wire::packet(3, {200, 3, 0x15});
    write_u32(slave, 4, 4000000000u);
    write_u32(slave, 8, static_cast<std::uint32_t>(-123456));
    write_u32(slave, 12, 0xc0ffee01u);
    write_u32(slave, 16, static_cast<std::uint32_t>(-5));
    write_u32(slave, 20, 77);
    write_u32(slave, 24, 0x0000abcdu);
    slave[28] = 250;

    struct Row {
        Bytes packet;
        int level;
        std::string line;
    };
    const Row rows[] = {
        {wire::packet(1, {5, 0, 1}), 4, "C->H NULL tick   5 lat   0 host 1"},
        {wire::packet(1, {255, 127, 0}), 4, "C->H NULL tick 255 lat 127 host 0"},
        {master, 4,
         "C->H MASTERPOS tick   7 lat  12 [car 1 dlat -32767 dlong 0 or 000] [car 5 dlat -32768 dlong 32 or 3ab]"
         " [3f: 20202000 00 00] [3f: 20202000 00 00] [3f: 20202000 00 00] [3f: 20202000 00 00]"
         " [3c: 01000000 02 00]"},
        {slave, 4,
         "C->H SLAVEPOS tick 200 lat   3 flags 15 dlong 4000000000 dlat -123456 orient c0ffee01 v -5 vlat 77 "
         "dmg 0000abcd last 250"},
        {wire::packet(6, {1, 2, 3}), 3, "C->H ACK tick 1 block 2 window 3"},
        {wire::packet(6, {255, 0, 200}), 3, "C->H ACK tick 255 block 0 window 200"},
        // Blocks with no ARQ_NEW seen before are printed only.
        {wire::packet(5, {9, 77}), 3, "C->H ARQ tick 9 block 77"},
        // An announced length of 1000 leaves this message open, so no MESSAGE line follows.
        {wire::packet(4, {10, 20, 0xe8, 0x03, 0, 0, 0xe9, 0x03}), 3, "C->H ARQ_NEW tick 10 block 20"},
    };
    for (const Row& r : rows) {
        TrafficDecoder d("C->H", false, logger);
        // One level too low must print nothing, the level itself exactly one line. The decoder
        // sees the packet twice, so in the ARQ_NEW row the printed copy is a repeat for a message
        // already open.
        verbosity(r.level - 1);
        d.feed(wire::frame(r.packet));
        EXPECT_TRUE(take_lines().empty()) << r.line << " printed below its level";
        verbosity(r.level);
        d.feed(wire::frame(r.packet));
        EXPECT_EQ(take_lines(), std::vector<std::string>{r.line});
    }
}

TEST_F(DecoderTest, DefaultVerbosityShowsOnlyMessagesAndTheirDumps) {
    TrafficDecoder d("H->C", false, logger);
    const Bytes hello = payload_of(hello_layout::length);
    Bytes stream = wire::concat({wire::frame(wire::packet(1, {1, 4, 1})), wire::frame(wire::packet(2, {2, 4})),
                                 wire::frame(wire::packet(3, {3, 4})), wire::frame(wire::packet(6, {1, 2, 3}))});
    stream = wire::concat({stream, wire::message_frames(1001, hello, 0)});
    d.feed(stream);
    // The two block frames of the 69-byte HELLO (41 + 28 bytes) stay silent as well; only the
    // finished message shows.
    EXPECT_EQ(take_lines(), message_lines("H->C", "HELLO", 1001, hello));
}

TEST_F(DecoderTest, WholeMessagesOfEveryShape) {
    struct Row {
        const char* what;
        std::uint32_t id;
        std::size_t length;
        std::uint8_t base;
        const char* name;
    };
    // Block 0 carries 41 payload bytes and each later one up to 49. So 42 bytes need block 1, and
    // 90 = 41 + 49 fill blocks 0 and 1 yet still take a block 2. The 438 bytes from base 250 run
    // through numbers 250 to 255 and on from 0 to 3. The largest, 12535 bytes, ends in block 255,
    // the last that an 8-bit number can tell apart from block 0.
    const Row rows[] = {
        {"empty payload, one ARQ_NEW", 1022, 0, 0, "EXIT"},
        {"41 bytes fill block 0 exactly", 1009, 41, 3, "COMMAND"},
        {"42 bytes need one ARQ", 1003, 42, 3, "TRACKSEL"},
        {"90 bytes: the last block carries only zeros", 1002, 90, 100, "TRACKLIST"},
        {"sequence numbers wrap", 1002, 41 + 49 * 8 + 5, 250, "TRACKLIST"},
        {"unknown id", 4242, 10, 0, "?"},
        {"largest message that fits 256 blocks", 1002, 41 + 254 * 49 + 48, 17, "TRACKLIST"},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.what);
        TrafficDecoder d("C->H", false, logger);
        const Bytes payload = payload_of(r.length, static_cast<std::uint8_t>(r.length));
        d.feed(wire::message_frames(r.id, payload, r.base));
        EXPECT_EQ(take_lines(), message_lines("C->H", r.name, r.id, payload));
        EXPECT_FALSE(d.active);
    }
}

TEST_F(DecoderTest, RetransmittedMessagePrintsOnce) {
    verbosity(3);
    TrafficDecoder d("C->H", false, logger);
    const Bytes payload = payload_of(100);  // blocks 0..2 at sequence numbers 40..42
    // Lost ACKs make the sender repeat blocks, the first one too, while the
    // message is still open: the reassembly must neither restart nor finish early.
    feed_blocks(d, 1002, payload, 40, {0, 1, 0});
    // Three frames have arrived for a message of three blocks, but one is a repeat: counting
    // frames instead of distinct blocks would finish here without block 2.
    EXPECT_EQ(take_lines(), (std::vector<std::string>{"C->H ARQ_NEW tick 0 block 40", "C->H ARQ tick 0 block 41",
                                                      "C->H ARQ_NEW tick 0 block 40"}));
    // Block 2 alone completes it, which also shows that the repeated block 0 did not throw block 1
    // away.
    feed_blocks(d, 1002, payload, 40, {2});
    std::vector<std::string> expected{"C->H ARQ tick 0 block 42"};
    for (const auto& l : message_lines("C->H", "TRACKLIST", 1002, payload)) expected.push_back(l);
    EXPECT_EQ(take_lines(), expected);

    // Later repeats of any of its blocks, the whole message included, are only printed.
    feed_blocks(d, 1002, payload, 40, {0, 1, 2});
    EXPECT_EQ(take_lines(), (std::vector<std::string>{"C->H ARQ_NEW tick 0 block 40", "C->H ARQ tick 0 block 41",
                                                      "C->H ARQ tick 0 block 42"}));

    // The next message, right behind it, is reassembled normally.
    const Bytes next = payload_of(60, 9);
    // The first message used 40 to 42, so this one starts at 43 and takes 44 as well for its 60
    // bytes: two block lines, then message, dump and fields.
    d.feed(wire::message_frames(1013, next, 43));
    std::vector<std::string> lines = take_lines();
    ASSERT_EQ(lines.size(), 5u);
    EXPECT_EQ(lines[2], "C->H MESSAGE CLOCKSYNC (1013) len 60");
    EXPECT_EQ(lines[3], hex_dump(next));
    EXPECT_EQ(lines[4], "C->H CLOCKSYNC: tick " + std::to_string(read_u32(next, 0)));
}

// Sequence numbers start over within the run, so number 0 belongs to b although it follows 255.
// Neither b's resent ARQ_NEW nor the stray block 255 may open a message or print one again, and c
// at number 2 must still come through.
TEST_F(DecoderTest, ConsecutiveMessagesAcrossTheSequenceWrap) {
    TrafficDecoder d("H->C", false, logger);
    const Bytes a = payload_of(238, 1);  // blocks at 250..255
    const Bytes b = payload_of(60, 2);   // blocks at 0..1
    const Bytes c = payload_of(10, 3);   // block at 2
    d.feed(wire::message_frames(1002, a, 250));
    d.feed(wire::message_frames(1013, b, 0));
    feed_blocks(d, 1013, b, 0, {1, 0});  // repeats of b
    feed_blocks(d, 1002, a, 250, {5});   // a stray repeat of a, seen as a block without its message
    d.feed(wire::message_frames(1009, c, 2));
    std::vector<std::string> expected = message_lines("H->C", "TRACKLIST", 1002, a);
    for (const auto& l : message_lines("H->C", "CLOCKSYNC", 1013, b)) expected.push_back(l);
    for (const auto& l : message_lines("H->C", "COMMAND", 1009, c)) expected.push_back(l);
    EXPECT_EQ(take_lines(), expected);
}

TEST_F(DecoderTest, BlocksOutOfOrderAndFromTheMiddleOfATransfer) {
    TrafficDecoder d("C->H", false, logger);
    const Bytes payload = payload_of(150);  // blocks 0..3
    // Blocks before their ARQ_NEW (the relay started mid-transfer) are not kept...
    feed_blocks(d, 1002, payload, 0, {2, 3, 0, 1});
    // Blocks 2 and 3 came first and were dropped, so after 0 and 1 the message is still open with
    // two gaps.
    EXPECT_TRUE(take_lines().empty());
    EXPECT_TRUE(d.active);
    // ...but once the message is open, their retransmissions complete it in any order.
    feed_blocks(d, 1002, payload, 0, {3, 2});
    EXPECT_EQ(take_lines(), message_lines("C->H", "TRACKLIST", 1002, payload));
}

TEST_F(DecoderTest, NewFirstBlockReplacesAnOpenMessage) {
    TrafficDecoder d("C->H", false, logger);
    const Bytes abandoned = payload_of(120);
    feed_blocks(d, 1002, abandoned, 10, {0, 1});
    const Bytes next = payload_of(30, 5);
    d.feed(wire::message_frames(1009, next, 10));  // same first sequence number, open message: ignored
    EXPECT_TRUE(take_lines().empty());
    d.feed(wire::message_frames(1009, next, 11));  // another sequence number: replaces it
    // Number 11 was block 1 of the abandoned message, yet here it comes as an ARQ_NEW: the packet
    // type, not the number alone, decides that a message starts.
    EXPECT_EQ(take_lines(), message_lines("C->H", "COMMAND", 1009, next));
    feed_blocks(d, 1002, abandoned, 10, {2});  // the rest of the abandoned one is printed only
    EXPECT_TRUE(take_lines().empty());
}

TEST_F(DecoderTest, OversizedAnnouncementsNeverOverrunTheTables) {
    struct Row {
        const char* what;
        std::uint32_t announced;
        bool opened;
    };
    // 41 + 254 * 49 + 48 = 12535 bytes end in block 255 and fit the 256 table entries; one byte
    // more, 41 + 255 * 49 = 12536, needs block 256, so the message is not opened at all.
    const Row rows[] = {
        {"256 blocks (last block 255)", 41 + 254 * 49 + 48, true},
        {"last block 256: would need a 257th table entry", 41 + 255 * 49, false},
        {"largest length kept", 65536, false},
        {"length beyond the cut", 0xfffffff0u, false},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.what);
        TrafficDecoder d("H->C", false, logger);
        const Bytes payload = payload_of(300);
        d.feed(wire::frame(wire::block(1002, payload, 0, 0, 0, r.announced)));
        EXPECT_EQ(d.active, r.opened);
        // Every sequence number, twice round: nothing is indexed out of range,
        // and only a message that fits completes, once.
        for (int j = 1; j < 512; ++j) d.feed(wire::frame(wire::block(1002, payload, 0, j)));
        // In the row that fits, j = 255 completes the message, and the second round from 256 on
        // repeats numbers already seen.
        int messages = 0;
        for (const std::string& l : take_lines()) messages += l.rfind("H->C MESSAGE", 0) == 0;
        EXPECT_EQ(messages, r.opened ? 1 : 0);
        if (r.opened) {
            EXPECT_EQ(d.announced_length, r.announced);
            EXPECT_EQ(d.payload.size(), r.announced);
        }
    }
    // A refused message also closes the one that was open, and the next one works.
    TrafficDecoder d("H->C", false, logger);
    const Bytes small = payload_of(20);
    feed_blocks(d, 1002, payload_of(120), 0, {0});
    d.feed(wire::frame(wire::block(1002, small, 1, 0, 0, 100000)));
    EXPECT_FALSE(d.active);
    d.feed(wire::message_frames(1013, small, 2));
    EXPECT_EQ(take_lines(), message_lines("H->C", "CLOCKSYNC", 1013, small));
}

TEST_F(DecoderTest, DirectionsAreIndependent) {
    verbosity(3);
    TrafficDecoder to_host("C->H", false, logger);
    TrafficDecoder to_client("H->C", false, logger);
    const Bytes a = payload_of(95, 1);
    const Bytes b = payload_of(95, 2);
    // Both directions use the same sequence numbers at the same time.
    for (int j = 0; j <= 2; ++j) {
        // State shared between decoders would mix a and b here, since both blocks carry number j.
        to_host.feed(wire::frame(wire::block(1002, a, 0, j)));
        to_client.feed(wire::frame(wire::block(1002, b, 0, j)));
    }
    // Both decoders write to one log, and a message prints within the feed that completes it, so
    // the C->H message lines land before the last H->C block line.
    std::vector<std::string> expected{"C->H ARQ_NEW tick 0 block 0", "H->C ARQ_NEW tick 0 block 0",
                                      "C->H ARQ tick 0 block 1", "H->C ARQ tick 0 block 1", "C->H ARQ tick 0 block 2"};
    for (const auto& l : message_lines("C->H", "TRACKLIST", 1002, a)) expected.push_back(l);
    expected.push_back("H->C ARQ tick 0 block 2");
    for (const auto& l : message_lines("H->C", "TRACKLIST", 1002, b)) expected.push_back(l);
    EXPECT_EQ(take_lines(), expected);
}

TEST_F(DecoderTest, SameLinesWhetherFedWholeOrByteByByte) {
    verbosity(4);
    Bytes hello = payload_of(hello_layout::length);
    // Index 3 falls in block 0 and index 50 in block 1, so each block has a 255 to double.
    hello[3] = hello[50] = 255;  // doubled on the wire in telnet mode
    Bytes damaged = wire::frame(wire::packet(6, {1, 2, 3}));
    damaged[5] ^= 1;  // wrong checksum: no line
    const Bytes packets = wire::concat({wire::frame(wire::packet(1, {1, 2, 1})), damaged,
                                        wire::message_frames(1001, hello, 5), wire::frame(wire::packet(6, {8, 5, 6}))});
    struct Row {
        const char* what;
        bool telnet;
        Bytes stream;
    };
    // Inside the subnegotiation (255 250 to 255 240) the pair 255 255 is a literal 255 and must
    // not end it. The last two bytes are a command without an option byte.
    const Bytes negotiation{255, 251, 3, 255, 253, 0, 255, 250, 24, 1, 255, 255, 255, 240, 255, 241};
    const Row rows[] = {
        {"plain", false, packets},
        {"telnet", true, wire::concat({negotiation, wire::telnet_escaped(packets), negotiation})},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.what);
        TrafficDecoder whole("C->H", r.telnet, logger);
        whole.feed(r.stream);
        const std::vector<std::string> expected = take_lines();
        // One NULL line, none for the damaged frame, two for the blocks, three for the message and
        // one ACK line make seven.
        ASSERT_EQ(expected.size(), 7u);
        EXPECT_EQ(expected[0], "C->H NULL tick   1 lat   2 host 1");
        EXPECT_EQ(expected[1], "C->H ARQ_NEW tick 0 block 5");
        EXPECT_EQ(expected[2], "C->H ARQ tick 0 block 6");
        EXPECT_EQ(expected[3], "C->H MESSAGE HELLO (1001) len 69");
        EXPECT_EQ(expected[4], hex_dump(hello));
        EXPECT_EQ(expected[5].rfind("C->H HELLO: role ", 0), 0u);
        EXPECT_EQ(expected[6], "C->H ACK tick 8 block 5 window 6");
        // The decoder only listens in, so its telnet filter must not leave answers behind.
        EXPECT_TRUE(whole.filter.replies.empty());

        TrafficDecoder bytewise("C->H", r.telnet, logger);
        for (std::uint8_t b : r.stream) {
            // This puts a cut between each pair of bytes, also between a 255 and its partner, so
            // all parsing state must carry over from call to call.
            bytewise.feed(std::span<const std::uint8_t>(&b, 1));
            EXPECT_TRUE(bytewise.filter.replies.empty());
        }
        EXPECT_EQ(take_lines(), expected);
    }
}

TEST_F(DecoderTest, SplitPacketIsPrintedOnceWhenItsLastByteArrives) {
    verbosity(3);
    TrafficDecoder d("H->C", false, logger);
    const Bytes f = wire::frame(wire::packet(6, {4, 5, 6}));
    // Five bytes are less than the whole frame, so the decoder has to keep them without printing
    // until the rest comes.
    d.feed(std::span(f).first(5));
    EXPECT_TRUE(take_lines().empty());
    d.feed(std::span(f).subspan(5));
    EXPECT_EQ(take_lines(), std::vector<std::string>{"H->C ACK tick 4 block 5 window 6"});
}

}  // namespace
