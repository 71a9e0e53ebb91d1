// The operator's command interpreter: one console line against the host state,
// run on the loop's thread between passes.
#pragma once

#include <string>

struct RaceControl;

// Runs one line against `race`; what it prints goes to the race's logger.
// `quit` sets race.stop_requested.
void execute_command(RaceControl& race, const std::string& line);
