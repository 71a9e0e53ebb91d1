// Reliable message transfer. A message is cut into blocks: block 0 is an
// ARQ_NEW carrying length, id and payload bytes 0..40; block j >= 1 is an ARQ
// carrying 49 bytes from 41 + 49(j-1). 8-bit sequence numbers run on from one
// message to the next. The sender keeps a window of 15 blocks from the first
// unacknowledged one and retransmits after `interval` ticks; the receiver
// acknowledges every block it can place and re-acknowledges duplicates.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "link/frame.h"
#include "protocol/bytes.h"
#include "protocol/wire.h"

class LinkMeter;

struct Message {
    std::uint32_t id = 0;
    Bytes payload;
};

// Blocks are numbered 0..N; N is not a rounded-up division (41 + 49m bytes
// gives m + 1, the last block carrying only zeros). Both ends compute it so.
constexpr int last_block_for(std::uint32_t length) {
    constexpr std::uint32_t first = block_layout::first_data_size;
    constexpr std::uint32_t rest = block_layout::data_size;
    return length <= first ? 0 : static_cast<int>((length - first) / rest + 1);
}

// Largest payload whose blocks fit the 256-entry tables (N at most 255). Not
// 41 + 255 * 49: by the rule above that length already needs a block 256.
constexpr std::uint32_t max_message_payload =
    block_layout::first_data_size + 254 * block_layout::data_size + (block_layout::data_size - 1);  // 12535
static_assert(max_message_payload == 12535);
static_assert(last_block_for(max_message_payload) == 255 && last_block_for(max_message_payload + 1) == 256);
constexpr std::uint32_t max_announced_length = 65536;

// The messages waiting for the block sender, oldest first. A list that holds
// nothing until a message comes: a deque takes its first block even empty,
// and every copy of a link paid for it. What was taken at the front is
// dropped from the list once it is most of it, so taking stays cheap.
class MessageQueue {
public:
    bool empty() const { return head_ == items_.size(); }
    std::size_t size() const { return items_.size() - head_; }
    Message& front() { return items_[head_]; }
    const Message& front() const { return items_[head_]; }
    std::vector<Message>::const_iterator begin() const { return items_.begin() + static_cast<std::ptrdiff_t>(head_); }
    std::vector<Message>::const_iterator end() const { return items_.end(); }

    void push_back(Message message) { items_.push_back(std::move(message)); }
    void pop_front() {
        items_[head_].payload = Bytes{};  // its room goes now, not when the list is next compacted
        if (++head_ == items_.size()) {
            clear();
        } else if (head_ >= 16 && 2 * head_ >= items_.size()) {
            items_.erase(items_.begin(), items_.begin() + static_cast<std::ptrdiff_t>(head_));
            head_ = 0;
        }
    }
    void clear() {
        items_.clear();
        head_ = 0;
    }

private:
    std::vector<Message> items_;
    std::size_t head_ = 0;  // items_ before it are taken
};

struct ArqSender {
    MessageQueue queue;
    bool busy = false;
    Message current;
    int last_block = 0;
    std::uint8_t base_seq = 0;
    std::array<bool, 256> acked{};
    std::array<bool, 256> sent{};
    std::array<std::int64_t, 256> sent_tick{};
    std::array<bool, 256> resent{};
    // Messages queued, blocks sent and resent and the blocks' round trips
    // (against the meter's tick) counted here; none: not counted.
    LinkMeter* meter = nullptr;

    void enqueue(std::uint32_t id, Bytes payload);
    // Payload bytes of the queued messages and of the one in flight: what the
    // sender holds until the far end has acknowledged it.
    std::size_t waiting_bytes() const { return waiting_bytes_; }
    // Next block due (checksum bytes left for send_packet), or nothing.
    std::optional<FullPacket> next_block(std::int64_t now, std::uint8_t tick, std::int64_t interval);
    void on_ack(std::span<const std::uint8_t> packet);

private:
    std::size_t waiting_bytes_ = 0;
    // Kept as the ACKs come, so that neither a block nor an ACK walks the
    // whole message (up to 256 blocks).
    int first_unacked_ = 0;
    int acked_count_ = 0;
    // Where the last walk of the window stopped: after the block it sent, or
    // past the window's end when nothing was due, with the oldest sending
    // among the unacknowledged blocks it passed over. Those blocks stay
    // passed over while that sending is not due again: an ACK only takes
    // blocks away, and a window that moves on adds unsent blocks after them.
    // The host asks every car at every tick, mostly while all its blocks are
    // out, and a caller draining a tick walked the window from its first
    // block for every block. -1: no walk of this message yet.
    int walk_from_ = -1;
    std::int64_t walk_oldest_sent_ = 0;
};

struct ArqReceiver {
    std::uint8_t base_seq = 0;
    bool active = false;
    std::uint32_t announced_length = 0;
    std::uint32_t message_id = 0;
    int last_block = 0;
    std::array<bool, 256> received{};
    Bytes payload;
    LinkMeter* meter = nullptr;  // messages completed and duplicate blocks counted here; none: not counted

    struct Result {
        std::optional<AckPacket> ack;    // checksum bytes left for send_packet
        std::optional<Message> message;  // completed message
    };
    Result on_block(std::span<const std::uint8_t> packet);

private:
    // Opens the message a first block announces; false when it is too long
    // to track.
    bool open(std::span<const std::uint8_t> packet);
    // The first block of the open message not yet received (last_block + 1
    // when none is missing), kept as blocks are stored.
    int first_missing_ = 0;
    void store(int block, std::span<const std::uint8_t> packet);
    // The ACK for `packet`, naming the first block still missing; a message
    // now complete is closed and handed over with it.
    Result acknowledge(std::span<const std::uint8_t> packet);
};
