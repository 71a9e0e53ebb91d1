// The log as a subscriber of a race's events: the lines the operator has
// always seen for connections, departures, the track, sessions, the green
// flag at the end of the pace lap, white flags and finishes. Lines a client
// can provoke at will are written where they happen, through the car's
// repeat limiter, and are not repeated here.
#pragma once

#include "platform/log.h"
#include "race/events.h"

void log_event(Logger& log, const Event& e);
