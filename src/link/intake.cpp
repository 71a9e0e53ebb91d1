/*
 * Takes one car's socket bytes through its telnet filter and frame scanner, which calls on_packet
 * for each good packet before feed returns. on_packet notes when the car was heard, then picks a
 * handler by the packet's first byte. Filter and scanner live in the car, so a packet split
 * between reads is completed by a later call.
 */
#include "link/intake.h"

#include "host/host_state.h"
#include "host/log.h"

void receive_bytes(HostState& host, CarConnection& car, std::span<const std::uint8_t> bytes) {
    // Named rather than passed inline because PacketSink keeps a pointer to it without owning it.
    auto sink = [&](std::span<const std::uint8_t> packet) { on_packet(host, car, packet); };
    // Without telnet the decoded bytes are the received ones: no copy.
    if (!car.filter.enabled) {
        car.scanner.feed(bytes, sink);
        return;
    }
    const Bytes decoded = car.filter.decode(bytes.data(), bytes.size());
    car.scanner.feed(decoded, sink);
}

void update_lag(HostState& host, CarConnection& car, std::uint8_t lat) {
    if (lat == 0) return;  // the client has no host tick to echo yet
    // The subtraction wraps in one byte: tick 260 and echo 250 give 4 - 250, which is 10 as a
    // signed byte. A distance of 128 to 255 turns negative and is stored as 0.
    const auto diff = static_cast<std::int8_t>(static_cast<std::uint8_t>(host.tick) - lat);
    car.lag = diff < 0 ? 0 : diff;
}

void on_packet(HostState& host, CarConnection& car, std::span<const std::uint8_t> packet) {
    car.last_rx_tick = host.tick;
    switch (static_cast<PacketType>(packet[0])) {
    case PacketType::Null:
        update_lag(host, car, packet[2]);
        if (packet[3] == 1)
            car.repeats.print(ClientLine::HostClaim, host.tick, 1,
                              "[%s] remote also claims to be the host - is it set to dial (client)?", car.peer.c_str());
        break;
    case PacketType::MasterPos:
        car.repeats.print(ClientLine::HostPosition, host.tick, 0,
                          "[%s] received a host position packet - both sides are hosts?", car.peer.c_str());
        break;
    case PacketType::SlavePos:
        host.take_position(car, packet);
        break;
    case PacketType::ArqNew:
    case PacketType::Arq: {
        auto result = car.receiver.on_block(packet);
        // The acknowledgement is queued before the message is handled; a block may yield either
        // one without the other.
        if (result.ack) send_packet(car, *result.ack);
        if (result.message) host.handle_message(car, *result.message);
        break;
    }
    case PacketType::Ack:
        car.sender.on_ack(packet);
        break;
    }
}
