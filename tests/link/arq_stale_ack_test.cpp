// A link that loses packets but keeps their order (a TCP stream with damaged
// frames): a late re-acknowledgement of the previous message's last block
// must not be taken for a block of the next one. Found by the block-transfer
// fuzz target: with a 256-block message after a one-block message, the stale
// ACK of block 0 read as block 255 of the new message, the sender never sent
// that block, and the link stalled with the message half delivered.
#include <gtest/gtest.h>

#include <deque>
#include <optional>
#include <vector>

#include "link/arq.h"

namespace {

AckPacket ack_for(const FullPacket& block) { return AckPacket{6, block[1], block[2], 0, 0, 0}; }

Bytes pattern(std::size_t n) {
    Bytes p(n);
    for (std::size_t i = 0; i < n; ++i) p[i] = static_cast<std::uint8_t>(i * 7 + 3);
    return p;
}

TEST(ArqStaleAck, LateReAckOfPreviousMessageDoesNotAcknowledgeAnUnsentBlock) {
    ArqSender tx;
    ArqReceiver rx;
    tx.enqueue(1, Bytes{});                       // one block, sequence 0
    tx.enqueue(2, pattern(max_message_payload));  // 256 blocks, 1 to 0 round the wrap

    // Block 0 goes out and, its ACK being slow, again after the interval.
    const FullPacket first = *tx.next_block(0, 0, 8);
    const FullPacket again = *tx.next_block(8, 8, 8);
    ASSERT_EQ(first[2], again[2]);
    auto r1 = rx.on_block(first);
    ASSERT_TRUE(r1.message);
    auto r2 = rx.on_block(again);  // behind now: answered, not delivered again
    ASSERT_TRUE(r2.ack);
    ASSERT_FALSE(r2.message);

    // The first ACK ends the message; the second arrives once the next one
    // has started.
    tx.on_ack(*r1.ack);
    ASSERT_FALSE(tx.busy);
    std::vector<FullPacket> in_flight;
    while (auto b = tx.next_block(9, 9, 8)) in_flight.push_back(*b);
    ASSERT_EQ(in_flight.size(), 15u);
    tx.on_ack(*r2.ack);
    EXPECT_FALSE(tx.acked[255]) << "the stale ACK marked the new message's last block";

    // From here the link is clean: the whole message arrives, once.
    std::vector<Message> got;
    std::deque<FullPacket> up(in_flight.begin(), in_flight.end());
    for (std::int64_t now = 10; now < 5000 && (tx.busy || !up.empty()); ++now) {
        while (!up.empty()) {
            auto r = rx.on_block(up.front());
            up.pop_front();
            if (r.ack) tx.on_ack(*r.ack);
            if (r.message) got.push_back(*r.message);
        }
        for (int k = 0; k < 3; ++k) {
            auto b = tx.next_block(now, static_cast<std::uint8_t>(now), 8);
            if (!b) break;
            up.push_back(*b);
        }
    }
    EXPECT_FALSE(tx.busy);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].id, 2u);
    EXPECT_EQ(got[0].payload, pattern(max_message_payload));
}

// The sender only takes ACKs for blocks it has sent; an ACK naming a block of
// the current message that never left is ignored.
TEST(ArqStaleAck, AckForABlockNotYetSentIsIgnored) {
    ArqSender tx;
    tx.enqueue(7, pattern(41 + 49 * 20));  // 22 blocks
    std::vector<FullPacket> sent;
    while (auto b = tx.next_block(0, 0, 8)) sent.push_back(*b);
    ASSERT_EQ(sent.size(), 15u);  // the window
    FullPacket unsent = sent[0];
    unsent[2] = static_cast<std::uint8_t>(tx.base_seq + 20);
    tx.on_ack(ack_for(unsent));
    EXPECT_FALSE(tx.acked[20]);
    tx.on_ack(ack_for(sent[3]));
    EXPECT_TRUE(tx.acked[3]);
}

}  // namespace
