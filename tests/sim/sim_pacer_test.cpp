/*
 * Checks how the pacer splits pending bytes into small writes as time passes. The caller supplies
 * the clock and the pending count on every call, so the tests run on made-up milliseconds without
 * sleeping, and take written bytes off the count themselves.
 */
#include <gtest/gtest.h>

#include "sim_pacer.h"

namespace {

using Writes = std::vector<std::size_t>;

TEST(Pacer, OneSmallWritePerMillisecond) {
    Pacer pacer(6);
    std::size_t pending = 34;  // one framed position report
    std::int64_t ms = 100;
    Writes all;
    while (pending > 0) {
        Writes w = pacer.writes_due(ms, pending);
        ASSERT_EQ(w.size(), 1u) << "at " << ms;
        all.push_back(w[0]);
        pending -= w[0];
        EXPECT_TRUE(pacer.writes_due(ms, pending).empty()) << "a second write in the same millisecond";
        ++ms;
    }
    // 34 bytes at 6 per millisecond: five full writes make 30, and the last carries the remaining
    // 4.
    EXPECT_EQ(all, (Writes{6, 6, 6, 6, 6, 4}));
}

TEST(Pacer, LateWakeUpMakesUpOnlyAFewWrites) {
    Pacer pacer(12);
    EXPECT_EQ(pacer.writes_due(0, 100), (Writes{12}));
    // 20 ms late: capped at max_catch_up writes, each still small.
    EXPECT_EQ(pacer.writes_due(20, 88), Writes(Pacer::max_catch_up, 12));
    // The rest of the delay is forgotten after the capped burst, so one millisecond later a single
    // write is due again.
    EXPECT_EQ(pacer.writes_due(21, 40), (Writes{12}));
}

TEST(Pacer, IdleTimeEarnsNoCredit) {
    Pacer pacer(6);
    EXPECT_TRUE(pacer.writes_due(0, 0).empty());
    EXPECT_TRUE(pacer.writes_due(500, 0).empty());
    // 501 ms have passed, yet only one write of 6 is due.
    EXPECT_EQ(pacer.writes_due(501, 54), (Writes{6}));
}

TEST(Pacer, OffWritesEverythingAtOnce) {
    Pacer pacer(0);
    EXPECT_FALSE(pacer.enabled());
    EXPECT_EQ(pacer.writes_due(0, 1000), (Writes{1000}));
}

}  // namespace
