// The fields of a reassembled message that the project knows, spelled out for
// the sniffer's log: HELLO role, car and names, the track list, TRACKSEL index
// and name, WEATHER, the grid, COMMAND code, parameter and meaning, CLOCKSYNC
// and EXIT. Payloads come from the wire: every field is read only when the
// payload holds it, and names are made printable.
#pragma once

#include <cstdint>
#include <span>
#include <string>

// Meaning of a COMMAND code ("green flag", ...), or "unknown".
const char* command_meaning(std::uint32_t code, std::int32_t param);

// The fields text, without tag; empty for a message whose layout is not known
// or whose payload is too short to hold its fields.
std::string message_fields(std::uint32_t id, std::span<const std::uint8_t> payload);
