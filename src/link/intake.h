// Packet intake: the sink of every car's frame scanner in host mode. Keeps the
// car alive, measures its lag from the host tick it echoes, warns about clients
// set up as hosts, and routes packets to the transfer layer and race logic.
#pragma once

#include <cstdint>
#include <span>

struct HostState;
struct CarConnection;

// Received socket bytes of one car: telnet layer, frame scanner, on_packet.
void receive_bytes(HostState& host, CarConnection& car, std::span<const std::uint8_t> bytes);

void on_packet(HostState& host, CarConnection& car, std::span<const std::uint8_t> packet);
void update_lag(HostState& host, CarConnection& car, std::uint8_t lat);
