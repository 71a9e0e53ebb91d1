// What the loop counts of its own timing for the metrics: how late each tick
// started against its due time, the ticks more than 10 ms late, and none of
// it for the ticks an idle host sleeps through; and how long an idle pass may
// sleep when someone watches the loop.
#include <gtest/gtest.h>

#include <cstdint>

#include "host/host_loop.h"
#include "support/host_fixture.h"

namespace {

constexpr std::int64_t ms = 1000000;

TEST(TickLateness, EachTickAgainstItsOwnDueTime) {
    HostFixture f;
    f.host.start_time = 7 * ms;  // any clock origin
    // Tick 1 is due 34 ms after the start: run 0.2 ms late.
    catch_up_ticks(f.host, f.host.start_time + 34 * ms + 200000);
    EXPECT_EQ(f.host.tick_lateness.count, 1u);
    EXPECT_EQ(f.host.tick_lateness.sum_ns, 200000);
    EXPECT_EQ(f.host.late_ticks, 0u);
    // A stall: ticks 2 to 5 (due at 67, 100, 134 and 167 ms) run back to
    // back at 170 ms, 103, 70, 36 and 3 ms late.
    catch_up_ticks(f.host, f.host.start_time + 170 * ms);
    EXPECT_EQ(f.host.race.tick, 5);
    EXPECT_EQ(f.host.tick_lateness.count, 5u);
    EXPECT_EQ(f.host.tick_lateness.sum_ns, 200000 + (103 + 70 + 36 + 3) * ms);
    EXPECT_EQ(f.host.late_ticks, 3u);
    EXPECT_EQ(f.host.tick_lateness.counts.back(), 1u) << "103 ms is past the last bound";

    // An idle host's sleep of an hour is no lateness.
    catch_up_ticks(f.host, f.host.start_time + 3600000 * ms, false);
    EXPECT_EQ(f.host.race.tick, 108000);
    EXPECT_EQ(f.host.tick_lateness.count, 5u);
    EXPECT_EQ(f.host.late_ticks, 3u);
}

TEST(TickLateness, DueTimesAreWhereTheTickCountReachesThem) {
    for (std::int64_t tick : {1, 2, 3, 29, 30, 31, 108000}) {
        EXPECT_EQ(tick_target(tick_due_ns(tick)), tick) << tick;
        EXPECT_EQ(tick_target(tick_due_ns(tick) - 1), tick - 1) << tick;
    }
}

TEST(IdleWake, TheIdleSleepEndsForTheProgramOrTheWatchers) {
    struct Case {
        std::int64_t wake_ns;  // 0: nobody watches
        std::int64_t program_us;
        std::int64_t wait_us;
    };
    const Case cases[] = {
        {0, -1, -1},                   // sleeps until called
        {0, 5000, 5000},               // until the program's step
        {1000 * ms, -1, 1000000},      // watched: at most a second
        {1000 * ms, 5000, 5000},       // the program's step comes first
        {1000 * ms, 3000000, 1000000}  // the watchers' wake comes first
    };
    for (const Case& c : cases) {
        HostFixture f;
        f.host.idle_wake_ns = c.wake_ns;
        EXPECT_EQ(idle_wait_us(f.host, c.program_us), c.wait_us) << c.wake_ns << " " << c.program_us;
    }
}

}  // namespace
