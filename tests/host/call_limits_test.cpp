// The limits on callers: cars at a time and calls from one address, and the
// log's one line per burst of callers turned away.
#include <gtest/gtest.h>

#include <string>

#include "host/connection.h"
#include "support/host_fixture.h"

namespace {

TEST(CallLimits, CarsAtATimeAndCallsFromOneAddress) {
    HostFixture f;
    f.options.max_cars = 4;
    f.options.calls_per_address = 2;
    // add_car gives car N the address 10.0.0.N.
    add_car(f.host, 2);
    add_car(f.host, 3).link.peer = "10.0.0.2:6000";
    add_car(f.host, 4).link.peer = "127.0.0.1:7000";
    struct Case {
        const char* address;
        const char* refusal;
    };
    const Case three_cars[] = {
        {"10.0.0.2", "more than 2 calls from 10.0.0.2 (--calls-per-address)"},
        {"10.0.0.20", ""},
        {"10.0.0.3", ""},
    };
    for (const Case& c : three_cars) EXPECT_EQ(limit_refusal(f.host, c.address), c.refusal) << c.address;

    // Calls from this machine are not limited by address; the car limit holds for everyone.
    add_car(f.host, 5).link.peer = "127.0.0.1:7001";
    EXPECT_EQ(limit_refusal(f.host, "127.0.0.1"), "the host is full (4 cars, --max-cars)");
    // A dropped car no longer counts.
    drop(f.host.race.cars[1]->link, DropReason::Kicked);
    EXPECT_EQ(limit_refusal(f.host, "127.0.0.1"), "");
    EXPECT_EQ(limit_refusal(f.host, "10.0.0.2"), "");
}

// A caller that hangs up and calls again at once gets a field's worth of
// calls, then one a second; loopback too, and each address on its own.
TEST(CallLimits, CallsFromOneAddressComeAtMostOneASecondAfterABurst) {
    HostFixture f;
    const std::string refused = "more than 64 calls in a row from 127.0.0.1 (then one a second)";
    for (int i = 0; i < call_burst; ++i) ASSERT_EQ(call_rate_refusal(f.host, "127.0.0.1"), "") << i;
    EXPECT_EQ(call_rate_refusal(f.host, "127.0.0.1"), refused);
    EXPECT_EQ(call_rate_refusal(f.host, "10.0.0.7"), "");
    f.host.race.tick += call_interval_ticks;
    EXPECT_EQ(call_rate_refusal(f.host, "127.0.0.1"), "");
    EXPECT_EQ(call_rate_refusal(f.host, "127.0.0.1"), refused);
    f.host.race.tick += call_burst * call_interval_ticks;  // quiet: the whole burst again
    for (int i = 0; i < call_burst; ++i) ASSERT_EQ(call_rate_refusal(f.host, "127.0.0.1"), "") << i;
    // What is remembered is bounded; addresses whose burst is whole again go first.
    for (std::size_t i = 0; i < 2 * call_rate_addresses; ++i) call_rate_refusal(f.host, "10.1." + std::to_string(i));
    EXPECT_LE(f.host.call_due.size(), call_rate_addresses);
}

TEST(CallLimits, OneLogLinePerBurst) {
    HostFixture f;
    const std::string flood = "more than 4 calls from 10.9.9.9 (--calls-per-address)";
    for (int i = 0; i < 50; ++i) {
        f.host.race.tick += 3;
        log_turned_away(f.host, flood);
    }
    EXPECT_EQ(f.log.lines, (std::vector<std::string>{"call turned away: " + flood}));

    // Another reason starts a new burst, after the count of the last.
    log_turned_away(f.host, "the host is full (38 cars, --max-cars)");
    EXPECT_EQ(f.log.lines.size(), 3u);
    EXPECT_EQ(f.log.lines[1], "(49 more calls turned away: " + flood + ")");
    EXPECT_EQ(f.log.lines[2], "call turned away: the host is full (38 cars, --max-cars)");

    // So does the same reason after a quiet spell.
    f.host.race.tick += burst_quiet_ticks;
    log_turned_away(f.host, "the host is full (38 cars, --max-cars)");
    EXPECT_EQ(f.log.lines.size(), 4u);
    EXPECT_EQ(f.log.lines[3], "call turned away: the host is full (38 cars, --max-cars)");
}

}  // namespace
