/*
 * Turns message ids into log names and writes each received message to the log, as a summary line
 * at level 2 and a hex dump at level 3.
 */
#include "race/messages.h"

#include "host/host_state.h"
#include "host/log.h"

const char* message_name(std::uint32_t id) {
    switch (id) {
    case Hello: return "HELLO";
    case TrackList: return "TRACKLIST";
    case TrackSel: return "TRACKSEL";
    case Weather: return "WEATHER";
    case GridReady: return "GRID/READY";
    case Command: return "COMMAND";
    case TrackCheck: return "TRACKCHECK";
    case ClockSync: return "CLOCKSYNC";
    case Incompat: return "INCOMPAT";
    case Exit: return "EXIT";
    default: return "?";
    }
}

// TODO(race): handshake and message handling.
void HostState::handle_message(CarConnection& car, const Message& m) {
    log_print(2, "[car %d] <- %s (%u) len %zu", car.car_number, message_name(m.id), m.id, m.payload.size());
    // Tested first so that the payload is formatted only when level 3 is on.
    if (log_enabled(3)) log_print(3, "%s", hex_dump(m.payload).c_str());
}
