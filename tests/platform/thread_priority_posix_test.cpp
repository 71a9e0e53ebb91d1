#include "platform/thread_priority.h"

#include <gtest/gtest.h>

#if defined(__linux__)
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <thread>

namespace {

#if defined(__linux__)
int own_nice() { return ::getpriority(PRIO_PROCESS, static_cast<id_t>(::syscall(SYS_gettid))); }

// The thread that asks goes behind; the one that started it stays where it was.
TEST(ThreadPriority, OnlyTheCallingThreadGoesBehind) {
    const int before = own_nice();
    int helper_before = 0, helper_after = 0;
    std::thread helper([&] {
        helper_before = own_nice();
        lower_this_thread_priority();
        helper_after = own_nice();
    });
    helper.join();
    EXPECT_EQ(helper_after, std::min(helper_before + 10, 19));
    EXPECT_EQ(own_nice(), before);
}
#endif

}  // namespace
