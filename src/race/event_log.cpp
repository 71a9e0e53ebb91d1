#include "race/event_log.h"

#include <type_traits>

#include "race/messages.h"
#include "race/results.h"

namespace {

// The line before "[car N] disconnected" when the host, not the car, ended it.
const char* drop_line(event::LeaveReason reason) {
    switch (reason) {
    case event::LeaveReason::Kicked: return "kicked by the operator";
    case event::LeaveReason::OutputBacklog: return "output backlog over the limit (the client stopped reading)";
    case event::LeaveReason::QueueBacklog: return "messages waiting to be sent over the limit";
    case event::LeaveReason::Closed:
    case event::LeaveReason::TimedOut:  // its own line came when it happened
    case event::LeaveReason::Refused: break;
    }
    return nullptr;
}

}  // namespace

const char* event::leave_reason_name(LeaveReason reason) {
    switch (reason) {
    case LeaveReason::Closed: return "closed";
    case LeaveReason::TimedOut: return "timed out";
    case LeaveReason::Kicked: return "kicked";
    case LeaveReason::OutputBacklog: return "output backlog";
    case LeaveReason::QueueBacklog: return "queue backlog";
    case LeaveReason::Refused: return "refused";
    }
    return "?";
}

void log_event(Logger& log, const Event& e) {
    std::visit(
        [&](const auto& d) {
            using T = std::decay_t<decltype(d)>;
            if constexpr (std::is_same_v<T, event::CarConnected>) {
                log.print(0, "connection from %s -> car %d", d.peer.c_str(), d.car);
            } else if constexpr (std::is_same_v<T, event::CarLeft>) {
                if (d.reason == event::LeaveReason::Refused) {
                    log.print(0, "rejected connection: no free car number");
                    return;
                }
                if (const char* why = drop_line(d.reason)) log.print(0, "[car %d] dropped: %s", d.car, why);
                log.print(0, "[car %d] disconnected", d.car);
            } else if constexpr (std::is_same_v<T, event::TrackSelected>) {
                log.print(0, "track %s selected", d.track.c_str());
            } else if constexpr (std::is_same_v<T, event::SessionInitialised>) {
                log.print(0, "session %d initialised (0 practice, 2 qualifying, 4 warmup, 6 race); waiting for drivers",
                          d.session);
                if (d.session == Race)
                    log.print(0, "race distance %d laps (change with 'set laps N' - it must match the laps the game shows)",
                              d.laps);
            } else if constexpr (std::is_same_v<T, event::SessionStarted>) {
                log.print(0, "session started");
            } else if constexpr (std::is_same_v<T, event::SessionGreen>) {
                if (d.car != 0) log.print(0, "pace lap complete (car %d) - green flag", d.car);
            } else if constexpr (std::is_same_v<T, event::FlagShown>) {
                if (d.car != 0 && d.code == WhiteFlag) log.print(1, "[car %d] white flag", d.car);
            } else if constexpr (std::is_same_v<T, event::SessionClosed>) {
                // A race's classification is shown once when it ends, after its finishing lines.
                if (d.session == Race && d.result)
                    for (const std::string& line : results_table(*d.result)) log.line(0, line);
            } else if constexpr (std::is_same_v<T, event::CarFinished>) {
                if (d.position == 1)
                    log.print(0, "[car %d] wins", d.car);
                else
                    log.print(0, "[car %d] finished P%d", d.car, d.position);
            }
        },
        e.data);
}
