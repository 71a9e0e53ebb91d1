// The message handler: every message id with arbitrary payloads, from cars in
// every phase, between operator actions and ticks so that the handshake,
// track lists, autogo and the session state meet in every order.
//
// Input: one config byte (see build_field), then operations.
#include <cstdint>

#include "commands/interpreter.h"
#include "fuzz_support.h"
#include "link/arq.h"
#include "protocol/messages.h"

namespace {

constexpr std::uint32_t message_ids[] = {Hello,   TrackList,  TrackSel,  Weather,  GridReady,
                                         Command, TrackCheck, ClockSync, Incompat, Exit};

// The operator's `verbose` sets how much of the log is built (see
// reset_for_input).
const char* const operator_lines[] = {"track OVAL", "track SPEEDWY", "practice",   "race",      "go",
                                      "exit 0",     "set laps 1",    "autogo off", "autogo on", "tracks",
                                      "list",       "verbose 4",     "verbose 1"};

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzz::quiet_logging();
    fuzz::start_fields();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzz::reset_for_input(fuzz::operator_level);
    fuzz::Input in(data, size);
    fuzz::HostedRace hosted;
    RaceControl& race = hosted.race;
    fuzz::copy_field(race, in.byte());

    while (!in.empty()) {
        const std::uint8_t op = in.byte();
        if (op < 0xE0) {  // a message
            CarConnection& car = *race.cars[op % race.cars.size()];
            const std::uint8_t pick = in.byte();
            std::uint32_t id = message_ids[pick % std::size(message_ids)];
            if (pick >= 0xF0) id = in.u32();
            // Lengths around the fixed layouts are the interesting ones; the
            // long form reaches past every field.
            std::size_t length = in.byte();
            if (length == 0xFF) length = in.u16() % 16384;
            Bytes payload(length, 0);
            auto body = in.take(length);
            std::copy(body.begin(), body.end(), payload.begin());
            race.handle_message(car, Message{id, std::move(payload)});
        } else if (op < 0xF0) {
            execute_command(race, fuzz_logger(), operator_lines[(op - 0xE0) % std::size(operator_lines)]);
        } else {  // a tick, and what it sent is gone
            ++race.tick;
            race.run_tick();
            for (auto& car : race.cars) fuzz::drain_output(car->link);
        }
        for (const auto& car : race.cars) {
            FUZZ_CHECK(car->phase >= Connected && car->phase <= InSession);
            FUZZ_CHECK(car->track_short_names.size() == car->track_long_names.size());
        }
    }
    return 0;
}
