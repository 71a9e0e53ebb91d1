#include "app/meeting_hookup.h"

#include <nlohmann/json.hpp>

#include "host/event_file.h"
#include "meeting/meeting_view.h"

namespace {

using nlohmann::json;

std::string record(std::int64_t tick, std::int64_t wall_ms, const json& fields) {
    json line = {{"v", event_file_version}, {"tick", tick}, {"time_ms", wall_ms}};
    line.update(fields);
    return line.dump(-1, ' ', false, json::error_handler_t::replace);
}

void write_record(std::FILE* file, const std::string& text) {
    if (file == nullptr) return;
    std::fwrite(text.data(), 1, text.size(), file);
    std::fputc('\n', file);
    std::fflush(file);
}

}  // namespace

std::string program_step_json(std::int64_t tick, std::int64_t wall_ms, const std::string& line,
                              const CommandReply& reply) {
    json fields = {{"event", "program_step"}, {"caller", MeetingProgram::caller}, {"line", line}, {"ok", reply.ok}};
    if (!reply.ok) fields["error"] = reply.error;
    return record(tick, wall_ms, fields);
}

std::string program_note_json(std::int64_t tick, std::int64_t wall_ms, const std::string& note) {
    return record(tick, wall_ms, {{"event", "program_note"}, {"caller", MeetingProgram::caller}, {"note", note}});
}

void attach_meeting(HostState& host, MeetingProgram& program, const Clock& clock, std::FILE* events) {
    // Its notes go out as soon as it has any.
    auto tell = [&host, &program, events] {
        for (const std::string& note : program.take_notes()) {
            host.log.line(0, note);
            write_record(events, program_note_json(host.race.tick, host.race.wall_ms, note));
        }
    };
    host.program.caller = MeetingProgram::caller;
    host.program.next_line = [&host, &program, &clock, tell]() -> std::optional<std::string> {
        const std::int64_t now = clock.now_ns();
        // The track lists are copied only when it is about to select a track;
        // it may find that out only on this look, so it gets a second one.
        for (int look = 0; look < 2; ++look) {
            const bool lists = program.wants_track_lists();
            std::optional<std::string> line = program.next_line(now, meeting_view(host.race, lists));
            tell();
            if (line || lists || !program.wants_track_lists()) return line;
        }
        return std::nullopt;
    };
    host.program.answered = [&host, &program, &clock, events, tell](const std::string& line,
                                                                    const CommandReply& reply) {
        write_record(events, program_step_json(host.race.tick, host.race.wall_ms, line, reply));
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
        return program.control(args, clock.now_ns(), meeting_view(host.race, false));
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
    if (status.next_in_ms >= 0) p.next_at_ms = (wall_ms + status.next_in_ms + 500) / 1000 * 1000;
    p.paused_reason = status.pause_reason;
    p.next_start_ms = status.next_start_ms;
    p.next_start = status.next_start;
    return p;
}

void show_meeting_live(HostState& host, MeetingProgram& program, const Clock& clock, LiveTiming& live) {
    host.after_tick = [&host, &program, &clock, &live, publish = std::move(host.after_tick)] {
        live.set_program(live_program(program.status(clock.now_ns(), meeting_view(host.race, false)), clock.wall_ms()));
        if (publish) publish();
    };
}
