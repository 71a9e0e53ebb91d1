// Builders for the game link's packets and frames, as a game or a host would
// put them on the wire, for the sniffer's tests.
#pragma once

#include <algorithm>
#include <cstdint>
#include <initializer_list>
#include <vector>

#include "link/frame.h"
#include "link/telnet_filter.h"
#include "protocol/bytes.h"
#include "protocol/wire.h"

namespace wire {

// A packet of `type` with the given leading bytes after the type byte, the
// rest zero, and a good checksum.
inline Bytes packet(std::uint8_t type, std::initializer_list<std::uint8_t> after_type = {}) {
    Bytes p(packet_length(type), 0);
    p[0] = type;
    std::copy(after_type.begin(), after_type.end(), p.begin() + 1);
    return p;
}

inline Bytes& seal(Bytes& p) {
    write_u16(p, p.size() - 2, crc16(p.data(), p.size() - 2));
    return p;
}

inline Bytes sealed(Bytes p) { return seal(p); }

inline Bytes frame(Bytes p) {
    seal(p);
    Bytes f{frame_sync, frame_sync};
    f.insert(f.end(), p.begin(), p.end());
    f.push_back(frame_sync);
    return f;
}

// Block j of a message as a sender cuts it: 41 payload bytes in the ARQ_NEW,
// 49 in each ARQ, zero past the end; sequence number base + j. Checksum set.
inline Bytes block(std::uint32_t id, const Bytes& payload, std::uint8_t base, int j, std::uint8_t tick = 0,
                   std::uint32_t announced_length = 0xffffffff) {
    using namespace block_layout;
    const bool first = j == 0;
    Bytes p(full_packet_length, 0);
    p[header_layout::type_at] = static_cast<std::uint8_t>(first ? PacketType::ArqNew : PacketType::Arq);
    p[header_layout::tick_at] = tick;
    p[seq_at] = static_cast<std::uint8_t>(base + j);
    std::size_t from = first ? 0 : first_data_size + data_size * static_cast<std::size_t>(j - 1);
    std::size_t at = first ? first_data_at : data_at;
    std::size_t count = first ? first_data_size : data_size;
    if (first) {
        write_u32(p, length_at,
                  announced_length == 0xffffffff ? static_cast<std::uint32_t>(payload.size()) : announced_length);
        write_u32(p, message_id_at, id);
    }
    for (std::size_t i = 0; i < count && from + i < payload.size(); ++i) p[at + i] = payload[from + i];
    return seal(p);
}

// Last block number of a payload of `length` bytes (not a rounded-up division).
inline int last_block(std::size_t length) {
    using namespace block_layout;
    return length <= first_data_size ? 0 : static_cast<int>((length - first_data_size) / data_size + 1);
}

// Every block of a message, framed, in order.
inline Bytes message_frames(std::uint32_t id, const Bytes& payload, std::uint8_t base = 0) {
    Bytes out;
    for (int j = 0; j <= last_block(payload.size()); ++j) {
        Bytes f = frame(block(id, payload, base, j));
        out.insert(out.end(), f.begin(), f.end());
    }
    return out;
}

inline Bytes concat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const Bytes& b : parts) out.insert(out.end(), b.begin(), b.end());
    return out;
}

inline Bytes telnet_escaped(const Bytes& b) { return escape_output(true, b); }

inline Bytes text(const char* s) {
    Bytes out;
    while (*s) out.push_back(static_cast<std::uint8_t>(*s++));
    return out;
}

}  // namespace wire
