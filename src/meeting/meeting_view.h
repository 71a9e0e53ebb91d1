// What the meeting program sees of a race.
#pragma once

#include "meeting/meeting_program.h"

struct RaceControl;

// The race as the program sees it; each car's track list only when
// `with_track_lists` (the program asks for them when it selects a track).
MeetingView meeting_view(const RaceControl& race, bool with_track_lists);
