/*
 * Wires the meeting program into the host through callbacks stored in HostState, and turns its
 * status into what the live page shows. The host gets a command from next_line and passes the
 * reply back through answered; the operator's own lines arrive through operator_ran. These three
 * then publish the program's pending notes on the race's bus. The callbacks hold references to the
 * host, program and clock, not copies.
 */
#include "app/meeting_hookup.h"

#include "meeting/meeting_view.h"

void attach_meeting(HostState& host, MeetingProgram& program, const Clock& clock) {
    // Its notes go out as soon as it has any.
    auto tell = [&host, &program] {
        for (std::string& note : program.take_notes())
            host.race.publish(event::ProgramNote{MeetingProgram::caller, std::move(note)});
    };
    host.program.caller = MeetingProgram::caller;
    host.program.next_line = [&host, &program, &clock, tell]() -> std::optional<std::string> {
        // Both looks share one reading, so the second cannot decide by a later time than the
        // first.
        const std::int64_t now = clock.now_ns();
        // The track lists are copied only when it is about to select a track;
        // it may find that out only on this look, so it gets a second one.
        for (int look = 0; look < 2; ++look) {
            // Read before the call, because next_line may change the answer: false here and true
            // afterwards means the program lacked the lists and is asked again with them.
            const bool lists = program.wants_track_lists();
            std::optional<std::string> line = program.next_line(now, meeting_view(host.race, lists));
            tell();
            if (line || lists || !program.wants_track_lists()) return line;
        }
        return std::nullopt;
    };
    host.program.answered = [&host, &program, &clock, tell](const std::string& line, const CommandReply& reply) {
        // The step goes out before the program hears the reply, so notes that the reply gives rise
        // to follow their step.
        host.race.publish(event::ProgramStep{MeetingProgram::caller, line, reply.ok, reply.ok ? "" : reply.error});
        program.answered(line, reply, clock.now_ns());
        tell();
    };
    host.program.operator_ran = [&program, &clock, tell](const std::string& line, const CommandReply& reply) {
        program.operator_ran(line, reply, clock.now_ns());
        tell();
    };
    host.program.next_ask_ns = [&program] { return program.next_ask_ns(); };
    host.banner_notes.push_back("meeting program: " + program.program_text() + " - 'meeting' shows where it stands");
    if (program.settings().autostart) {
        const CommandReply started = program.control("start", clock.now_ns(), meeting_view(host.race, false));
        for (const std::string& line : started.lines) host.banner_notes.push_back(line);
    } else {
        host.banner_notes.push_back("meeting program stopped - 'meeting start' starts it");
    }
}

CommandHooks meeting_hooks(HostState& host, MeetingProgram& program, const Clock& clock) {
    CommandHooks hooks;
    hooks.meeting = [&host, &program, &clock](const std::string& args) {
        CommandReply reply = program.control(args, clock.now_ns(), meeting_view(host.race, false));
        // What steers it is on the record; `meeting` alone only looks.
        if (args.find_first_not_of(" \t") != std::string::npos) {
            std::string command = "meeting ";
            command += args.substr(args.find_first_not_of(" \t"));
            host.race.publish(event::ProgramControl{std::move(command), reply.ok, reply.ok ? "" : reply.error});
        }
        for (std::string& note : program.take_notes())
            host.race.publish(event::ProgramNote{MeetingProgram::caller, std::move(note)});
        return reply;
    };
    return hooks;
}

LiveProgram live_program(const MeetingStatus& status, std::int64_t wall_ms) {
    LiveProgram p;
    p.state = status.state;
    p.meeting = status.meeting;
    p.step = status.step;
    p.waiting_for = status.drivers_missing;
    p.next = status.next;
    // Rounds to the nearest second: wall time 10200 with 4400 to go gives 15000, and half a second
    // later 10700 with 3900 gives the same. A negative next_in_ms leaves next_at_ms at its
    // default.
    if (status.next_in_ms >= 0) p.next_at_ms = (wall_ms + status.next_in_ms + 500) / 1000 * 1000;
    p.paused_reason = status.pause_reason;
    p.next_start_ms = status.next_start_ms;
    p.next_start = status.next_start;
    return p;
}

void show_meeting_live(HostState& host, MeetingProgram& program, const Clock& clock, LiveTiming& live) {
    // The capture takes over the earlier after_tick before the assignment replaces it, so the old
    // hook still runs, last.
    host.after_tick = [&host, &program, &clock, &live, publish = std::move(host.after_tick)] {
        live.set_program(live_program(program.status(clock.now_ns(), meeting_view(host.race, false)), clock.wall_ms()));
        if (publish) publish();
    };
}
