// Sessions: initialising one (pulling the cars that have the track into it and
// sending them the grid and the weather), starting it, the flag broadcast,
// and the cars that leave.
#include <algorithm>
#include <cstdint>
#include <vector>

#include "link/arq.h"
#include "protocol/bytes.h"
#include "protocol/layouts.h"
#include "protocol/messages.h"
#include "race/race.h"

namespace {

// Only cars that have joined the session hear the session's messages.
constexpr int session_phase = InSession;

Bytes weather_payload(const RaceSettings& s) {
    using namespace weather_layout;
    Bytes payload(length, 0);
    write_u32(payload, temp_at, static_cast<std::uint32_t>(s.temp));
    write_u32(payload, field2_at, static_cast<std::uint32_t>(s.weather_field2));
    write_u32(payload, field3_at, static_cast<std::uint32_t>(s.weather_field3));
    write_u32(payload, winddir_at, static_cast<std::uint32_t>(s.winddir));
    write_u32(payload, wind_at, static_cast<std::uint32_t>(s.wind));
    return payload;  // the last word stays 0
}

// Why a car left, from why its link was given up.
event::LeaveReason leave_reason(DropReason reason) {
    switch (reason) {
    case DropReason::None: break;
    case DropReason::TimedOut: return event::LeaveReason::TimedOut;
    case DropReason::Kicked: return event::LeaveReason::Kicked;
    case DropReason::Banned: return event::LeaveReason::Banned;
    case DropReason::OutputBacklog: return event::LeaveReason::OutputBacklog;
    case DropReason::QueueBacklog: return event::LeaveReason::QueueBacklog;
    }
    return event::LeaveReason::Closed;
}

}  // namespace

void RaceControl::init_session(std::int32_t session_number) {
    close_session();
    session = session_number;
    session_started = false;
    green_given = false;

    for (auto& car : cars) {
        if (car->phase < TrackSelected) continue;
        car->phase = InSession;
        car->entered = false;
        if (car->link.meter != nullptr) car->session_link_mark = car->link.meter->total;
        car->reset_race_position();
    }

    broadcast_message(Command, command_payload(SessionInit, 1), session_phase);
    broadcast_message(GridReady, build_grid(), session_phase);
    broadcast_message(Weather, weather_payload(settings), session_phase);

    std::vector<std::int32_t> in_session;
    std::vector<SessionTiming::Entrant> entrants;
    for (const auto& car : cars) {
        if (car->phase != InSession) continue;
        in_session.push_back(car->car_number);
        entrants.push_back({car->car_number, car->driver_name, car->driver_nick});
    }
    timing.begin(++sessions_begun, session_number, selected_track, wall_ms, settings.laps, tick, entrants);
    publish(event::SessionInitialised{session_number, settings.laps, std::move(in_session), sessions_begun,
                                      selected_track, track_length(), std::move(entrants)});
}

void RaceControl::close_session() {
    if (!timing.open() || timing.closed()) return;
    for (const auto& car : cars)
        if (car->phase == InSession) record_session_link(*car);
    timing.close();
    publish(event::SessionClosed{timing.session(), timing.number(),
                                 std::make_shared<const SessionResult>(timing.classify())});
}

void RaceControl::car_leaving(const CarConnection& car, event::LeaveReason reason) {
    if (car.phase == InSession) {
        record_session_link(car);
        timing.left(car.car_number, reason == event::LeaveReason::Kicked || reason == event::LeaveReason::Banned);
    }
    // A link that was not measured (a test's car) has no summary.
    std::optional<LinkFigures> link;
    if (car.link.meter != nullptr) link = link_figures(car);
    publish(event::CarLeft{car.car_number, reason, car.link.peer, link});
    if (timing.race_complete()) close_session();
}

void RaceControl::sweep_dead_cars(const std::function<void(CarConnection&)>& departing) {
    std::size_t i = 0;
    while (i < cars.size()) {
        CarConnection& car = *cars[i];
        if (!car.link.dead) {
            ++i;
            continue;
        }
        car_leaving(car, leave_reason(car.link.drop_reason));
        if (departing) departing(car);
        cars.erase(cars.begin() + static_cast<std::ptrdiff_t>(i));
    }
}

Bytes RaceControl::build_grid() const {
    std::vector<std::int32_t> grid;
    for (const auto& car : cars)
        if (car->phase >= TrackSelected) grid.push_back(car->car_number);
    std::sort(grid.begin(), grid.end());
    grid.push_back(1);  // the host's own car starts last

    using namespace grid_layout;
    Bytes payload(length, 0);
    payload[byte0_at] = 1;
    payload[session_at] = static_cast<std::uint8_t>(session);
    payload[trackver_at] = static_cast<std::uint8_t>(settings.trackver);
    const std::size_t count = std::min(grid.size(), car_slots);
    for (std::size_t i = 0; i < count; ++i) payload[cars_at + i] = static_cast<std::uint8_t>(grid[i]);
    payload[next_car_at] = static_cast<std::uint8_t>(next_car_number_byte());
    return payload;
}

void RaceControl::start_session() {
    session_started = true;
    // Pace laps are measured from the first position after the start.
    for (auto& car : cars) {
        car->state.pace_start_set = false;
        car->state.pace_left_start = false;
    }
    broadcast_message(Command, command_payload(StartDriving, 0), session_phase);
    publish(event::SessionStarted{session});
    // Only the race waits for the end of its pace lap.
    if (session != Race) show_flag(GreenFlag);
}

void RaceControl::show_flag(std::int32_t code, std::int32_t by_car) {
    if (code == GreenFlag && !green_given) {
        green_given = true;
        // A car in the second half of the lap at the green crosses the line
        // before it has covered a whole lap: it starts that crossing from -1.
        const std::uint32_t length = track_length();
        std::vector<std::int32_t> behind_line;
        if (session == Race && length != 0)
            for (const auto& car : cars)
                if (car->state.dlong > length / 2) behind_line.push_back(car->car_number);
        timing.green(tick, behind_line);
        publish(event::SessionGreen{session, by_car, std::move(behind_line)});
    }
    broadcast_message(Command, command_payload(code, 0), session_phase);
    publish(event::FlagShown{code, 0});
}
