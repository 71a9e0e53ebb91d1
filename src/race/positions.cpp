// Car positions from SLAVEPOS packets: the latest position of each car, laps
// counted at the start/finish line, lap times, the end of the race's pace lap,
// and the white and chequered flags each car gets at the line.
//
// Every value here comes from a client: arithmetic on dlong and lap counts is
// done in 64 bits so that no report, however odd, can overflow.
#include <algorithm>
#include <cstdint>
#include <span>

#include "link/arq.h"
#include "protocol/bytes.h"
#include "protocol/messages.h"
#include "protocol/wire.h"
#include "race/intake.h"
#include "race/race.h"

namespace {

// The host reads the SLAVEPOS fields up to the damage word.
constexpr std::size_t fields_end = slavepos_layout::dmg_at + 4;

constexpr std::int32_t winner_param = 17;

// Other cars see a dlong as bits 5..28 of a slot word: no track is longer.
constexpr std::uint32_t max_dlong = (1u << 29) - 1;
// How far a car can plausibly move in one tick. The lap counter only sees a
// crossing when two reports, two ticks apart, lie less than a quarter lap
// apart, so an eighth of a lap a tick is the most any car may cover; the
// fastest car of the game needs several seconds for a lap, a hundred times
// less. While the length is still small (learning has only begun), a floor
// keeps cars that drive off from near the line from being held back.
constexpr std::int64_t min_reach_per_tick = 4096;

// The distance between two dlongs, the short way round when `length` is
// known and both lie on the lap.
std::int64_t travelled(std::uint32_t from, std::uint32_t to, std::int64_t length) {
    std::int64_t d = from > to ? static_cast<std::int64_t>(from) - to : static_cast<std::int64_t>(to) - from;
    if (length != 0 && d <= length && d > length / 2) d = length - d;
    return d;
}

}  // namespace

void RaceControl::take_position(CarConnection& car, std::span<const std::uint8_t> packet) {
    if (packet.size() < fields_end) return;  // the scanner only hands over whole packets
    using namespace slavepos_layout;
    update_lag(*this, car, packet[header_layout::lat_at]);
    if (car.phase != InSession) return;

    const std::uint32_t new_dlong = read_u32(packet, dlong_at);
    if (!position_plausible(car, new_dlong)) return;
    count_lap(car, new_dlong);

    car.state.dlong = new_dlong;
    car.state.dlat = read_i32(packet, dlat_at);
    car.state.orient = read_u32(packet, orient_at);
    car.state.flags = packet[flags_at];
    car.state.dmg = read_u32(packet, dmg_at);
    car.state.has_position = true;
    car.state.position_tick = tick;
    timing.moved(car.car_number, new_dlong);

    // The race goes green when the first car that has been well away from
    // where its pace lap was first seen comes into the last twelfth of the lap.
    const std::int64_t length = track_length();
    if (autogreen && session_started && !green_given && session == Race && length != 0) {
        if (!car.state.pace_start_set) {
            car.state.pace_start = new_dlong;
            car.state.pace_start_set = true;
        } else {
            const std::int64_t from = car.state.pace_start;
            const std::int64_t to = new_dlong;
            std::int64_t distance = to > from ? to - from : from - to;
            if (distance > length / 2) distance = length - distance;  // the other way round
            if (distance > 4 * length / 10) car.state.pace_left_start = true;
            if (car.state.pace_left_start && to > length - length / 12) {
                show_flag(GreenFlag, car.car_number);
            }
        }
    }

    if (events.wants<event::PositionTaken>())
        publish(event::PositionTaken{car.car_number, car.state.dlong, car.state.dlat, car.state.orient, car.state.flags,
                                     car.state.dmg});
}

bool RaceControl::position_plausible(CarConnection& car, std::uint32_t new_dlong) {
    // One report that no car could have sent (a client's bug, or a hostile
    // one) must not teach a track length that stops lap counting for all.
    const std::int64_t length = track_length();
    const std::int64_t ticks = std::max<std::int64_t>(tick - car.state.position_tick, 1);
    const bool beyond_track = new_dlong > max_dlong;
    const bool out_of_reach = car.state.has_position && travelled(car.state.dlong, new_dlong, length) >
                                                            ticks * std::max(length / 8, min_reach_per_tick);
    if (!beyond_track && !out_of_reach) return true;
    if (!car.bad_position_reported) {
        car.bad_position_reported = true;
        const auto fault = beyond_track ? event::PositionFault::BeyondAnyTrack : event::PositionFault::OutOfReach;
        publish(event::PositionIgnored{car.car_number, fault, new_dlong, car.state.dlong, ticks});
    }
    return false;
}

void RaceControl::count_lap(CarConnection& car, std::uint32_t new_dlong) {
    // A learned length takes effect from the next position on.
    std::int64_t length;
    if (settings.tracklen == 0) {
        length = learned_track_length;
        if (new_dlong > learned_track_length) learned_track_length = new_dlong;
    } else {
        length = static_cast<std::uint32_t>(settings.tracklen);
    }

    // A first position, or the first after a gap, never counts a crossing.
    if (!car.state.has_position || length == 0) return;

    const std::int64_t previous = car.state.dlong;
    const std::int64_t next = new_dlong;
    const std::int64_t near_end = 3 * length / 4;
    const std::int64_t near_start = length / 4;

    if (previous > near_end && next < near_start) {
        const Crossing crossing = timing.cross_forward(car.car_number, tick);
        publish(event::LapCompleted{car.car_number, crossing.lap, crossing.lap_ticks, crossing.lap_ms});
        if (session == Race && green_given) line_flags(car);
    } else if (previous < near_start && next > near_end) {
        // Backed over the line: a lap taken back, when the timing had one.
        const std::int32_t before = timing.laps(car.car_number);
        timing.cross_backward(car.car_number);
        if (timing.laps(car.car_number) != before)
            publish(event::LapTakenBack{car.car_number, timing.laps(car.car_number)});
    }
}

void RaceControl::line_flags(CarConnection& car) {
    if (!autoflags || timing.is_finished(car.car_number)) return;

    std::int64_t leader = -1000;
    bool someone_finished = false;
    for (const auto& other : cars) {
        if (other->phase != InSession || !other->state.has_position) continue;
        leader = std::max<std::int64_t>(leader, timing.laps(other->car_number));
        someone_finished = someone_finished || timing.is_finished(other->car_number);
    }

    const std::int64_t distance = settings.laps;
    const std::int64_t remaining = distance - timing.laps(car.car_number);

    if (remaining >= 1 && !someone_finished) {
        if (car.state.white_shown) return;
        if (remaining == 1 || distance - leader == 1) {
            car.state.white_shown = true;
            timing.white(car.car_number);
            send_message(car, Command, command_payload(WhiteFlag, 0));
            publish(event::FlagShown{WhiteFlag, car.car_number});
        }
        return;
    }

    // The distance is covered, or the race is already won: this car is done.
    const std::int32_t place = timing.finish(car.car_number);
    send_message(car, Command, command_payload(ChequeredFlag, 0));
    publish(event::FlagShown{ChequeredFlag, car.car_number});
    if (place == 1)
        send_message(car, Command, command_payload(WinnerMessage, winner_param));
    else if (finishmsg)
        send_message(car, Command, command_payload(FinishPosition, place));
    publish(event::CarFinished{car.car_number, place});
    if (timing.race_complete()) close_session();
}
