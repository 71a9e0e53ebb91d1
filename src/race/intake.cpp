#include "race/intake.h"

#include "link/wire.h"
#include "race/race.h"

void receive_bytes(RaceControl& race, CarConnection& car, std::span<const std::uint8_t> bytes) {
    car.receive(bytes, [&](std::span<const std::uint8_t> packet) { on_packet(race, car, packet); });
}

void update_lag(const RaceControl& race, CarConnection& car, std::uint8_t lat) {
    if (lat == 0) return;  // the client has no host tick to echo yet
    const auto diff = static_cast<std::int8_t>(static_cast<std::uint8_t>(race.tick) - lat);
    car.lag = diff < 0 ? 0 : diff;
}

void on_packet(RaceControl& race, CarConnection& car, std::span<const std::uint8_t> packet) {
    car.last_rx_tick = race.tick;
    switch (static_cast<PacketType>(packet[0])) {
    case PacketType::Null:
        update_lag(race, car, packet[header_layout::lat_at]);
        if (packet[null_layout::host_at] == 1)
            car.repeats.print(race.log, ClientLine::HostClaim, race.tick, 1,
                              "[%s] remote also claims to be the host - is it set to dial (client)?", car.peer.c_str());
        break;
    case PacketType::MasterPos:
        car.repeats.print(race.log, ClientLine::HostPosition, race.tick, 0,
                          "[%s] received a host position packet - both sides are hosts?", car.peer.c_str());
        break;
    case PacketType::SlavePos:
        race.take_position(car, packet);
        break;
    case PacketType::ArqNew:
    case PacketType::Arq:
        if (auto message = car.take_block(packet)) race.handle_message(car, *message);
        break;
    case PacketType::Ack:
        car.sender.on_ack(packet);
        break;
    }
}
