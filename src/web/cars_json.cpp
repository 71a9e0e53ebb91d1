/*
 * Turns the loop's link figures into the JSON for the connected cars. cars_json walks the links
 * and car_link_json builds one object for each, taking health and verdict text from a single
 * link_verdict call. Traffic counts go through one helper, so the total and the last minute carry
 * the same keys.
 */
#include "web/cars_json.h"

#include <algorithm>

#include "protocol/wire.h"

using nlohmann::json;

namespace {

json counts_json(const TrafficTally& t) {
    return {{"bytes_in", t.bytes_in},
            {"bytes_out", t.bytes_out},
            {"packets_in", t.packets_in},
            {"packets_out", t.packets_out},
            {"damaged_frames", t.damaged_frames},
            {"blocks_out", t.blocks_out},
            {"resent_blocks", t.resent_blocks},
            {"duplicate_blocks", t.duplicate_blocks},
            {"messages_in", t.messages_in},
            {"messages_out", t.messages_out}};
}

// A figure that may be missing: null then.
json or_null(std::int64_t value) { return value < 0 ? json(nullptr) : json(value); }

}  // namespace

json car_link_json(const LinkFigures& f) {
    const LinkVerdict verdict = link_verdict(f);
    json minute = counts_json(f.minute);
    // Only the minute's counts get this extra key: the span they cover, needed to turn them into
    // rates.
    minute["seconds"] = f.minute_seconds;
    return {{"car", f.car},
            {"health", link_health_name(verdict.health)},
            {"verdict", verdict.text},
            {"telnet_mismatch", telnet_mismatch_name(f.mismatch)},
            {"advice", telnet_mismatch_advice(f.mismatch, f.car)},
            {"total", counts_json(f.total)},
            {"minute", minute},
            {"round_trip_median_ms", or_null(f.round_trip_median_ms)},
            {"round_trip_p95_ms", or_null(f.round_trip_p95_ms)},
            {"lag_ticks", f.lag_ticks},
            {"lag_ms", ticks_to_ms(f.lag_ticks)},
            {"silent_ms", f.silent_ms},
            {"bytes_in_per_s", f.bytes_in_per_s},
            {"bytes_out_per_s", f.bytes_out_per_s}};
}

json cars_json(const LoopFigures& loop) {
    json cars = json::array();
    // Clamped before the cast, because a negative count would become a huge unsigned one. With no
    // cars the array stays empty rather than null.
    const auto count = static_cast<std::size_t>(std::clamp<std::int32_t>(loop.car_link_count, 0, 40));
    for (std::size_t i = 0; i < count; ++i) cars.push_back(car_link_json(loop.car_links[i]));
    return {{"cars", cars}};
}
