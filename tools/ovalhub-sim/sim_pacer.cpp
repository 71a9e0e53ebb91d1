#include "sim_pacer.h"

#include <algorithm>

std::vector<std::size_t> Pacer::writes_due(std::int64_t now_ms, std::size_t pending) {
    std::vector<std::size_t> writes;
    if (!started_) {
        next_ms_ = now_ms;
        started_ = true;
    }
    if (pending == 0) {
        next_ms_ = std::max(next_ms_, now_ms);
        return writes;
    }
    if (now_ms < next_ms_) return writes;
    std::int64_t slots = std::min<std::int64_t>(now_ms - next_ms_ + 1, max_catch_up);
    if (per_ms_ == 0) {
        writes.push_back(pending);
        slots = 0;
    }
    for (; slots > 0 && pending > 0; --slots) {
        const std::size_t n = std::min(per_ms_, pending);
        writes.push_back(n);
        pending -= n;
    }
    next_ms_ = now_ms + 1;
    return writes;
}
