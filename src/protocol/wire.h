// Facts of the game's link that every side shares: the tick rate, the packet
// types, their lengths and layouts, the framing bytes and the checksum. The game, the host and every tool count time in
// these ticks and find packet fields at these offsets, counted from the type
// byte; fields wider than a byte are little-endian (read_u16 / read_u32).
#pragma once

#include <cstddef>
#include <cstdint>

constexpr int ticks_per_second = 30;

// Milliseconds in `ticks` ticks, rounded down as the game's clock does.
constexpr std::int64_t ticks_to_ms(std::int64_t ticks) { return ticks * 1000 / ticks_per_second; }

// Six fixed-length packet types; the receiver knows each type's length, so a
// frame (16 16 <packet> 16) needs no escaping of 16.
enum class PacketType : std::uint8_t { Null = 1, MasterPos = 2, SlavePos = 3, ArqNew = 4, Arq = 5, Ack = 6 };

// Length from the type byte to the checksum inclusive; 0 for a byte that is not a type.
constexpr std::size_t packet_length(std::uint8_t type) {
    switch (type) {
    case 1:
    case 2:
    case 4:
    case 5: return 54;
    case 3: return 31;
    case 6: return 6;
    default: return 0;
    }
}

constexpr std::size_t full_packet_length = 54;
constexpr std::size_t slavepos_length = 31;
constexpr std::size_t ack_length = 6;
constexpr std::uint8_t frame_sync = 16;

// CRC-16/MODBUS over the packet up to its checksum, which fills the last two
// bytes, low byte first.
std::uint16_t crc16(const std::uint8_t* data, std::size_t size);

// The bytes every packet starts with.
namespace header_layout {
constexpr std::size_t type_at = 0;
constexpr std::size_t tick_at = 1;  // the sender's tick, low 8 bits
// NULL and the position packets: from a car the last host tick it has seen
// (0 while it has none), from the host the lag it measures for the car.
constexpr std::size_t lat_at = 2;
}  // namespace header_layout

// NULL, the keep-alive (54 bytes).
namespace null_layout {
constexpr std::size_t host_at = 3;  // 1 when the host sends it
// The host fills these bytes with its signature, its NUL, then spaces.
constexpr std::size_t signature_at = 4;
constexpr std::size_t signature_end = 52;
}  // namespace null_layout

// SLAVEPOS, a car's position report (31 bytes).
namespace slavepos_layout {
constexpr std::size_t flags_at = 3;
constexpr std::size_t dlong_at = 4;    // u32, distance along the track
constexpr std::size_t dlat_at = 8;     // i32, lateral position
constexpr std::size_t orient_at = 12;  // u32, heading
constexpr std::size_t v_at = 16;       // i32, speed
constexpr std::size_t vlat_at = 20;    // i32, lateral speed
constexpr std::size_t dmg_at = 24;     // u32, damage
constexpr std::size_t last_at = 28;
}  // namespace slavepos_layout

// MASTERPOS, the host's view of the nearby cars (54 bytes): seven slots of
// seven bytes. Byte 6 of a slot is the top byte of the word at 3; its low six
// bits hold a car number below 40, or a record code from 40 on.
namespace masterpos_layout {
constexpr std::size_t first_slot_at = 3;
constexpr std::size_t slot_size = 7;
constexpr std::size_t slot_count = 7;
constexpr std::uint8_t first_record_code = 40;
constexpr std::uint8_t timing_record_code = 60;
constexpr std::uint8_t damage_record_code = 61;
constexpr std::uint8_t empty_slot_code = 63;  // a slot that shows nothing
// A car entry.
constexpr std::size_t slot_lateral_at = 0;  // u16, dlat / 32
constexpr std::size_t slot_orient_at = 2;   // bits 22..29 of orient
constexpr std::size_t slot_word_at = 3;     // u32: dlong / 32 (24 bits), car number (6), orient's top 2 bits
// A record (timing or damage): a u32 value, the car, the low byte of the lap
// figure (timing; its top two bits ride above the car number), the code.
constexpr std::size_t record_value_at = 0;
constexpr std::size_t record_car_at = 4;
constexpr std::size_t record_laps_at = 5;
constexpr std::size_t record_code_at = 6;
}  // namespace masterpos_layout

// ARQ_NEW and ARQ, one block of a message (54 bytes). Block 0 (ARQ_NEW)
// carries the message's length and id and payload bytes 0..40; block j >= 1
// (ARQ) carries 49 bytes from 41 + 49(j - 1).
namespace block_layout {
constexpr std::size_t seq_at = 2;          // 8-bit sequence number
constexpr std::size_t length_at = 3;       // u32, ARQ_NEW only
constexpr std::size_t message_id_at = 7;   // u32, ARQ_NEW only
constexpr std::size_t first_data_at = 11;  // in an ARQ_NEW
constexpr std::size_t first_data_size = 41;
constexpr std::size_t data_at = 3;  // in an ARQ
constexpr std::size_t data_size = 49;
}  // namespace block_layout

// ACK (6 bytes): the block acknowledged and the first block still missing.
namespace ack_layout {
constexpr std::size_t seq_at = 2;
constexpr std::size_t window_at = 3;
}  // namespace ack_layout
