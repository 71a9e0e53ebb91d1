// The operator's command interpreter: one console line against the host state,
// run on the loop's thread between passes.
#pragma once

#include <string>

#include "platform/log.h"

struct RaceControl;

// Runs one line against `race`; what it prints goes to `log`.
// `quit` sets race.stop_requested.
void execute_command(RaceControl& race, Logger& log, const std::string& line);
