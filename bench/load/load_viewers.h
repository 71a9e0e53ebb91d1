// The live page's viewers in the load run: N connections to the host's live
// stream (GET /api/events), read on one thread of their own as browsers
// would, counting the bytes and the states (whole ones and updates) that
// reach them; and the host's tick lateness from its /metrics. Linux only.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <thread>
#include <utility>
#include <vector>

class StreamViewers {
public:
    StreamViewers() = default;
    ~StreamViewers() { finish(); }
    StreamViewers(const StreamViewers&) = delete;
    StreamViewers& operator=(const StreamViewers&) = delete;

    // Opens `count` streams to the web server on 127.0.0.1:port and reads
    // them until finish().
    void start(std::uint16_t port, int count);
    void finish();

    // Every stream has been tried (open() says how many are open).
    bool dialled() const { return dialled_; }
    int open() const { return open_; }
    // Viewers that have had their first state.
    int started() const { return started_; }
    // Bytes and states are counted only while recording.
    void record(bool on) { recording_ = on; }
    long bytes() const { return bytes_; }
    long whole_states() const { return wholes_; }
    long updates() const { return updates_; }

private:
    void run(std::uint16_t port, int count);

    std::atomic<bool> stop_{false};
    std::atomic<bool> recording_{false};
    std::atomic<bool> dialled_{false};
    std::atomic<int> open_{0};
    std::atomic<int> started_{0};
    std::atomic<long> bytes_{0};
    std::atomic<long> wholes_{0};
    std::atomic<long> updates_{0};
    std::thread thread_;
};

// The tick lateness histogram of the host's /metrics text: how many ticks,
// the sum of their lateness, and the cumulative count at each bound.
struct TickLateness {
    double count = 0;
    double sum_s = 0;
    std::vector<std::pair<double, double>> buckets;  // (upper bound in s, cumulative count)
};
TickLateness tick_lateness(const std::string& metrics_text);
// The ticks between two scrapes: "mean 0.12 ms, p99 <= 0.5 ms (1800 ticks)".
std::string lateness_between(const TickLateness& before, const TickLateness& after);
