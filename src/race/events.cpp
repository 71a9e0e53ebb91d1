/*
 * Hands each published event to the subscribers that take it, in list order and before publish
 * returns. The event's type is first reduced to one level, then each subscriber's interest is
 * tested against it.
 */
#include "race/events.h"

const char* event::position_fault_name(PositionFault fault) {
    switch (fault) {
    case PositionFault::BeyondAnyTrack: return "beyond any track";
    case PositionFault::OutOfReach: return "out of reach";
    }
    return "?";
}

void EventBus::publish(const Event& e) const {
    // 0: every subscriber; -1: those that take ticks; else the trace level.
    const int level = std::visit(
        [](const auto& d) {
            using T = std::decay_t<decltype(d)>;
            if constexpr (std::is_same_v<T, event::CarTick>)
                return -1;
            else if constexpr (event::Trace<T>)
                return T::trace_level;
            else
                return 0;
        },
        e.data);
    const bool position = std::holds_alternative<event::PositionTaken>(e.data);
    for (const Entry& s : subscribers_) {
        // PositionTaken has level 4: a subscriber at trace level 2 gets it only with positions
        // set.
        const bool takes = level == 0  ? true
                           : level < 0 ? s.interest.ticks
                                       : takes_trace(s, level) || (position && s.interest.positions);
        if (takes) s.subscriber(e);
    }
}
