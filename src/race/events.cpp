#include "race/events.h"

const char* event::position_fault_name(PositionFault fault) {
    switch (fault) {
    case PositionFault::BeyondAnyTrack: return "beyond any track";
    case PositionFault::OutOfReach: return "out of reach";
    }
    return "?";
}

void EventBus::publish(const Event& e) const {
    // Who takes the event, decided in the one visit of its type: the race
    // publishes one every tick, and a holds_alternative over this many types
    // was a call of its own in the fuzz build.
    struct Route {
        int level;  // 0: every subscriber; -1: those that take ticks; else the trace level
        bool position;
    };
    const Route route = std::visit(
        [](const auto& d) {
            using T = std::decay_t<decltype(d)>;
            if constexpr (std::is_same_v<T, event::CarTick>)
                return Route{-1, false};
            else if constexpr (event::Trace<T>)
                return Route{T::trace_level, std::is_same_v<T, event::PositionTaken>};
            else
                return Route{0, false};
        },
        e.data);
    for (const Entry& s : subscribers_) {
        const bool takes = route.level == 0  ? true
                           : route.level < 0 ? s.interest.ticks
                                             : takes_trace(s, route.level) || (route.position && s.interest.positions);
        if (takes) s.subscriber(e);
    }
}
