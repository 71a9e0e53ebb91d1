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

#include "link/link_meter.h"
#include "protocol/bytes.h"
#include "protocol/wire.h"

struct LinkEndpoint;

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

// What a far end in a telnet mode unlike the host's leaves among the bytes
// that are no good packet (TelnetEvidence). Carried from one read to the
// next: a frame that failed its check is held, at most twice a packet's
// length, until enough bytes follow to tell whether undoing telnet mends it.
class TelnetClues {
public:
    // Bytes between frames: telnet answers (IAC verb option), even split
    // across reads.
    void between_frames(const std::uint8_t* from, const std::uint8_t* to, TelnetEvidence& evidence);
    void frame_seen() { answer_state_ = 0; }
    // A frame of `length` bytes at `from` failed its check; `to` ends the bytes at hand.
    void damaged_frame(const std::uint8_t* from, const std::uint8_t* to, std::size_t length, TelnetEvidence& evidence);
    // Bytes read after a damaged frame still held.
    void more(std::span<const std::uint8_t> bytes, TelnetEvidence& evidence);
    bool holding() const { return held_ != 0; }

private:
    void judge(TelnetEvidence& evidence);

    std::uint8_t answer_state_ = 0;  // 1: after an IAC, 2: after IAC and a verb
    std::array<std::uint8_t, 2 * full_packet_length> frame_{};
    std::size_t held_ = 0;
    std::size_t length_ = 0;
    bool doubled_open_ = false;  // "each 255 255 is one 255" not yet decided
    bool answers_open_ = false;  // "without the IAC verb option" not yet decided
};

struct FrameScanner {
    Bytes buffer;  // decoded bytes not yet consumed
    // Good packets, damaged frames and the telnet evidence among the bytes
    // that are no packet counted here; none: not counted.
    LinkMeter* meter = nullptr;

    // Appends bytes, hands every complete good packet to `sink` in stream
    // order (views valid only during the call), keeps what may still start one.
    // Linear in the bytes held; at most one move of the buffer per call.
    void feed(std::span<const std::uint8_t> bytes, PacketSink sink);

private:
    // Hands on every whole packet of data[0, size); returns where the bytes
    // to keep start.
    std::size_t scan(const std::uint8_t* data, std::size_t size, PacketSink& sink);

    bool in_damaged_ = false;  // the last feed ended among a damaged frame's bytes
    TelnetClues clues_;
};
