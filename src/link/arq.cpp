#include "link/arq.h"

#include <algorithm>

#include "link/link_meter.h"

namespace {

constexpr std::uint8_t type_arq_new = static_cast<std::uint8_t>(PacketType::ArqNew);
constexpr std::uint8_t type_arq = static_cast<std::uint8_t>(PacketType::Arq);
constexpr std::uint8_t type_ack = static_cast<std::uint8_t>(PacketType::Ack);

using namespace block_layout;

// A block this far behind the base (mod 256) belongs to a finished message.
constexpr std::uint8_t behind_from = 240;
constexpr int window_size = 15;

// Where block j's bytes start in the payload, and how many it carries.
std::size_t payload_offset(int j) { return j == 0 ? 0 : first_data_size + data_size * static_cast<std::size_t>(j - 1); }
std::size_t block_capacity(int j) { return j == 0 ? first_data_size : data_size; }
std::size_t packet_data_offset(int j) { return j == 0 ? first_data_at : data_at; }

}  // namespace

void ArqSender::enqueue(std::uint32_t id, Bytes payload) {
    // More than 256 blocks would overrun the tables; send_message refuses these
    // with a log line, this only keeps the sender safe from other callers.
    if (payload.size() > max_message_payload) return;
    waiting_bytes_ += payload.size();
    if (meter != nullptr) ++meter->total.messages_out;
    queue.push_back(Message{id, std::move(payload)});
}

std::optional<FullPacket> ArqSender::next_block(std::int64_t now, std::uint8_t tick, std::int64_t interval) {
    if (!busy && !queue.empty()) {
        current = std::move(queue.front());
        queue.pop_front();
        last_block = last_block_for(static_cast<std::uint32_t>(current.payload.size()));
        // Assigned, not fill(): one clear of each table, where the fuzz build's
        // out-of-line std::array::fill checked its 256 stores one by one.
        acked = {};
        sent = {};
        first_unacked_ = 0;
        acked_count_ = 0;
        resent = {};
        walk_from_ = -1;
        busy = true;
    }
    if (!busy) return std::nullopt;

    const int first = first_unacked_;
    const int end = std::min(first + window_size - 1, last_block);
    // The blocks the last walk passed over, and the one it sent, have all
    // left; while the oldest of those sendings is not due again, none of them
    // is, and the walk goes on where the last one stopped (see walk_from_).
    int from = first;
    std::int64_t oldest_sent = now;
    if (walk_from_ >= 0 && now - walk_oldest_sent_ < interval) {
        from = std::max(first, walk_from_);
        oldest_sent = walk_oldest_sent_;
    }
    for (int j = from; j <= end; ++j) {
        if (acked[j]) continue;
        if (sent[j] && now - sent_tick[j] < interval) {
            oldest_sent = std::min(oldest_sent, sent_tick[j]);
            continue;
        }
        const bool again = sent[j];
        sent[j] = true;
        resent[j] = resent[j] || again;
        sent_tick[j] = now;

        FullPacket block{};
        block[header_layout::type_at] = j == 0 ? type_arq_new : type_arq;
        block[header_layout::tick_at] = tick;
        block[seq_at] = static_cast<std::uint8_t>(base_seq + j);
        if (j == 0) {
            write_u32(block, length_at, static_cast<std::uint32_t>(current.payload.size()));
            write_u32(block, message_id_at, current.id);
        }
        const std::size_t from = payload_offset(j);
        if (from < current.payload.size()) {
            const std::size_t n = std::min(block_capacity(j), current.payload.size() - from);
            std::copy_n(current.payload.begin() + static_cast<std::ptrdiff_t>(from), n,
                        block.begin() + static_cast<std::ptrdiff_t>(packet_data_offset(j)));
        }
        if (meter != nullptr) {
            ++meter->total.blocks_out;
            if (again) ++meter->total.resent_blocks;
        }
        walk_from_ = j + 1;
        walk_oldest_sent_ = oldest_sent;  // block j's sending, now, is not older
        return block;
    }
    // Nothing due, so every block of the window has left (the first unsent one
    // would have been): until the oldest of them is due again, the next calls
    // answer without a walk.
    walk_from_ = end + 1;
    walk_oldest_sent_ = oldest_sent;
    return std::nullopt;
}

