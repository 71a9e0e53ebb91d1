// A race with socketless cars: everything a car is sent collects in its
// sender queue (messages) and its output (framed packets), where tests read
// it. Each fixture owns its options, settings and logger; nothing is shared
// between tests.
#pragma once

#include <algorithm>
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "link/arq.h"
#include "link/frame.h"
#include "link/telnet_filter.h"
#include "platform/log.h"
#include "race/event_log.h"
#include "race/race.h"
#include "race/settings.h"
#include "support/log_capture.h"
#include "support/packets.h"

inline CarConnection& add_car(RaceControl& race, std::int32_t number, std::int32_t phase = Connected) {
    auto car = std::make_unique<CarConnection>();
    car->car_number = number;
    car->phase = phase;
    car->link.peer = "10.0.0." + std::to_string(number) + ":5000" + std::to_string(number % 10);
    car->last_rx_tick = race.tick;
    race.cars.push_back(std::move(car));
    return *race.cars.back();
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

// A race with its log subscribed first, as the host builds one, on records
// its owner keeps alive.
struct LoggedRace {
    LoggedRace(const RaceOptions& options, RaceSettings& settings, Logger& logger)
        : race(options, settings), event_log(logger) {
        event_log.attach(race.events);
    }
    RaceControl race;
    EventLog event_log;
};

// A race and the records it is built from, its log lines captured.
struct RaceFixture {
    RaceFixture() { event_log.attach(race.events); }

    RaceOptions options;
    RaceSettings settings;
    Logger logger;
    LogCapture log{logger};
    RaceControl race{options, settings};
    EventLog event_log{logger};
};
