#include "proxy/traffic_decoder.h"

#include <algorithm>
#include <cstdio>
#include <utility>

#include "link/arq.h"
#include "protocol/messages.h"
#include "protocol/wire.h"
#include "proxy/message_fields.h"

namespace {

// The reassembly tables hold 256 blocks, numbered 0..255.
constexpr int max_last_block = 255;

unsigned u(std::uint8_t b) { return b; }

}  // namespace

TrafficDecoder::TrafficDecoder(std::string direction_tag, bool telnet, Logger& log_in)
    : log(log_in), tag(std::move(direction_tag)) {
    filter.enabled = telnet;
}

void TrafficDecoder::feed(std::span<const std::uint8_t> bytes) {
    const Bytes decoded = filter.decode(bytes.data(), bytes.size());
    // The relay forwards the raw stream, negotiation included; answering it
    // here would put bytes of our own into the link.
    filter.replies.clear();
    scanner.feed(decoded, [this](std::span<const std::uint8_t> packet) { log_packet(packet); });
}

std::string masterpos_slot_text(std::span<const std::uint8_t, masterpos_layout::slot_size> slot) {
    using namespace masterpos_layout;
    char text[64];
    const std::uint32_t word = read_u32(slot, slot_word_at);
    const unsigned code = (word >> 24) & 0x3f;
    if (code < first_record_code) {
        // A car entry: values as they travel (dlat already divided by 32),
        // dlong brought back to dlong units, the ten top bits of orient.
        const int dlat = static_cast<std::int16_t>(read_u16(slot, slot_lateral_at));
        const std::uint32_t dlong = (word & 0x00FFFFFFu) << 5;
        const unsigned orient = ((word >> 30) << 8) | u(slot[slot_orient_at]);
        std::snprintf(text, sizeof text, " [car %d dlat %d dlong %u or %03x]", static_cast<int>(code), dlat, dlong,
                      orient);
    } else {
        std::snprintf(text, sizeof text, " [%02x: %02x%02x%02x%02x %02x %02x]", u(slot[6]), u(slot[0]), u(slot[1]),
                      u(slot[2]), u(slot[3]), u(slot[4]), u(slot[5]));
    }
    return text;
}

void TrafficDecoder::log_packet(std::span<const std::uint8_t> packet) {
    if (packet.empty()) return;
    const std::size_t length = packet_length(packet[0]);
    if (length == 0 || packet.size() < length) return;
    const char* t = tag.c_str();
    switch (static_cast<PacketType>(packet[0])) {
    case PacketType::Null:
        log.print(4, "%s NULL tick %3u lat %3u host %u", t, u(packet[header_layout::tick_at]),
                  u(packet[header_layout::lat_at]), u(packet[null_layout::host_at]));
        break;
    case PacketType::MasterPos:
        if (log.enabled(4)) {
            std::string slots;
            using namespace masterpos_layout;
            for (std::size_t k = 0; k < slot_count; ++k)
                slots += masterpos_slot_text(packet.subspan(first_slot_at + slot_size * k).first<slot_size>());
            log.print(4, "%s MASTERPOS tick %3u lat %3u%s", t, u(packet[header_layout::tick_at]),
                      u(packet[header_layout::lat_at]), slots.c_str());
        }
        break;
    case PacketType::SlavePos: {
        using namespace slavepos_layout;
        log.print(4,
                  "%s SLAVEPOS tick %3u lat %3u flags %02x dlong %u dlat %d orient %08x v %d vlat %d dmg %08x "
                  "last %u",
                  t, u(packet[header_layout::tick_at]), u(packet[header_layout::lat_at]), u(packet[flags_at]),
                  read_u32(packet, dlong_at), read_i32(packet, dlat_at), read_u32(packet, orient_at),
                  read_i32(packet, v_at), read_i32(packet, vlat_at), read_u32(packet, dmg_at), u(packet[last_at]));
        break;
    }
    case PacketType::Ack:
        log.print(3, "%s ACK tick %u block %u window %u", t, u(packet[header_layout::tick_at]),
                  u(packet[ack_layout::seq_at]), u(packet[ack_layout::window_at]));
        break;
    case PacketType::ArqNew:
    case PacketType::Arq:
        log.print(3, "%s ARQ%s tick %u block %u", t, packet[0] == 4 ? "_NEW" : "", u(packet[header_layout::tick_at]),
                  u(packet[block_layout::seq_at]));
        reassemble(packet);
        break;
    }
}

void TrafficDecoder::reassemble(std::span<const std::uint8_t> packet) {
    using namespace block_layout;
    const std::uint8_t block = packet[seq_at];
    // Retransmissions of the message completed last: its ACKs may have been
    // lost, so the sender repeats blocks we have already printed.
    if (!active && done_seq != -1 && static_cast<std::uint8_t>(block - done_seq) <= done_last_block) return;

    if (packet[0] == static_cast<std::uint8_t>(PacketType::ArqNew)) {
        if (active && block == first_seq) return;  // the open message's first block again
        active = false;                            // a new message replaces the open one
        const std::uint32_t length = std::min(read_u32(packet, length_at), max_announced_length);
        const int blocks = last_block_for(length);
        // A message of more than 256 blocks cannot be tracked by 8-bit block
        // numbers and the 256-entry table; it is not opened, so its blocks
        // are only printed as block lines.
        if (blocks > max_last_block) return;
        active = true;
        first_seq = block;
        announced_length = length;
        message_id = read_u32(packet, message_id_at);
        last_block = blocks;
        received.fill(false);
        payload.assign(length, 0);
    }
    if (!active) return;  // no ARQ_NEW seen for this block: print only

    const int d = static_cast<std::uint8_t>(block - first_seq);
    if (d > last_block || received[static_cast<std::size_t>(d)]) return;

    // The layout follows from the block index alone, not from the packet type.
    const std::size_t offset = d == 0 ? 0 : first_data_size + data_size * static_cast<std::size_t>(d - 1);
    const std::size_t from = d == 0 ? first_data_at : data_at;
    const std::size_t count = d == 0 ? first_data_size : data_size;
    for (std::size_t i = 0; i < count && offset + i < announced_length; ++i) payload[offset + i] = packet[from + i];
    received[static_cast<std::size_t>(d)] = true;

    for (int j = 0; j <= last_block; ++j)
        if (!received[static_cast<std::size_t>(j)]) return;

    log.print(1, "%s MESSAGE %s (%u) len %u", tag.c_str(), message_name(message_id), message_id, announced_length);
    if (log.enabled(1)) {
        log.line(1, hex_dump(payload));
        const std::string fields = message_fields(message_id, payload);
        if (!fields.empty()) log.print(1, "%s %s: %s", tag.c_str(), message_name(message_id), fields.c_str());
    }
    active = false;
    done_seq = first_seq;
    done_last_block = last_block;
}
