// Shared pieces of the fuzz targets: a reader over the fuzzer's bytes, the
// records the targets build their races from and their per-input reset, a
// silent log sink that still has every line formatted, a race with its log as
// the host holds one, and socketless cars.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "app/options.h"
#include "host/host_state.h"
#include "platform/log.h"
#include "protocol/bytes.h"
#include "protocol/layouts.h"
#include "race/car.h"
#include "race/event_log.h"
#include "race/race.h"
#include "race/settings.h"

// The records a target's runs share (the fuzzer calls a target once per
// input in one process): the options, the host's and the race's, and the log.
Options& options();
HostOptions& host_options();
RaceSettings& race_settings();
Logger& fuzz_logger();
// Back to the start values (closes a log file); the sink stays.
void reset_settings();

// The command line into these records.
inline CommandLine parse_command_line(const std::vector<std::string>& args) {
    CommandLine cl = parse_command_line(args, options(), race_settings());
    fuzz_logger().verbosity = options().verbosity;
    return cl;
}

// An invariant the code must keep whatever the input: report and abort so the
// fuzzer keeps the input as a crash.
#define FUZZ_CHECK(cond)                                                                      \
    do {                                                                                      \
        if (!(cond)) {                                                                        \
            std::fprintf(stderr, "%s:%d: invariant failed: %s\n", __FILE__, __LINE__, #cond); \
            std::abort();                                                                     \
        }                                                                                     \
    } while (0)

namespace fuzz {

// Takes the input front to back; reads past the end give zeros / empty spans,
// so every input is a complete program for a target.
class Input {
public:
    Input(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}

    bool empty() const { return pos_ >= size_; }
    std::size_t remaining() const { return empty() ? 0 : size_ - pos_; }

    std::uint8_t byte() { return empty() ? 0 : data_[pos_++]; }
    std::uint16_t u16() { return static_cast<std::uint16_t>(byte() | (byte() << 8)); }
    std::uint32_t u32() { return static_cast<std::uint32_t>(u16()) | (static_cast<std::uint32_t>(u16()) << 16); }
    bool flag() { return byte() & 1; }

    // Up to n bytes (fewer at the end of the input).
    std::span<const std::uint8_t> take(std::size_t n) {
        if (n > remaining()) n = remaining();
        std::span<const std::uint8_t> out(data_ + pos_, n);
        pos_ += n;
        return out;
    }
    std::span<const std::uint8_t> rest() { return take(remaining()); }

private:
    const std::uint8_t* data_;
    std::size_t size_;
    std::size_t pos_ = 0;
};

// The log's sink: every line an input's verbosity lets through is built and
// then thrown away; the sink reads the text in one sweep (checked by the
// address sanitizer) so a bad view would still be read.
inline void quiet_logging() {
    fuzz_logger().sink = [](std::string_view line) {
        const void* volatile end = std::memchr(line.data(), 0, line.size());
        (void)end;
    };
}

// Start values for every input, and the log's level. 4 builds every line,
// hex dumps and position lines included. The race's targets start at the
// operator's level (1) and let the input raise it as an operator would
// (`verbose 4`): building every trace for every input took a quarter of their
// time, and the paths that format them are reached all the same.
constexpr int every_line = 4;
constexpr int operator_level = 1;
inline void reset_for_input(int verbosity) {
    reset_settings();
    fuzz_logger().verbosity = verbosity;
}

// The race of a host, with the log subscribed first as the host does it, built
// from the shared records. What the host adds around its race is for the
// network (a poller, the operator queue's wake signal): a socket pair and
// pollers per input only cost system calls.
struct HostedRace {
    HostedRace() : race(host_options().race, race_settings()), event_log(fuzz_logger()) {
        event_log.attach(race.events);
    }
    HostedRace(const HostedRace&) = delete;
    HostedRace& operator=(const HostedRace&) = delete;

    RaceControl race;
    EventLog event_log;
};

// A socketless car, as the accept step would make it.
inline CarConnection& add_car(RaceControl& race, std::int32_t number, std::int32_t phase, bool telnet) {
    auto car = std::make_unique<CarConnection>();
    car->car_number = number;
    car->phase = phase;
    car->link.filter.enabled = telnet;
    car->link.peer = "10.0.0." + std::to_string(number) + ":" + std::to_string(50000 + number);
    car->last_rx_tick = race.tick;
    race.cars.push_back(std::move(car));
    return *race.cars.back();
}

// A car's track list payload.
inline Bytes track_list(std::initializer_list<TrackNames> tracks) {
    return track_list_payload(std::span(tracks.begin(), tracks.size()));
}

// What a socket would take: the telnet answers and the pending output are
// dropped, as if written. Keeps memory flat over long inputs.
inline void drain_output(LinkEndpoint& endpoint) {
    endpoint.filter.replies.clear();
    endpoint.output.clear();
}

// A race with a field of socketless cars brought through the real handshake
// into every phase; `config` chooses the telnet mode, whether a track is
// selected and which session is initialised, started and green, so that input
// reaches every branch of the race logic. The messages this queues are left
// for the ticks to send.
void build_field(RaceControl& race, std::uint8_t config);

// The same field, built once per config byte when the target starts
// (start_fields, from LLVMFuzzerInitialize) and copied into `race` with the
// settings it left: an input then costs a copy instead of the handshake's
// messages. Coverage is unchanged: the handshake is the same for every input
// with the config byte.
void start_fields();
void copy_field(RaceControl& race, std::uint8_t config);
// The settings a field's build left, and a race's state without its
// subscribers (the copy keeps its own bus): for targets that keep more than
// the race from one start.
const RaceSettings& field_settings(std::uint8_t config);
void copy_race(RaceControl& to, const RaceControl& from);

// A car's HELLO.
inline Bytes client_hello(std::string_view name, std::string_view nick) {
    return hello_payload("SLAVE", 0, name, nick);
}

}  // namespace fuzz
