// A host with socketless cars: everything a car is sent collects in its
// sender queue (messages) and its output (framed packets), where tests read it.
#pragma once

#include <cstdint>
#include <memory>
#include <ostream>
#include <span>
#include <vector>

#include "commands/interpreter.h"
#include "host/host_state.h"
#include "link/arq.h"
#include "link/frame.h"
#include "support/log_capture.h"

// A reply as a failing expectation shows it.
inline void PrintTo(const CommandReply& reply, std::ostream* os) {
    *os << (reply.ok ? "ok" : "refused: " + reply.error) << " [";
    for (const auto& line : reply.lines) *os << " \"" << line << '"';
    *os << " ]";
}

inline CarConnection& add_car(HostState& host, std::int32_t number, std::int32_t phase = Connected) {
    auto car = std::make_unique<CarConnection>();
    car->car_number = number;
    car->phase = phase;
    car->link.peer = "10.0.0." + std::to_string(number) + ":5000" + std::to_string(number % 10);
    car->last_rx_tick = host.race.tick;
    host.race.cars.push_back(std::move(car));
    return *host.race.cars.back();
}

// Messages queued for a car and not yet taken by the block sender, oldest first;
// the queue is emptied.
inline std::vector<Message> take_messages(CarConnection& car) {
    std::vector<Message> out(car.link.sender.queue.begin(), car.link.sender.queue.end());
    car.link.sender.queue.clear();
    return out;
}

// Packets framed into a car's output, in order (checksums verified by the
// scanner); the output is emptied.
inline std::vector<Bytes> take_packets(CarConnection& car) {
    FrameScanner scanner;
    std::vector<Bytes> packets;
    TelnetFilter filter;
    filter.enabled = car.link.filter.enabled;
    Bytes raw = filter.decode(car.link.output.data(), car.link.output.size());
    scanner.feed(raw, [&](std::span<const std::uint8_t> p) { packets.emplace_back(p.begin(), p.end()); });
    car.link.output.clear();
    return packets;
}

// Builds a packet of the given type with a good checksum, from its bytes
// before the checksum (the rest zero).
inline Bytes make_packet(std::initializer_list<std::uint8_t> head) {
    Bytes p(packet_length(*head.begin()), 0);
    std::copy(head.begin(), head.end(), p.begin());
    write_u16(p, p.size() - 2, crc16(p.data(), p.size() - 2));
    return p;
}

struct HostFixture {
    HostFixture() {
        host.run_command = [](RaceControl& race, const std::string& line) {
            return execute_command(race, test_logger(), line);
        };
    }

    SettingsReset settings;
    LogCapture log;
    HostState host{host_options(), race_settings(), test_logger()};
};
