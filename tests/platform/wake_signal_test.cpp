// The loop sleeps on the wake signal when no car is connected: a wake-up lost
// between another thread's notify() and the loop's clear() leaves an operator's
// line unanswered until something else happens to wake the host.
#include "platform/wake_signal.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <random>
#include <thread>

#include "platform/net.h"

namespace {

bool readable(const WakeSignal& wake, std::int64_t timeout_us) {
    const net::Socket s = wake.socket();
    return net::wait_readable(std::span(&s, 1), timeout_us)[0];
}

TEST(WakeSignal, ReadableFromNotifyUntilClear) {
    WakeSignal wake;
    ASSERT_TRUE(wake.usable());
    EXPECT_FALSE(readable(wake, 0));
    wake.clear();  // nothing to clear
    EXPECT_FALSE(readable(wake, 0));
    wake.notify();
    wake.notify();
    EXPECT_TRUE(readable(wake, 1000000));
    wake.clear();
    EXPECT_FALSE(readable(wake, 0));
    wake.notify();
    EXPECT_TRUE(readable(wake, 1000000));
}

// The loop's side of the hand-off: wait, clear, then look at the work. The
// other thread posts work and notifies, in bursts of two at random short gaps
// (lines typed in quick succession), then lets the loop catch up. Whenever a
// notify() has returned after the loop last looked, the signal must be
// readable; a wait that runs out while such a notify() is done is a lost
// wake-up, on which the host would sleep with a line waiting.
TEST(WakeSignal, NoWakeUpIsLostBetweenNotifyAndClear) {
    WakeSignal wake;
    ASSERT_TRUE(wake.usable());
    // The old order lost a wake-up within a few thousand rounds here. Under
    // Wine every socket call is slow, and fewer rounds cover as many overlaps.
#ifdef _WIN32
    constexpr int rounds = 2000;
#else
    constexpr int rounds = 20000;
#endif
    constexpr std::int64_t bound_us = 500000;  // far beyond a wake-up's latency
    std::atomic<std::uint64_t> posted{0};      // raised before each notify()
    std::atomic<std::uint64_t> notified{0};    // raised after each notify() returned
    std::atomic<std::uint64_t> seen{0};        // what the loop saw after its last clear()
    std::atomic<bool> lost{false};
    std::atomic<bool> done{false};

    std::thread loop([&] {
        std::uint64_t snapshot = 0;
        while (!done.load() && !lost.load()) {
            if (!readable(wake, bound_us)) {
                // A notify() that returned before this load and whose work the
                // loop had not seen came after the last clear(): its byte (or
                // one sent since) must be there. Looked at once more, with
                // time for a loopback connection to deliver it.
                if (notified.load() > snapshot && !readable(wake, bound_us)) lost.store(true);
                continue;
            }
            wake.clear();
            snapshot = posted.load();
            seen.store(snapshot);
        }
    });

    std::mt19937 random(12345);
    std::uniform_int_distribution<int> gap_ns(0, 60000);
    auto spin = [](int ns) {
        const auto until = std::chrono::steady_clock::now() + std::chrono::nanoseconds(ns);
        while (std::chrono::steady_clock::now() < until) {
        }
    };
    auto post = [&] {
        posted.fetch_add(1);
        wake.notify();
        notified.fetch_add(1);
    };
    int round = 0;
    for (; round < rounds && !lost.load(); ++round) {
        post();
        spin(gap_ns(random));
        post();
        // The loop catches up before the next burst: it is back in its wait.
        while (seen.load() != posted.load() && !lost.load()) std::this_thread::yield();
    }
    done.store(true);
    wake.notify();
    loop.join();
    EXPECT_FALSE(lost.load()) << "a wake-up was lost in round " << round << " of " << rounds;
}

}  // namespace
