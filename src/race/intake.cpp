#include "race/intake.h"

#include "protocol/wire.h"
#include "race/race.h"

void receive_bytes(RaceControl& race, CarConnection& car, std::span<const std::uint8_t> bytes) {
    car.link.receive(bytes, [&](std::span<const std::uint8_t> packet) { on_packet(race, car, packet); });
}

void update_lag(const RaceControl& race, CarConnection& car, std::uint8_t lat) {
    if (lat == 0) return;  // the client has no host tick to echo yet
    const auto diff = static_cast<std::int8_t>(static_cast<std::uint8_t>(race.tick) - lat);
    car.lag = diff < 0 ? 0 : diff;
}

void on_packet(RaceControl& race, CarConnection& car, std::span<const std::uint8_t> packet) {
    // A car the host has dropped (kicked, banned at its HELLO) is gone: what
    // followed in the same read is not taken, nor reported.
    if (car.link.dead) return;
    car.last_rx_tick = race.tick;
    switch (static_cast<PacketType>(packet[0])) {
    case PacketType::Null:
        update_lag(race, car, packet[header_layout::lat_at]);
        if (packet[null_layout::host_at] == 1) race.publish(event::HostClaim{car.car_number, car.link.peer});
        break;
    case PacketType::MasterPos: race.publish(event::HostPositionPacket{car.car_number, car.link.peer}); break;
    case PacketType::SlavePos: race.take_position(car, packet); break;
    case PacketType::ArqNew:
    case PacketType::Arq:
        if (auto message = car.link.take_block(packet)) race.handle_message(car, *message);
        break;
    case PacketType::Ack: car.link.sender.on_ack(packet); break;
    }
}