void ArqSender::on_ack(std::span<const std::uint8_t> packet) {
    if (!busy || packet.size() <= ack_layout::seq_at) return;
    const std::uint8_t d = static_cast<std::uint8_t>(packet[ack_layout::seq_at] - base_seq);
    // Only a block that has left can have been received. A late re-ACK of the
    // previous message's blocks lies just behind base_seq and, for a message
    // of 240 blocks or more, would otherwise name one of this message's last
    // blocks, which would then never be sent.
    if (d > last_block || !sent[d] || acked[d]) return;
    if (meter != nullptr && !resent[d]) meter->round_trip(meter->tick() - sent_tick[d]);
    acked[d] = true;
    ++acked_count_;
    while (first_unacked_ <= last_block && acked[first_unacked_]) ++first_unacked_;
    if (acked_count_ <= last_block) return;
    base_seq = static_cast<std::uint8_t>(base_seq + last_block + 1);
    busy = false;
    waiting_bytes_ -= current.payload.size();
}

ArqReceiver::Result ArqReceiver::on_block(std::span<const std::uint8_t> packet) {
    if (packet.size() < full_packet_length) return {};  // the scanner only passes whole blocks
    const std::uint8_t type = packet[header_layout::type_at];
    const std::uint8_t d = static_cast<std::uint8_t>(packet[seq_at] - base_seq);
    const bool behind = d >= behind_from;
    // "Drop" leaves everything as it was and answers nothing; what is answered
    // without being stored is a block the receiver had already.
    auto ack_if = [&](bool duplicate) {
        if (!duplicate) return Result{};
        if (meter != nullptr) ++meter->total.duplicate_blocks;
        return acknowledge(packet);
    };

    if (!active) {
        if (type != type_arq_new || d != 0) return ack_if(behind);
        if (!open(packet)) return {};
    }
    if (d > last_block) return ack_if(behind);

    const int first = first_missing_;
    const bool in_window = first <= d && d < first + window_size;
    const bool duplicate = behind || received[d];
    if (!in_window) return ack_if(duplicate);
    const bool kind_matches = (type == type_arq_new) == (d == 0);
    if (!kind_matches) return ack_if(duplicate);
    if (!received[d])
        store(d, packet);
    else if (meter != nullptr)
        ++meter->total.duplicate_blocks;
    return acknowledge(packet);
}

bool ArqReceiver::open(std::span<const std::uint8_t> packet) {
    const std::uint32_t length = std::min(read_u32(packet, length_at), max_announced_length);
    // Host decision: a message of more than 256 blocks cannot be tracked in
    // the 256-entry table, so it is not opened at all. Its first block is
    // dropped unanswered, as a block that cannot be placed would be.
    if (length > max_message_payload) return false;
    announced_length = length;
    message_id = read_u32(packet, message_id_at);
    last_block = last_block_for(announced_length);
    received = {};  // as the sender's tables
    first_missing_ = 0;
    payload.assign(announced_length, 0);
    active = true;
    return true;
}

void ArqReceiver::store(int block, std::span<const std::uint8_t> packet) {
    const std::size_t from = payload_offset(block);
    if (from < announced_length) {
        const std::size_t n = std::min(block_capacity(block), announced_length - from);
        std::copy_n(packet.begin() + static_cast<std::ptrdiff_t>(packet_data_offset(block)), n,
                    payload.begin() + static_cast<std::ptrdiff_t>(from));
    }
    received[block] = true;
    while (first_missing_ <= last_block && received[first_missing_]) ++first_missing_;
}

ArqReceiver::Result ArqReceiver::acknowledge(std::span<const std::uint8_t> packet) {
    Result result;
    std::uint8_t window = base_seq;
    if (active) {
        const int missing = first_missing_;
        if (missing > last_block) {
            result.message = Message{message_id, std::move(payload)};
            if (meter != nullptr) ++meter->total.messages_in;
            payload = Bytes();
            base_seq = static_cast<std::uint8_t>(base_seq + last_block + 1);
            active = false;
            window = base_seq;
        } else {
            window = static_cast<std::uint8_t>(base_seq + missing);
        }
    }
    AckPacket reply{};  // checksum bytes left for send_packet
    reply[header_layout::type_at] = type_ack;
    reply[header_layout::tick_at] = packet[header_layout::tick_at];
    reply[ack_layout::seq_at] = packet[seq_at];
    reply[ack_layout::window_at] = window;
    result.ack = reply;
    return result;
}
