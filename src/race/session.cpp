// Sessions: initialising one (pulling the cars that have the track into it and
// sending them the grid and the weather), starting it, and the flag broadcast.
#include <algorithm>
#include <cstdint>
#include <vector>

#include "race/race.h"
#include "link/arq.h"
#include "link/bytes.h"
#include "race/messages.h"

namespace {

// Only cars that have joined the session hear the session's messages.
constexpr int session_phase = InSession;

constexpr std::size_t grid_length = 44;
constexpr std::size_t grid_slots = 40;
constexpr std::size_t weather_length = 24;

Bytes weather_payload(const RaceSettings& s) {
    const std::int32_t words[] = {s.temp, s.weather_field2, s.weather_field3, s.winddir, s.wind, 0};
    Bytes payload(weather_length, 0);
    for (std::size_t i = 0; i < std::size(words); ++i) write_u32(payload, 4 * i, static_cast<std::uint32_t>(words[i]));
    return payload;
}

}  // namespace

void RaceControl::init_session(std::int32_t session_number) {
    session = session_number;
    session_started = false;
    green_given = false;
    finish_count = 0;
    session_init_tick = tick;

    for (auto& car : cars) {
        if (car->phase < TrackSelected) continue;
        car->phase = InSession;
        car->entered = false;
        car->reset_race_position();
    }

    broadcast_message(Command, command_payload(SessionInit, 1), session_phase);
    broadcast_message(GridReady, build_grid(), session_phase);
    broadcast_message(Weather, weather_payload(settings), session_phase);

    std::vector<std::int32_t> in_session;
    for (const auto& car : cars)
        if (car->phase == InSession) in_session.push_back(car->car_number);
    publish(event::SessionInitialised{session_number, settings.laps, std::move(in_session)});
}

Bytes RaceControl::build_grid() const {
    std::vector<std::int32_t> grid;
    for (const auto& car : cars)
        if (car->phase >= TrackSelected) grid.push_back(car->car_number);
    std::sort(grid.begin(), grid.end());
    grid.push_back(1);  // the host's own car starts last

    Bytes payload(grid_length, 0);
    payload[0] = 1;
    payload[1] = static_cast<std::uint8_t>(session);
    payload[2] = static_cast<std::uint8_t>(settings.trackver);
    const std::size_t count = std::min(grid.size(), grid_slots);
    for (std::size_t i = 0; i < count; ++i) payload[3 + i] = static_cast<std::uint8_t>(grid[i]);
    payload[grid_length - 1] = static_cast<std::uint8_t>(next_car_number_byte());
    return payload;
}

void RaceControl::start_session() {
    session_started = true;
    // Pace laps are measured from the first position after the start.
    for (auto& car : cars) {
        car->pace_start_set = false;
        car->pace_left_start = false;
    }
    broadcast_message(Command, command_payload(StartDriving, 0), session_phase);
    publish(event::SessionStarted{session});
    // Only the race waits for the end of its pace lap.
    if (session != Race) show_flag(GreenFlag);
}

void RaceControl::show_flag(std::int32_t code, std::int32_t by_car) {
    if (code == GreenFlag && !green_given) {
        green_given = true;
        green_tick = tick;
        publish(event::SessionGreen{session, by_car});
        // A car in the second half of the lap at the green crosses the line
        // before it has covered a whole lap: it starts that crossing from -1.
        const std::uint32_t length = track_length();
        for (auto& car : cars) {
            car->laps = (session == Race && length != 0 && car->dlong > length / 2) ? -1 : 0;
            car->line_time_ms = -1;
            car->lap_start_ms = -1;
            car->lap_start_tick = -1;
        }
    }
    broadcast_message(Command, command_payload(code, 0), session_phase);
    publish(event::FlagShown{code, 0});
}
