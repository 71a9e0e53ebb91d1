// Packet intake: what the race does with every good packet a car's link
// scanner finds. Keeps the car alive, measures its lag from the host tick it
// echoes, warns about clients set up as hosts, hands blocks to the car's link
// and completed messages and positions to the race.
#pragma once

#include <cstdint>
#include <span>

struct RaceControl;
struct CarConnection;

// Received socket bytes of one car: telnet layer, frame scanner, on_packet.
void receive_bytes(RaceControl& race, CarConnection& car, std::span<const std::uint8_t> bytes);

void on_packet(RaceControl& race, CarConnection& car, std::span<const std::uint8_t> packet);
void update_lag(const RaceControl& race, CarConnection& car, std::uint8_t lat);
