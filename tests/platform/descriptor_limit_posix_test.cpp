#include "platform/descriptor_limit.h"

#include <gtest/gtest.h>
#include <sys/resource.h>

namespace {

// Started with a low soft limit, as under a service manager's default: raised
// to the hard limit when more is wanted, left alone when it is enough.
TEST(DescriptorLimit, TheSoftLimitRisesToTheHardOneWhenTooLow) {
    rlimit saved{};
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &saved), 0);
    if (saved.rlim_max != RLIM_INFINITY && saved.rlim_max < 512) GTEST_SKIP() << "hard limit below 512";
    rlimit low = saved;
    low.rlim_cur = 256;
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &low), 0);

    const DescriptorLimit enough = raise_descriptor_limit(200);
    EXPECT_EQ(enough.before, 256);
    EXPECT_EQ(enough.now, 256) << "enough already: left as it is";

    const DescriptorLimit raised = raise_descriptor_limit(400);
    EXPECT_EQ(raised.before, 256);
    rlimit after{};
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &after), 0);
    EXPECT_GE(raised.now, 400);
    EXPECT_EQ(raised.now, static_cast<std::int64_t>(after.rlim_cur));
    if (saved.rlim_max != RLIM_INFINITY) {
        EXPECT_EQ(after.rlim_cur, saved.rlim_max);
    }
    ::setrlimit(RLIMIT_NOFILE, &saved);
}

}  // namespace
