#include "platform/thread_priority.h"

#if defined(__linux__)
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#endif

namespace {

// Nice 10 weighs about a tenth of nice 0 with the Linux scheduler: the
// thread still runs whenever a core is free.
constexpr int lower_by = 10;

}  // namespace

void lower_this_thread_priority() {
#if defined(__linux__)
    const auto tid = static_cast<id_t>(::syscall(SYS_gettid));
    errno = 0;
    const int now = ::getpriority(PRIO_PROCESS, tid);
    if (now == -1 && errno != 0) return;
    ::setpriority(PRIO_PROCESS, tid, now + lower_by);
#endif
}
