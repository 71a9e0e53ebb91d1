/*
 * Decides which repeated client lines are written and which are only counted. RepeatCounter holds
 * the decision, one window per kind; RepeatLimiter adds the text, remembering the last line held
 * back so a summary can repeat it. A window's count leaves either through admit, when the kind
 * occurs again after the window's end, or through flush, whichever comes first, and is zeroed
 * there so it is reported once.
 */
#include "race/repeat_limiter.h"

#include <cstdarg>
#include <cstdio>
#include <type_traits>

namespace {

// Laps come round every few seconds in short test races; everything else is
// once per connection or session in a real game.
std::int32_t allowance(ClientLine kind) { return kind == ClientLine::Lap ? 10 : 3; }

// Resolved at compile time for each event type. Lap and BadPosition come from no event type here,
// so they reach a counter only when a caller names them.
template <class T>
constexpr std::optional<ClientLine> kind_of() {
    using namespace event;
    if constexpr (std::is_same_v<T, CarIdentified>) return ClientLine::Identified;
    if constexpr (std::is_same_v<T, HelloNotSlave>) return ClientLine::NotSlave;
    if constexpr (std::is_same_v<T, TrackListReceived>) return ClientLine::TrackList;
    if constexpr (std::is_same_v<T, CarEntered>) return ClientLine::Entering;
    if constexpr (std::is_same_v<T, Pit>) return ClientLine::Pit;
    if constexpr (std::is_same_v<T, CarCommand>) return ClientLine::Command;
    if constexpr (std::is_same_v<T, CarExit>) return ClientLine::Exit;
    if constexpr (std::is_same_v<T, UnhandledMessage>) return ClientLine::Unhandled;
    if constexpr (std::is_same_v<T, HostClaim>) return ClientLine::HostClaim;
    if constexpr (std::is_same_v<T, HostPositionPacket>) return ClientLine::HostPosition;
    return std::nullopt;
}

}  // namespace

std::optional<ClientLine> client_line_of(const EventData& d) {
    return std::visit([](const auto& e) { return kind_of<std::decay_t<decltype(e)>>(); }, d);
}

bool RepeatCounter::admit(ClientLine kind, std::int64_t tick, std::int64_t& repeated) {
    Window& w = windows_[static_cast<std::size_t>(kind)];
    repeated = 0;
    // A window opens at an occurrence, not on a fixed grid: with start 100, ticks up to 249 still
    // belong to it and one at 250 starts the next.
    if (tick - w.start >= window_ticks) {
        repeated = w.suppressed;
        w.suppressed = 0;
        w.start = tick;
        w.written = 0;
    }
    if (w.written < allowance(kind)) {
        ++w.written;
        return true;
    }
    ++w.suppressed;
    any_suppressed_ = true;
    return false;
}

void RepeatCounter::flush(std::int64_t tick, bool everything,
                          const std::function<void(ClientLine, std::int64_t)>& summary) {
    if (!any_suppressed_) return;
    // Cleared first and set again below if a window still open holds a count, so the next call
    // looks again; otherwise later calls return at once.
    any_suppressed_ = false;
    for (std::size_t i = 0; i < windows_.size(); ++i) {
        Window& w = windows_[i];
        if (w.suppressed == 0) continue;
        if (!everything && tick - w.start < window_ticks) {
            any_suppressed_ = true;
            continue;
        }
        const std::int64_t count = w.suppressed;
        w.suppressed = 0;
        summary(static_cast<ClientLine>(i), count);
    }
}

void RepeatLimiter::print(Logger& log, ClientLine kind, std::int64_t tick, int level, const char* format, ...) {
    if (!log.enabled(level)) return;
    Last& last = last_[static_cast<std::size_t>(kind)];
    std::int64_t repeated = 0;
    const bool write = counter_.admit(kind, tick, repeated);
    // Must come before last is overwritten below: the summary belongs to the text and level of the
    // closed window.
    if (repeated != 0)
        log.print(last.level, "%s (repeated %lld times)", last.text.c_str(), static_cast<long long>(repeated));
    char buffer[2048];
    va_list args;
    va_start(args, format);
    std::vsnprintf(buffer, sizeof buffer, format, args);
    va_end(args);
    if (write) {
        log.print(level, "%s", buffer);
        return;
    }
    // The line held back is formatted all the same, since it may turn out to be the last of its
    // window and so the one the summary quotes.
    last.level = level;
    last.text = buffer;
}

void RepeatLimiter::flush(Logger& log, std::int64_t tick, bool everything) {
    counter_.flush(tick, everything, [&](ClientLine kind, std::int64_t count) {
        const Last& last = last_[static_cast<std::size_t>(kind)];
        log.print(last.level, "%s (repeated %lld times)", last.text.c_str(), static_cast<long long>(count));
    });
}
