// Packet framing: six fixed-length packet types, CRC-16/MODBUS in the last two
// bytes (low byte first), frame 16 16 <packet> 16 with no escaping of 16 (the
// receiver knows each type's length). FrameScanner finds packets in the decoded
// byte stream and hands each good one to a sink as a view into its buffer.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <type_traits>
#include <utility>

#include "link/bytes.h"

struct LinkEndpoint;

enum class PacketType : std::uint8_t { Null = 1, MasterPos = 2, SlavePos = 3, ArqNew = 4, Arq = 5, Ack = 6 };

// Length from the type byte to the checksum inclusive; 0 for a byte that is not a type.
constexpr std::size_t packet_length(std::uint8_t type) {
    switch (type) {
    case 1: case 2: case 4: case 5: return 54;
    case 3: return 31;
    case 6: return 6;
    default: return 0;
    }
}

constexpr std::size_t full_packet_length = 54;
constexpr std::size_t slavepos_length = 31;
constexpr std::size_t ack_length = 6;
constexpr std::uint8_t frame_sync = 16;
// No packet is longer than 54 bytes; more than this waiting after a scan can
// only be a run of 16s, and is discarded whole.
constexpr std::size_t max_scanner_backlog = 4096;

using FullPacket = std::array<std::uint8_t, full_packet_length>;
using AckPacket = std::array<std::uint8_t, ack_length>;

std::uint16_t crc16(const std::uint8_t* data, std::size_t size);

// Fills the checksum (last two bytes), frames, telnet-escapes with the
// endpoint's mode and appends to its pending output.
void send_packet(LinkEndpoint& endpoint, std::span<std::uint8_t> packet);

// Non-owning reference to a callable taking one packet view.
class PacketSink {
public:
    template <class F, class = std::enable_if_t<!std::is_same_v<std::decay_t<F>, PacketSink>>>
    PacketSink(F&& f)  // NOLINT: implicit by design
        : object_(const_cast<void*>(static_cast<const void*>(&f))),
          call_([](void* o, std::span<const std::uint8_t> p) { (*static_cast<std::remove_reference_t<F>*>(o))(p); }) {}
    void operator()(std::span<const std::uint8_t> packet) const { call_(object_, packet); }

private:
    void* object_;
    void (*call_)(void*, std::span<const std::uint8_t>);
};

struct FrameScanner {
    Bytes buffer;  // decoded bytes not yet consumed

    // Appends bytes, hands every complete good packet to `sink` in stream
    // order (views valid only during the call), keeps what may still start one.
    // Linear in the bytes held; one move of the buffer per call.
    void feed(std::span<const std::uint8_t> bytes, PacketSink sink);
};
