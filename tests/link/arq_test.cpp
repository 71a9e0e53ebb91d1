/*
 * Drives the sender and receiver of link/arq.h with packets in memory, first each end alone, then
 * both together. The sender cuts a queued message into numbered blocks and repeats a block until
 * an ACK names its sequence; the receiver answers blocks and hands over the message once the last
 * gap is filled. Time is a tick number passed in by the test, so the test decides when a block is
 * due again. The two ends share nothing but packets, and their base sequences must start equal and
 * then move on by the same number of blocks per message.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <numeric>
#include <optional>
#include <random>
#include <vector>

#include "link/arq.h"

namespace {

// Byte i holds i + 1 cut to eight bits, so a block stored in the wrong place shows as wrong
// values. In a 91-byte payload the last byte is 91; in longer ones 255 is followed by 0.
Bytes counting_payload(std::size_t n) {
    Bytes p(n);
    for (std::size_t i = 0; i < n; ++i) p[i] = static_cast<std::uint8_t>(i + 1);
    return p;
}

// Blocks due now, until the sender has none.
std::vector<FullPacket> drain(ArqSender& s, std::int64_t now, std::int64_t interval = 8) {
    // The loop ends because a block that has just left is not due again at the same tick. With an
    // interval of 0 a block without an ACK would be due at once and the loop would never end.
    std::vector<FullPacket> out;
    while (auto b = s.next_block(now, static_cast<std::uint8_t>(now), interval)) out.push_back(*b);
    return out;
}

// Echoes the tick and sequence of the block, as the receiver does. The window byte can stay 0
// because the sender makes no use of it.
AckPacket ack_of(const FullPacket& block, std::uint8_t window = 0) {
    return AckPacket{6, block[1], block[2], window, 0, 0};
}

// A block as the game would send it (checksum left 0; the receiver never
// sees the checksum).
FullPacket block(std::uint8_t type, std::uint8_t tick, std::uint8_t seq, std::initializer_list<std::uint8_t> data = {},
                 std::size_t at = 3) {
    FullPacket b{};
    b[0] = type;
    b[1] = tick;
    b[2] = seq;
    // The copy checks no bounds: data placed from `at` must fit in the packet.
    std::copy(data.begin(), data.end(), b.begin() + static_cast<std::ptrdiff_t>(at));
    return b;
}

FullPacket first_block(std::uint8_t tick, std::uint8_t seq, std::uint32_t length, std::uint32_t id) {
    FullPacket b = block(4, tick, seq);
    // The header of a first block is the payload length at byte 3 and the message id at byte 7,
    // which leaves 41 data bytes from byte 11. Later blocks carry 49 from byte 3.
    write_u32(b, 3, length);
    write_u32(b, 7, id);
    return b;
}

// Every block of a message, as a lossless sender cuts it.
std::vector<FullPacket> all_blocks(std::uint8_t base, std::uint32_t id, const Bytes& payload) {
    // Each block is acknowledged before the next is asked for, so the window keeps moving and a
    // message of more than fifteen blocks comes out whole with the clock standing at 0. The loop
    // ends when the last ACK has closed the message and the queue is empty.
    ArqSender s;
    s.base_seq = base;
    s.enqueue(id, payload);
    std::vector<FullPacket> out;
    while (auto b = s.next_block(0, 0, 8)) {
        out.push_back(*b);
        s.on_ack(ack_of(*b));
    }
    return out;
}

std::optional<AckPacket> ack_from(ArqReceiver& r, const FullPacket& b) { return r.on_block(b).ack; }

TEST(ArqBlocks, LastBlockRule) {
    // Up to 41 bytes fit in block 0, so the last index is 0. Above that it is (length - 41) / 49 +
    // 1, rounded down: 42 gives 1, 90 gives 49 / 49 + 1 = 2, and 139 gives 98 / 49 + 1 = 3. A
    // payload that exactly fills a later block therefore gets one more block.
    const std::pair<std::uint32_t, int> cases[] = {{0, 0},  {1, 0},   {41, 0},  {42, 1},      {90, 2},
                                                   {91, 2}, {139, 3}, {140, 3}, {12535, 255}, {12536, 256}};
    for (auto [length, n] : cases) {
        EXPECT_EQ(last_block_for(length), n) << length;
        // Index 256 would mean 257 blocks, more than a one-byte sequence can tell apart, so that
        // length is checked in the formula but never sent.
        if (length <= max_message_payload) {
            auto blocks = all_blocks(0, 1, Bytes(length, 1));
            ASSERT_EQ(blocks.size(), static_cast<std::size_t>(n + 1)) << length;
            EXPECT_EQ(blocks.front()[0], 4);
            for (std::size_t j = 1; j < blocks.size(); ++j) EXPECT_EQ(blocks[j][0], 5);
        }
    }
}

TEST(ArqBlocks, LayoutOfA91ByteMessage) {
    ArqSender s;
    // The four bytes of the id differ, so the header check below also proves that the low byte
    // goes first.
    s.enqueue(0x0A0B0C0D, counting_payload(91));
    auto blocks = drain(s, 7);
    ASSERT_EQ(blocks.size(), 3u);

    const FullPacket& b0 = blocks[0];
    EXPECT_EQ((Bytes{b0.begin(), b0.begin() + 11}), (Bytes{4, 7, 0, 91, 0, 0, 0, 0x0D, 0x0C, 0x0B, 0x0A}));
    for (int i = 0; i < 41; ++i) EXPECT_EQ(b0[11 + i], i + 1);
    EXPECT_EQ(b0[52], 0);
    EXPECT_EQ(b0[53], 0);

    const FullPacket& b1 = blocks[1];
    EXPECT_EQ((Bytes{b1.begin(), b1.begin() + 3}), (Bytes{5, 7, 1}));
    for (int i = 0; i < 49; ++i) EXPECT_EQ(b1[3 + i], 42 + i);

    const FullPacket& b2 = blocks[2];
    EXPECT_EQ((Bytes{b2.begin(), b2.begin() + 4}), (Bytes{5, 7, 2, 91}));
    // 41 + 49 = 90 bytes went before, so byte 91 is alone in this block and the rest must be zero,
    // not left over from the block before.
    EXPECT_TRUE(std::all_of(b2.begin() + 4, b2.end(), [](auto v) { return v == 0; }));
}

TEST(ArqBlocks, NinetyByteMessageEndsInABlockOfZeros) {
    auto blocks = all_blocks(0, 1, counting_payload(90));
    ASSERT_EQ(blocks.size(), 3u);
    // The last payload byte sits in the last data place of block 1. Block 2 carries no payload,
    // yet the receiver counts it in and the message is not complete without it.
    EXPECT_EQ(blocks[1][51], 90);
    EXPECT_TRUE(std::all_of(blocks[2].begin() + 3, blocks[2].end(), [](auto v) { return v == 0; }));
}

TEST(ArqBlocks, EmptyMessageIsOneFirstBlockAndCompletesAtTheReceiver) {
    auto blocks = all_blocks(0, 1001, {});
    ASSERT_EQ(blocks.size(), 1u);
    EXPECT_EQ(read_u32(blocks[0], 3), 0u);
    EXPECT_EQ(read_u32(blocks[0], 7), 1001u);

    ArqReceiver r;
    auto res = r.on_block(first_block(33, 0, 0, 1001));
    ASSERT_TRUE(res.ack);
    // The ACK repeats tick 33 and sequence 0, and its window byte is already 1: the single block
    // completed the message, so the base had moved before the answer was made.
    EXPECT_EQ(*res.ack, (AckPacket{6, 33, 0, 1, 0, 0}));
    ASSERT_TRUE(res.message);
    EXPECT_EQ(res.message->id, 1001u);
    EXPECT_TRUE(res.message->payload.empty());
    EXPECT_FALSE(r.active);
    EXPECT_EQ(r.base_seq, 1);
}

TEST(ArqSequence, WrapsAroundFromBase250) {
    const Bytes payload = counting_payload(450);  // N = 9: ten blocks
    ArqSender s;
    s.base_seq = 250;
    s.enqueue(1002, payload);
    auto blocks = drain(s, 0);
    ASSERT_EQ(blocks.size(), 10u);
    // The sequence is the base plus the block index, cut to eight bits: index 6 gives 250 + 6 =
    // 256, sent as 0.
    const std::uint8_t seqs[] = {250, 251, 252, 253, 254, 255, 0, 1, 2, 3};
    for (std::size_t j = 0; j < 10; ++j) EXPECT_EQ(blocks[j][2], seqs[j]);

    ArqReceiver r;
    r.base_seq = 250;
    std::optional<Message> done;
    std::optional<AckPacket> last_ack;
    // In this order block 0 stays unacknowledged until the last ACK, so the message may not end
    // before the loop does.
    for (auto it = blocks.rbegin(); it != blocks.rend(); ++it) s.on_ack(ack_of(*it));  // acks in reverse order
    for (const auto& b : blocks) {
        auto res = r.on_block(b);
        last_ack = res.ack;
        if (res.message) done = res.message;
    }
    EXPECT_FALSE(s.busy);
    // 250 + 10 blocks = 260, which is 4 in eight bits. Both ends must reach the same number or the
    // next message would not be accepted.
    EXPECT_EQ(s.base_seq, 4);
    ASSERT_TRUE(done);
    EXPECT_EQ(done->payload, payload);
    EXPECT_EQ((*last_ack)[3], 4);
    EXPECT_EQ(r.base_seq, 4);

    s.enqueue(1003, {});
    auto next = drain(s, 1);
    ASSERT_EQ(next.size(), 1u);
    EXPECT_EQ(next[0][0], 4);
    EXPECT_EQ(next[0][2], 4);
}

TEST(ArqSender, WindowHoldsFifteenBlocksFromTheFirstUnacknowledged) {
    ArqSender s;
    s.enqueue(1, Bytes(41 + 49 * 19, 7));  // N = 20
    auto first = drain(s, 0);
    ASSERT_EQ(first.size(), 15u);
    for (std::size_t j = 0; j < 15; ++j) EXPECT_EQ(first[j][2], j);

    s.on_ack(ack_of(first[3]));  // not the first missing one: the window stays
    // One tick after sending, nothing is due again at the interval of 8, so whatever drain
    // returned here would be a block from beyond the window.
    EXPECT_TRUE(drain(s, 1).empty());
    s.on_ack(ack_of(first[0]));
    auto more = drain(s, 1);
    ASSERT_EQ(more.size(), 1u);
    EXPECT_EQ(more[0][2], 15);
    s.on_ack(ack_of(first[1]));
    s.on_ack(ack_of(first[2]));  // first missing is now 4: window 4..18
    // Block 3 was acknowledged earlier, so the first gap jumps from 1 to 4 and three blocks enter
    // at once: 16, 17 and 18.
    more = drain(s, 2);
    ASSERT_EQ(more.size(), 3u);
    EXPECT_EQ(more[0][2], 16);
    EXPECT_EQ(more[2][2], 18);
}

// Whatever the ACKs, times and retransmit intervals, the block sent is the
// one the rule names: the lowest of the window (fifteen from the first
// unacknowledged) that has not left, or left `interval` ticks ago or more
// without an ACK. The sender remembers when nothing is due; this holds that
// memory to the rule read off its own tables.
TEST(ArqSender, TheBlockSentIsTheLowestDueWhateverTheAcksAndIntervals) {
    std::mt19937 rng(11);
    for (int run = 0; run < 40; ++run) {
        ArqSender s;
        std::vector<FullPacket> out;  // every block that left, for ACKs to name
        std::int64_t now = 0;
        int calls = 0;
        for (int step = 0; step < 600; ++step) {
            // The cases fall through: a draw of 0 with three messages queued becomes an ACK, and
            // an ACK with nothing sent yet becomes a step of the clock. Four draws in ten or more
            // ask for a block.
            const unsigned what = rng() % 10;
            if (what == 0 && s.queue.size() < 3) {
                s.enqueue(1005, Bytes(rng() % (41 + 49 * 40), 3));
            } else if (what < 4 && !out.empty()) {
                s.on_ack(ack_of(out[rng() % out.size()]));
            } else if (what < 6) {
                now += rng() % 4;
            } else {
                // The interval changes from call to call, so a due time remembered under a long
                // interval must not hide a block that a shorter one makes due.
                const std::int64_t interval = rng() % 15;  // 0: every block due at every call
                // The rule, from the sender's tables as they are before the call.
                std::optional<int> expected;
                // While the sender is idle its tables say nothing about the next message, so no
                // block is predicted here and the start of a message is judged separately below.
                if (s.busy) {
                    int first = 0;
                    while (first <= s.last_block && s.acked[first]) ++first;
                    for (int j = first; j <= std::min(first + 14, s.last_block) && !expected; ++j)
                        if (!s.acked[j] && (!s.sent[j] || now - s.sent_tick[j] >= interval)) expected = j;
                }
                // Must be read before the call, because next_block takes the message off the queue
                // and makes the sender busy.
                const bool starts = !s.busy && !s.queue.empty();
                const auto block = s.next_block(now, static_cast<std::uint8_t>(now), interval);
                ++calls;
                if (starts) {  // a message begins: its block 0
                    ASSERT_TRUE(block);
                    EXPECT_EQ((*block)[2], s.base_seq);
                } else if (!expected) {
                    EXPECT_FALSE(block) << "run " << run << " call " << calls;
                } else {
                    ASSERT_TRUE(block) << "run " << run << " call " << calls;
                    EXPECT_EQ((*block)[2], static_cast<std::uint8_t>(s.base_seq + *expected))
                        << "run " << run << " call " << calls;
                }
                if (block) out.push_back(*block);
                // Keeps the last 64 blocks. They include repeats and blocks of finished messages,
                // so the ACKs drawn from them are often late or double.
                if (out.size() > 64) out.erase(out.begin());
            }
        }
    }
}

TEST(ArqSender, IgnoresAcksThatDoNotFit) {
    ArqSender s;
    s.on_ack(AckPacket{6, 0, 0, 1, 0, 0});  // idle
    EXPECT_EQ(s.base_seq, 0);
    EXPECT_FALSE(s.busy);

    s.base_seq = 10;
    s.enqueue(1, Bytes(90, 1));  // N = 2: seqs 10, 11, 12
    ASSERT_EQ(drain(s, 0).size(), 3u);
    // Counted from base 10 these are offsets 3, 255, 245 and 190, each past the last index 2.
    // Sequence 9 is just behind the base and wraps to 255 instead of going negative.
    for (std::uint8_t seq : {13, 9, 255, 200}) s.on_ack(AckPacket{6, 0, seq, 0, 0, 0});
    EXPECT_TRUE(s.busy);
    EXPECT_FALSE(s.acked[0] || s.acked[1] || s.acked[2] || s.acked[3]);
    // The tick and window fields of an ACK play no part.
    for (std::uint8_t seq : {10, 11, 12}) s.on_ack(AckPacket{6, 99, seq, 77, 0, 0});
    EXPECT_FALSE(s.busy);
    EXPECT_EQ(s.base_seq, 13);
}

// The sender counts what is acknowledged instead of looking over the whole
// message: a block acknowledged again (the receiver answers every duplicate)
// must not count twice, and the next message starts counting afresh.
TEST(ArqSender, RepeatedAcksCountOnceAndTheNextMessageStartsAfresh) {
    ArqSender s;
    s.enqueue(1, Bytes(90, 1));  // N = 2: seqs 0, 1, 2
    s.enqueue(2, Bytes(90, 2));  // seqs 3, 4, 5
    auto first = drain(s, 0);
    ASSERT_EQ(first.size(), 3u);
    // Three ACKs for a message of three blocks: a count that took repeats would reach 3 here and
    // end the message with blocks 1 and 2 unacknowledged.
    for (int k = 0; k < 3; ++k) s.on_ack(ack_of(first[0]));
    s.on_ack(ack_of(first[2]));
    EXPECT_TRUE(s.busy) << "block 1 was never acknowledged";
    EXPECT_TRUE(drain(s, 1).empty());
    s.on_ack(ack_of(first[1]));
    EXPECT_EQ(s.base_seq, 3);

    // The second message was queued from the start but begins only now, since the sender works on
    // one message at a time. Block 0 is acknowledged last, so a count carried over from the first
    // message would end this one too early.
    auto second = drain(s, 2);  // the whole window of the next message
    ASSERT_EQ(second.size(), 3u);
    EXPECT_EQ(second[0][2], 3);
    s.on_ack(ack_of(second[1]));
    s.on_ack(ack_of(second[2]));
    EXPECT_TRUE(s.busy);
    s.on_ack(ack_of(second[0]));
    EXPECT_FALSE(s.busy);
    EXPECT_EQ(s.base_seq, 6);
}

// The sender's queue drops what it has handed over once that is most of it:
// whatever the mix of takes and adds, the messages leave in the order they
// came, each once, with their payloads.
TEST(ArqSender, QueueKeepsOrderAcrossItsCompactions) {
    struct Row {
        int adds_per_round;
        int takes_per_round;
        int rounds;
    };
    // The mixes cover a queue that empties each round (1/1 and 2/2), one that keeps growing (3/1
    // leaves 60 after 30 rounds), and large takes that leave a few behind (40/35 leaves 5 a
    // round).
    const Row rows[] = {{1, 1, 40}, {3, 1, 30}, {2, 2, 50}, {40, 35, 3}, {5, 3, 40}};
    for (const Row& r : rows) {
        MessageQueue queue;
        std::uint32_t added = 0;
        std::uint32_t taken = 0;
        // The length and fill of a payload follow from its id, so a payload that ended up under
        // another message's id is noticed. A failed ASSERT leaves this lambda, not the whole test.
        auto take = [&] {
            ASSERT_FALSE(queue.empty());
            EXPECT_EQ(queue.front().id, taken);
            EXPECT_EQ(queue.front().payload, Bytes(taken % 7 + 1, static_cast<std::uint8_t>(taken)));
            queue.pop_front();
            ++taken;
        };
        for (int round = 0; round < r.rounds; ++round) {
            for (int k = 0; k < r.adds_per_round; ++k, ++added)
                queue.push_back(Message{added, Bytes(added % 7 + 1, static_cast<std::uint8_t>(added))});
            for (int k = 0; k < r.takes_per_round && !queue.empty(); ++k) take();
            ASSERT_EQ(queue.size(), added - taken) << r.adds_per_round << "/" << r.takes_per_round;
            // Iteration must begin at the oldest message still waiting, even while messages
            // already handed over have not yet been dropped from storage.
            std::uint32_t expected = taken;
            for (const Message& m : queue) EXPECT_EQ(m.id, expected++);
        }
        while (!queue.empty()) take();
        EXPECT_EQ(taken, added);
        EXPECT_EQ(queue.begin(), queue.end());
    }
}

TEST(ArqReceiver, OutOfOrderBlocksInsideTheWindow) {
    const Bytes payload = counting_payload(149);  // N = 3
    auto blocks = all_blocks(0, 1008, payload);
    ASSERT_EQ(blocks.size(), 4u);
    // all_blocks stamps tick 0 on each block. Different ticks show that an ACK echoes the block it
    // answers and not the one before.
    for (std::size_t j = 0; j < 4; ++j) blocks[j][1] = static_cast<std::uint8_t>(50 + j);

    ArqReceiver r;
    struct Step {
        int block;
        std::uint8_t window;
        bool completes;
    };
    // The window byte names the first sequence still missing. It stays at 1 while blocks 2 and 3
    // are stored past the gap, then jumps to 4 when block 1 fills it.
    for (Step st : {Step{0, 1, false}, Step{2, 1, false}, Step{3, 1, false}, Step{1, 4, true}}) {
        auto res = r.on_block(blocks[st.block]);
        ASSERT_TRUE(res.ack) << st.block;
        EXPECT_EQ(*res.ack, (AckPacket{6, static_cast<std::uint8_t>(50 + st.block), static_cast<std::uint8_t>(st.block),
                                       st.window, 0, 0}));
        EXPECT_EQ(res.message.has_value(), st.completes);
        if (res.message) {
            EXPECT_EQ(res.message->id, 1008u);
            EXPECT_EQ(res.message->payload, payload);
        }
    }

    // Blocks of the finished message are behind: answered, never delivered again.
    for (int j : {3, 0, 1}) {
        auto res = r.on_block(blocks[j]);
        ASSERT_TRUE(res.ack);
        EXPECT_EQ((*res.ack)[2], j);
        EXPECT_EQ((*res.ack)[3], 4);
        EXPECT_FALSE(res.message);
    }
    EXPECT_FALSE(r.active);
}

TEST(ArqReceiver, IdleDropsWhatCannotStartAMessage) {
    ArqReceiver r;
    EXPECT_FALSE(ack_from(r, first_block(1, 5, 10, 1001)));  // ARQ_NEW not at base, not behind
    EXPECT_FALSE(ack_from(r, block(5, 1, 0)));               // ARQ at base
    EXPECT_FALSE(ack_from(r, block(5, 1, 239)));             // 17 behind: too far
    auto behind = ack_from(r, block(5, 9, 240));             // 16 behind
    ASSERT_TRUE(behind);
    EXPECT_EQ(*behind, (AckPacket{6, 9, 240, 0, 0, 0}));
    // Answering a block from behind is a reply and nothing more: it neither opens a message nor
    // moves the base.
    EXPECT_FALSE(r.active);
    EXPECT_EQ(r.base_seq, 0);
}

TEST(ArqReceiver, WindowKindAndDuplicateRules) {
    // base 100, N = 19
    Bytes payload = counting_payload(41 + 49 * 18 + 1);
    auto blocks = all_blocks(100, 1002, payload);
    ASSERT_EQ(blocks.size(), 20u);
    auto with_data = [](FullPacket b, std::uint8_t v) {
        std::fill(b.begin() + 3, b.begin() + 52, v);
        return b;
    };
    auto retyped = [](FullPacket b, std::uint8_t type) {
        b[0] = type;
        return b;
    };
    ArqReceiver r;
    r.base_seq = 100;
    struct Step {
        const char* what;
        FullPacket packet;
        std::optional<std::uint8_t> window;  // nothing: no answer
    };
    // The steps build on each other and their order matters. With block 0 in, the window is
    // indexes 1 to 15, so 16 is refused and 15 taken. The kind of a block is checked only until
    // its index is stored; after that any copy is answered as a duplicate. Sequence 125 is index
    // 25, past the last index 19, and 231 behind the base, so it gets no answer. Block 1 joins the
    // stored block 2, which moves the window to 103.
    const Step steps[] = {
        {"open", blocks[0], 101},
        {"16th outstanding block is outside the window", blocks[16], std::nullopt},
        {"15th is inside", blocks[15], 101},
        {"ARQ_NEW at index 2 is the wrong kind", retyped(blocks[2], 4), std::nullopt},
        {"ARQ at index 0 is the wrong kind but a duplicate", retyped(blocks[0], 5), 101},
        {"block 2 stored", blocks[2], 101},
        {"wrong kind on a stored block is a duplicate", retyped(with_data(blocks[2], 0xEE), 4), 101},
        {"stored again with other data: answered, not stored", with_data(blocks[15], 0xEE), 101},
        {"beyond N and not behind", block(5, 0, 100 + 25), std::nullopt},
        {"behind the base", block(5, 0, 100 - 3), 101},
        {"block 1 fills the gap", blocks[1], 103},
    };
    for (const auto& st : steps) {
        auto res = r.on_block(st.packet);
        EXPECT_EQ(res.ack.has_value(), st.window.has_value()) << st.what;
        if (res.ack && st.window) {
            EXPECT_EQ((*res.ack)[1], st.packet[1]) << st.what;
            EXPECT_EQ((*res.ack)[2], st.packet[2]) << st.what;
            EXPECT_EQ((*res.ack)[3], *st.window) << st.what;
        }
        EXPECT_FALSE(res.message) << st.what;
    }
    std::optional<Message> done;
    // Block 15 comes a second time in this loop and is only answered. The payload check after it
    // proves that the copies filled with 0xEE never replaced stored data.
    for (std::size_t j = 3; j < blocks.size(); ++j)
        if (auto m = r.on_block(blocks[j]).message) done = m;
    ASSERT_TRUE(done);
    EXPECT_EQ(done->payload, payload);
    EXPECT_EQ(r.base_seq, 120);
}

TEST(ArqReceiver, BytesPastTheAnnouncedLengthAreNotStored) {
    ArqReceiver r;
    FullPacket b0 = first_block(0, 0, 45, 1);
    std::fill(b0.begin() + 11, b0.begin() + 52, 0x11);
    FullPacket b1 = block(5, 0, 1);
    std::fill(b1.begin() + 3, b1.begin() + 52, 0x22);
    r.on_block(b0);
    // Block 0 holds 41 of the 45 bytes, so 4 of the 49 in this block belong to the message and the
    // other 45 must be left out.
    auto res = r.on_block(b1);
    ASSERT_TRUE(res.message);
    Bytes want(45, 0x11);
    std::fill(want.begin() + 41, want.end(), 0x22);
    EXPECT_EQ(res.message->payload, want);
}

TEST(ArqReceiver, MessagesTooLongForTheTablesAreNotOpened) {
    // 12536 is the first length that needs 257 blocks. Cut to 16 bits, 65536 and 65537 would read
    // as 0 and 1 and look like short messages, and rounding up the largest value could overflow,
    // so the full length has to be tested first.
    for (std::uint32_t length : {12536u, 12537u, 65536u, 65537u, 0xFFFFFFFFu}) {
        ArqReceiver r;
        EXPECT_FALSE(ack_from(r, first_block(1, 0, length, 1002))) << length;
        EXPECT_FALSE(r.active);
        // Later blocks of it find nothing open.
        EXPECT_FALSE(ack_from(r, block(5, 1, 1)));
        // A proper message still gets through afterwards.
        auto res = r.on_block(first_block(2, 0, 3, 1001));
        // The good message uses sequence 0 as well, so this also shows that refusing the long one
        // left the base where it was.
        EXPECT_TRUE(res.ack && res.message) << length;
    }
}

TEST(ArqTransfer, LargestMessageTravelsWhole) {
    const Bytes payload = counting_payload(12535);  // 256 blocks
    ArqSender s;
    ArqReceiver r;
    s.base_seq = r.base_seq = 37;
    s.enqueue(1002, payload);
    std::optional<Message> done;
    for (std::int64_t t = 0; t < 1000 && !done; ++t)
        while (auto b = s.next_block(t, static_cast<std::uint8_t>(t), 8)) {
            // The ACK goes back before the next block is asked for, so the window slides through
            // all 256 blocks within one tick.
            auto res = r.on_block(*b);
            if (res.ack) s.on_ack(*res.ack);
            if (res.message) done = res.message;
        }
    ASSERT_TRUE(done);
    EXPECT_EQ(done->payload, payload);
    EXPECT_FALSE(s.busy);
    EXPECT_EQ(s.base_seq, 37);  // 256 blocks: once round
    EXPECT_EQ(r.base_seq, 37);
}

// A lossy, reordering, duplicating channel: each packet is lost, delayed by a
// few ticks or sent twice, at random.
template <class Packet>
struct Channel {
    // Held by reference and shared with the test and the other channel, so one seed fixes the
    // losses, delays and payloads of a whole run.
    std::mt19937& rng;
    std::multimap<std::int64_t, Packet> in_flight;

    void send(std::int64_t now, const Packet& p) {
        std::uniform_int_distribution<int> pct(0, 99);
        std::uniform_int_distribution<int> delay(0, 6);
        // A quarter of the packets vanish here. A survivor has a 15 in 100 chance of a second
        // copy, whose delay is drawn separately, so the copy may arrive first.
        if (pct(rng) < 25) return;
        in_flight.emplace(now + delay(rng), p);
        if (pct(rng) < 15) in_flight.emplace(now + delay(rng), p);
    }
    std::vector<Packet> arrive(std::int64_t now) {
        std::vector<Packet> out;
        // upper_bound takes in packets due at this very tick, so a delay of 0 arrives in the tick
        // it was sent.
        auto end = in_flight.upper_bound(now);
        for (auto it = in_flight.begin(); it != end; ++it) out.push_back(it->second);
        in_flight.erase(in_flight.begin(), end);
        std::shuffle(out.begin(), out.end(), rng);
        return out;
    }
};

TEST(ArqTransfer, LossyChannelDeliversEveryMessageOnceAndInOrder) {
    for (std::uint32_t seed = 1; seed <= 40; ++seed) {
        std::mt19937 rng(seed);
        std::vector<Message> sent;
        const int count = std::uniform_int_distribution<int>(1, 40)(rng);
        const std::size_t sizes[] = {0, 1, 40, 41, 42, 89, 90, 91, 139};
        for (int i = 0; i < count; ++i) {
            // About one message in three takes a size at the edge of a block, where the last-block
            // rule changes; the others run up to 2500 bytes, which is 52 blocks and several
            // windows.
            std::size_t size = rng() % 3 == 0 ? sizes[rng() % std::size(sizes)]
                                              : std::uniform_int_distribution<std::size_t>(0, 2500)(rng);
            Bytes p(size);
            for (auto& v : p) v = static_cast<std::uint8_t>(rng());
            sent.push_back(Message{static_cast<std::uint32_t>(rng()), std::move(p)});
        }

        ArqSender sender;
        ArqReceiver receiver;
        Channel<FullPacket> forward{rng, {}};
        Channel<AckPacket> back{rng, {}};
        std::vector<Message> delivered;
        // A block and its ACK can take 6 + 6 = 12 ticks together, so the shorter intervals send
        // blocks again while their ACK is still on the way.
        const std::int64_t interval = std::uniform_int_distribution<int>(8, 14)(rng);
        std::size_t queued = 0;
        std::int64_t t = 0;
        for (; t < 200000; ++t) {
            // Messages are queued over time, not all at once.
            if (queued < sent.size() && rng() % 4 == 0) {
                sender.enqueue(sent[queued].id, sent[queued].payload);
                ++queued;
            }
            // At most three blocks leave per tick, so a full window of fifteen takes five ticks
            // and ACKs arrive in between.
            for (int i = 0; i < 3; ++i) {
                auto b = sender.next_block(t, static_cast<std::uint8_t>(t), interval);
                if (!b) break;
                forward.send(t, *b);
            }
            for (const auto& b : forward.arrive(t)) {
                auto res = receiver.on_block(b);
                if (res.ack) back.send(t, *res.ack);
                if (res.message) delivered.push_back(std::move(*res.message));
            }
            for (const auto& a : back.arrive(t)) sender.on_ack(a);
            // Both channels must be empty too: a late copy of the last message still has to reach
            // the receiver, where a second delivery would show in the count below.
            if (queued == sent.size() && !sender.busy && sender.queue.empty() && forward.in_flight.empty() &&
                back.in_flight.empty())
                break;
        }
        ASSERT_LT(t, 200000) << "seed " << seed << ": transfer did not finish";
        // The sizes are compared first, which catches lost and doubled messages and keeps the
        // index below inside `delivered`.
        ASSERT_EQ(delivered.size(), sent.size()) << "seed " << seed;
        for (std::size_t i = 0; i < sent.size(); ++i) {
            EXPECT_EQ(delivered[i].id, sent[i].id) << "seed " << seed << " message " << i;
            EXPECT_EQ(delivered[i].payload, sent[i].payload) << "seed " << seed << " message " << i;
        }
    }
}

}  // namespace
