// One end of a game link as bytes: the telnet filter, the output waiting for
// the socket and the reason it was given up. CarLink adds what a car's link
// needs on top: the frame scanner and the block sender and receiver. The
// owner (the host loop, the sniffer, the stand-in) holds the socket handle and
// does every socket call; nothing in the link layer reads or writes one.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>

#include "link/arq.h"
#include "link/frame.h"
#include "link/link_meter.h"
#include "link/telnet_filter.h"
#include "platform/net.h"
#include "protocol/bytes.h"

// A stalled client may hold at most this much unsent output; the same bound
// covers its unsent output and the messages waiting for the block sender.
constexpr std::size_t max_pending_output = 1048576;

// Why an endpoint was marked dead, when it was not the far end's own close.
enum class DropReason : std::uint8_t {
    None,           // closed by the far end, or a failed read or send
    TimedOut,       // silent for too long
    Kicked,         // by the operator
    Banned,         // on the ban list (at its HELLO, or banned by the operator)
    OutputBacklog,  // output over max_pending_output: the far end stopped reading
    QueueBacklog,   // messages and output together over max_pending_output
};

struct LinkEndpoint {
    net::Socket socket = net::invalid_socket;  // the owner's handle; never used here
    TelnetFilter filter;
    Bytes output;  // bytes waiting for the socket, oldest first
    bool dead = false;
    DropReason drop_reason = DropReason::None;  // the first reason given
    std::string peer;                           // "a.b.c.d:port"
    // Packets queued, and bytes read and sent by the owner, counted here;
    // none: not counted.
    LinkMeter* meter = nullptr;

    // Telnet answers leave ahead of packets queued earlier: moves them to the
    // front of the output.
    void put_replies_first();
};

// Marks the endpoint dead; the first reason given is the one kept.
inline void drop(LinkEndpoint& endpoint, DropReason reason) {
    if (!endpoint.dead) endpoint.drop_reason = reason;
    endpoint.dead = true;
}

// A car's whole link state, on either end of the link.
struct CarLink : LinkEndpoint {
    CarLink() = default;
    // A copy counts into a meter of its own, from the original's counts on.
    CarLink(const CarLink& other);
    CarLink(CarLink&&) noexcept = default;
    CarLink& operator=(const CarLink&) = delete;
    CarLink& operator=(CarLink&&) noexcept = default;

    FrameScanner scanner;
    ArqSender sender;
    ArqReceiver receiver;

    // Received socket bytes: telnet layer, then the frame scanner, which hands
    // every good packet to `sink` in order.
    void receive(std::span<const std::uint8_t> bytes, PacketSink sink);
    // A block of a message: acknowledged into the output when it can be placed;
    // the message it completes, if any.
    std::optional<Message> take_block(std::span<const std::uint8_t> packet);
    // The link is measured from `tick` on (the host's cars): every part
    // counts into a meter of the link's own. Links without one (the sniffer's,
    // the stand-in's) count nothing.
    void start_meter(std::int64_t tick);

private:
    Bytes decoded_;  // what the telnet layer made of the last read, kept for the next
    std::unique_ptr<LinkMeter> own_meter_;
};
