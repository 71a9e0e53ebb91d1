#include "platform/descriptor_limit.h"

#include <sys/resource.h>

namespace {

std::int64_t limit_value(rlim_t v) { return v == RLIM_INFINITY ? -1 : static_cast<std::int64_t>(v); }

}  // namespace

DescriptorLimit raise_descriptor_limit(std::int64_t wanted) {
    rlimit limit{};
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0) return {};
    DescriptorLimit out{limit_value(limit.rlim_cur), limit_value(limit.rlim_cur)};
    if (limit.rlim_cur == RLIM_INFINITY || static_cast<std::int64_t>(limit.rlim_cur) >= wanted) return out;
    rlimit raised = limit;
    raised.rlim_cur = limit.rlim_max;
    // An unlimited hard limit is not a soft one some systems take (macOS:
    // at most OPEN_MAX); what is wanted is enough then.
    if (::setrlimit(RLIMIT_NOFILE, &raised) != 0) {
        raised.rlim_cur = static_cast<rlim_t>(wanted);
        if (::setrlimit(RLIMIT_NOFILE, &raised) != 0) return out;
    }
    if (::getrlimit(RLIMIT_NOFILE, &limit) == 0) out.now = limit_value(limit.rlim_cur);
    return out;
}
