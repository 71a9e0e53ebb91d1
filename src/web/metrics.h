// The host's figures for GET /metrics (the Prometheus text format, version
// 0.0.4), /livez and /readyz. The loop hands the server a copy of its
// LoopFigures once a tick: plain numbers in a struct of fixed size, so the
// copy allocates nothing; the server adds what only it sees (ServerFigures)
// and writes the text when a scrape asks for it.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <string>

#include "link/link_health.h"
#include "link/traffic_tally.h"
#include "platform/duration_histogram.h"
#include "race/events.h"

struct LoopFigures {
    std::int64_t steady_ns = 0;  // when the loop handed these over (steady clock); 0: never
    bool listening = false;      // the host's port is open for calls
    bool accepting = true;       // false while accepting is held back (out of descriptors)
    std::int32_t cars = 0;       // connected now
    std::uint64_t calls_accepted = 0;
    std::uint64_t calls_turned_away = 0;
    std::uint64_t sessions_started = 0;
    std::uint64_t laps = 0;
    TrafficTally traffic;  // every car's, those that left included
    DurationHistogram tick_lateness;
    std::uint64_t late_ticks = 0;
    // The connected cars' link figures, by car number (one per number at most).
    std::array<LinkFigures, 40> car_links{};
    std::int32_t car_link_count = 0;
};

// What /metrics counts of the race's events; a subscriber on the loop's thread.
struct RaceEventCounts {
    std::uint64_t sessions_started = 0;
    std::uint64_t laps = 0;
    void on_event(const Event& e);
};

// The server's own, kept on its thread.
struct ServerFigures {
    std::uint64_t viewers = 0;
    std::uint64_t wrong_tokens = 0;
    std::map<unsigned, std::uint64_t> responses;  // by HTTP status code
};

// The exposition text: every family with its HELP and TYPE lines.
std::string metrics_text(const LoopFigures& loop, const ServerFigures& server);

// A label value as the text format quotes it: backslash, double quote and
// line feed escaped.
std::string escape_label_value(const std::string& value);

// The checks: an empty string when well, else the reason in one line. Live:
// the loop handed figures over within `stale_after_ns` of `now_ns`. Ready:
// live, and its port open and taking calls.
std::string liveness_problem(const LoopFigures& loop, std::int64_t now_ns, std::int64_t stale_after_ns);
std::string readiness_problem(const LoopFigures& loop, std::int64_t now_ns, std::int64_t stale_after_ns);
