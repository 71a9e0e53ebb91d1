/*
 * Drives the race one host tick at a time and holds the single path by which messages leave for
 * the cars. Each tick walks the car list, skips dead links, sends the blocks that are due, and
 * then checks how long the car has been silent and how old its position is. Messages are only
 * queued on the link's sender here; the tick takes them out again as blocks. Giving up a link
 * leaves its car in the list, so the loops here never erase an element while iterating.
 */
#include "race/race.h"

#include <algorithm>
#include <bit>

#include "protocol/messages.h"

namespace {

// 150 ticks make five seconds in the repeat limiter, so this is 15 seconds, and the stale limit
// below is 3.
constexpr std::int64_t silence_timeout_ticks = 450;
constexpr std::int64_t stale_position_ticks = 90;

}  // namespace

std::uint32_t RaceControl::track_length() const {
    const auto tracklen = static_cast<std::uint32_t>(settings.tracklen);
    return tracklen != 0 ? tracklen : learned_track_length;
}

std::int32_t RaceControl::next_car_number_byte() const {
    std::int32_t highest = 1;
    for (const auto& car : cars) highest = std::max(highest, car->car_number);
    return highest + 1;
}

std::int32_t RaceControl::free_car_number() const {
    constexpr std::int32_t highest_number = 39;
    if (options.first_car < 0 || options.first_car > highest_number) return 0;
    // One pass over the cars: the numbers taken, and those below the first, as bits.
    std::uint64_t taken = (std::uint64_t{1} << options.first_car) - 1;
    for (const auto& car : cars)
        if (car->car_number >= 0 && car->car_number <= highest_number) taken |= std::uint64_t{1} << car->car_number;
    // The lowest clear bit is the lowest free number: with first_car 2 and cars 2, 3 and 5, bits 0
    // to 3 and 5 are set, so the result is 4.
    const int n = std::countr_one(taken);
    return n <= highest_number ? n : 0;
}

void RaceControl::run_tick() {
    const bool ticks_wanted = events.wants<event::CarTick>();
    for (auto& owned : cars) {
        CarConnection& car = *owned;
        if (car.link.dead) continue;
        // The interval grows with the car's lag but never falls below 8: lag 2 gives 8, lag 10
        // gives 14.
        const std::int64_t interval = car.lag < 4 ? 8 : car.lag + 4;
        for (int i = 0; i < 3; ++i) {
            auto block = car.link.sender.next_block(tick, static_cast<std::uint8_t>(tick), interval);
            if (!block) break;
            send_packet(car.link, *block);
        }
        if (tick % 2 == 0) send_position_packet(car);
        if (ticks_wanted) publish(event::CarTick{car.car_number});
        if (tick - car.last_rx_tick > silence_timeout_ticks) {
            publish(event::CarTimedOut{car.car_number});
            drop(car.link, DropReason::TimedOut);
        }
        if (car.state.has_position && tick - car.state.position_tick > stale_position_ticks)
            car.state.has_position = false;
        // advance() must stay ahead of the reported flag in this condition, or the meter would
        // stop advancing once a mismatch had been reported.
        if (car.link.meter != nullptr && car.link.meter->advance(tick) && !car.telnet_mismatch_reported) {
            const TelnetMismatch mismatch =
                telnet_mismatch(telnet_mode(car.link.filter), car.link.meter->telnet, car.link.filter.lone_iac);
            if (mismatch != TelnetMismatch::None) {
                car.telnet_mismatch_reported = true;
                publish(event::TelnetModeMismatch{car.car_number, mismatch,
                                                  telnet_mismatch_advice(mismatch, car.car_number)});
            }
        }
    }
    if (session_started && session != NoSession) publish(standings_event());
}

LinkFigures RaceControl::link_figures(const CarConnection& car) const {
    return measure_link(car.link, car.car_number, tick, car.last_rx_tick, car.lag);
}

void RaceControl::record_session_link(const CarConnection& car) {
    if (car.link.meter == nullptr) return;
    const LinkFigures f = link_figures(car);
    // The counts are totals less the mark, so they cover the session alone; the round-trip figures
    // are passed on as measured.
    const TrafficTally t = f.total - car.session_link_mark;
    timing.link(car.car_number, RowLink{t.packets_in, t.packets_out, t.damaged_frames, t.resent_blocks,
                                        t.duplicate_blocks, f.round_trip_median_ms, f.round_trip_p95_ms});
}

void RaceControl::send_message(CarConnection& car, std::uint32_t id, Bytes payload) {
    if (payload.size() > max_message_payload) {
        publish(event::MessageTooLong{car.car_number, id, payload.size()});
        return;
    }
    // A client that keeps asking for answers (a HELLO or a track list is
    // answered every time) while it reads them slowly or not at all would make
    // the queue grow without end; no game ever has more than a few in flight.
    if (car.link.sender.waiting_bytes() + car.link.output.size() + payload.size() > max_pending_output) {
        drop(car.link, DropReason::QueueBacklog);
        return;
    }
    // Published before the enqueue, because the payload is moved from there.
    if (events.wants<event::MessageSent>()) publish(event::MessageSent{car.car_number, id, payload});
    car.link.sender.enqueue(id, std::move(payload));
}

void RaceControl::broadcast_message(std::uint32_t id, const Bytes& payload, int min_phase) {
    for (auto& car : cars)
        if (car->phase >= min_phase) send_message(*car, id, payload);
}
