// Packets as a car would send them, for the tests of the link and above.
#pragma once

#include <algorithm>
#include <cstdint>
#include <initializer_list>

#include "protocol/bytes.h"
#include "protocol/wire.h"

// Builds a packet of the given type with a good checksum, from its bytes
// before the checksum (the rest zero).
inline Bytes make_packet(std::initializer_list<std::uint8_t> head) {
    Bytes p(packet_length(*head.begin()), 0);
    std::copy(head.begin(), head.end(), p.begin());
    write_u16(p, p.size() - 2, crc16(p.data(), p.size() - 2));
    return p;
}
