// Packet framing as protocol/wire.h describes it: frame 16 16 <packet> 16,
// CRC-16/MODBUS in the packet's last two bytes. FrameScanner finds packets in the decoded
// byte stream and hands each good one to a sink as a view into its buffer.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <type_traits>
#include <utility>

#include "protocol/bytes.h"
#include "protocol/wire.h"

struct LinkEndpoint;
struct TrafficTally;

// No packet is longer than 54 bytes; more than this waiting after a scan can
// only be a run of 16s, and is discarded whole.
constexpr std::size_t max_scanner_backlog = 4096;

using FullPacket = std::array<std::uint8_t, full_packet_length>;
using AckPacket = std::array<std::uint8_t, ack_length>;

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
    Bytes buffer;                   // decoded bytes not yet consumed
    TrafficTally* tally = nullptr;  // good packets and damaged frames counted here; none: not counted

    // Appends bytes, hands every complete good packet to `sink` in stream
    // order (views valid only during the call), keeps what may still start one.
    // Linear in the bytes held; one move of the buffer per call.
    void feed(std::span<const std::uint8_t> bytes, PacketSink sink);
};
