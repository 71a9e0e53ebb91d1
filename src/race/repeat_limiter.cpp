#include "race/repeat_limiter.h"

#include <cstdarg>
#include <cstdio>


namespace {

// Laps come round every few seconds in short test races; everything else is
// once per connection or session in a real game.
std::int32_t allowance(ClientLine kind) { return kind == ClientLine::Lap ? 10 : 3; }

}  // namespace

void RepeatLimiter::print(Logger& log, ClientLine kind, std::int64_t tick, int level, const char* format, ...) {
    if (!log.enabled(level)) return;
    Kind& k = kinds_[static_cast<std::size_t>(kind)];
    if (tick - k.window_start >= window_ticks) {
        if (k.suppressed != 0) {
            log.print(k.level, "%s (repeated %lld times)", k.last_text.c_str(), static_cast<long long>(k.suppressed));
            k.suppressed = 0;
        }
        k.window_start = tick;
        k.written = 0;
    }
    char buffer[2048];
    va_list args;
    va_start(args, format);
    std::vsnprintf(buffer, sizeof buffer, format, args);
    va_end(args);
    if (k.written < allowance(kind)) {
        ++k.written;
        log.print(level, "%s", buffer);
        return;
    }
    ++k.suppressed;
    k.level = level;
    k.last_text = buffer;
    any_suppressed_ = true;
}

void RepeatLimiter::flush(Logger& log, std::int64_t tick, bool everything) {
    if (!any_suppressed_) return;
    any_suppressed_ = false;
    for (Kind& k : kinds_) {
        if (k.suppressed == 0) continue;
        if (!everything && tick - k.window_start < window_ticks) {
            any_suppressed_ = true;
            continue;
        }
        log.print(k.level, "%s (repeated %lld times)", k.last_text.c_str(), static_cast<long long>(k.suppressed));
        k.suppressed = 0;
    }
}
