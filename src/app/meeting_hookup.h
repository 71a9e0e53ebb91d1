// The meeting program joined to the host: the loop asks it for its lines and
// runs them as the operator's, the `meeting` command reaches it, and what it
// did and said is published on the race's bus (event::ProgramStep,
// ProgramNote, ProgramControl), whence the log, the --events file and the
// live page take it.
#pragma once

#include <string>

#include "commands/interpreter.h"
#include "host/clock.h"
#include "host/host_state.h"
#include "meeting/meeting_program.h"
#include "web/live_timing.h"

// Hands the host the program's lines; its steps and notes go out as events.
// Starts it when its settings say so; the banner tells the program. The
// program and the clock outlive the host's loop.
void attach_meeting(HostState& host, MeetingProgram& program, const Clock& clock);

// The `meeting` command's way to the program.
CommandHooks meeting_hooks(HostState& host, MeetingProgram& program, const Clock& clock);

// The program as the live page shows it: where it stands, and when the next
// step comes on the wall clock (whole seconds, so a snapshot follows only a
// change).
LiveProgram live_program(const MeetingStatus& status, std::int64_t wall_ms);

// Hands the live page the program at every tick, before its snapshot is built
// (the host's after_tick, which --http set, runs after it).
void show_meeting_live(HostState& host, MeetingProgram& program, const Clock& clock, LiveTiming& live);
