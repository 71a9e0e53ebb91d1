// The meeting program joined to the host: the loop asks it for its lines and
// runs them as the operator's, the `meeting` command reaches it, and what it
// did and said goes to the log and the --events file.
#pragma once

#include <cstdio>
#include <string>

#include "commands/interpreter.h"
#include "host/clock.h"
#include "host/host_state.h"
#include "meeting/meeting_program.h"
#include "web/live_timing.h"

// One step the program ran, as its --events line: "program_step" with its
// caller, the line and whether it was done (the refusal's reason when not).
std::string program_step_json(std::int64_t tick, std::int64_t wall_ms, const std::string& line,
                              const CommandReply& reply);
// What it said (waiting for drivers, paused, finished): "program_note".
std::string program_note_json(std::int64_t tick, std::int64_t wall_ms, const std::string& note);

// Hands the host the program's lines; `events` (may be null) gets its steps
// and notes. Starts it when its settings say so; the banner tells the program.
// The program, the clock and the file outlive the host's loop.
void attach_meeting(HostState& host, MeetingProgram& program, const Clock& clock, std::FILE* events);

// The `meeting` command's way to the program.
CommandHooks meeting_hooks(HostState& host, MeetingProgram& program, const Clock& clock);

// The program as the live page shows it: where it stands, and when the next
// step comes on the wall clock (whole seconds, so a snapshot follows only a
// change).
LiveProgram live_program(const MeetingStatus& status, std::int64_t wall_ms);

// Hands the live page the program at every tick, before its snapshot is built
// (the host's after_tick, which --http set, runs after it).
void show_meeting_live(HostState& host, MeetingProgram& program, const Clock& clock, LiveTiming& live);
