// The web API's JSON: the live state (GET /api/state and the live stream).
#pragma once

#include <string>

#include "web/live_timing.h"

// One JSON object; text from the cars (names) that is not UTF-8 is replaced,
// never fatal.
std::string state_json(const LiveSnapshot& snapshot);
