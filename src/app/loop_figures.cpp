/*
 * Copies the loop's state into one struct of plain values, and shortens the time between an idle
 * loop's wakes.
 */
#include "app/loop_figures.h"

#include <algorithm>

LoopFigures loop_figures(const HostState& host, const RaceEventCounts& counts, std::int64_t now_ns) {
    LoopFigures f;
    f.steady_ns = now_ns;
    f.listening = host.listen_socket != net::invalid_socket;
    f.accepting = host.race.tick >= host.accept_resume_tick;
    f.cars = static_cast<std::int32_t>(
        std::count_if(host.race.cars.begin(), host.race.cars.end(), [](const auto& car) { return !car->link.dead; }));
    f.calls_accepted = host.calls_accepted;
    f.calls_turned_away = host.calls_turned_away;
    f.sessions_started = counts.sessions_started;
    f.laps = counts.laps;
    f.traffic = host_traffic(host);
    for (const auto& car : host.race.cars) {
        // The link slots are limited: live cars beyond the last slot get no link figures, though
        // f.cars still counts them.
        if (car->link.dead || f.car_link_count >= static_cast<std::int32_t>(f.car_links.size())) continue;
        f.car_links[static_cast<std::size_t>(f.car_link_count++)] = host.race.link_figures(*car);
    }
    f.tick_lateness = host.tick_lateness;
    f.late_ticks = host.late_ticks;
    return f;
}

void wake_idle_loop_every(HostState& host, std::int64_t interval_ns) {
    if (interval_ns <= 0) return;
    // Zero or less counts as unset, which a plain minimum would keep; with 1 s set, asking for 5 s
    // leaves 1 s.
    host.idle_wake_ns = host.idle_wake_ns > 0 ? std::min(host.idle_wake_ns, interval_ns) : interval_ns;
}
