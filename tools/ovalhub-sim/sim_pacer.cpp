#include "sim_pacer.h"

#include <algorithm>

std::vector<std::size_t> Pacer::writes_due(std::int64_t now_ms, std::size_t pending) {
    std::vector<std::size_t> writes;
    if (pending == 0) {
        idle_ = true;
        return writes;
    }
    if (per_ms_ == 0) {
        writes.push_back(pending);
        return writes;
    }
    if (!idle_ && now_ms < next_ms_) return writes;
    // Fresh output after a pause gets one write; a backlog makes up a few missed ones.
    std::int64_t slots = idle_ ? 1 : std::min<std::int64_t>(now_ms - next_ms_ + 1, max_catch_up);
    idle_ = false;
    for (; slots > 0 && pending > 0; --slots) {
        const std::size_t n = std::min(per_ms_, pending);
        writes.push_back(n);
        pending -= n;
    }
    next_ms_ = now_ms + 1;
    return writes;
}
