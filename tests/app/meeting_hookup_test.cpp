// The meeting program joined to a host: its lines through the loop's command
// path with its name, its notes in the log, its steps in the event file, the
// `meeting` command, the operator taking over, and the live page's view.
#include "app/meeting_hookup.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "host/event_file.h"
#include "host/host_loop.h"
#include "support/host_fixture.h"
#include "web/state_json.h"

namespace {

// One second in the nanoseconds ManualClock counts, so `5 * s` is 5000000000.
constexpr std::int64_t s = 1000000000;

// Time stands still until the test assigns `now`. Both readings come from that one field, so they
// move together: with `now` at 5 s, `wall_ms` gives 1765990005000.
struct ManualClock : Clock {
    std::int64_t now = 0;
    std::int64_t now_ns() const override { return now; }
    std::int64_t wall_ms() const override { return 1765990000000 + now / 1000000; }
};

// Reads the event file back through the stream it was written with. The flush and the rewind have
// to come before the first read, since C allows no switch from writing to reading without one. A
// line must fit in 4095 characters with its newline: a longer one would arrive in pieces, and
// `parse` throws on a piece.
std::vector<nlohmann::json> lines_of(std::FILE* file) {
    std::fflush(file);
    std::rewind(file);
    std::vector<nlohmann::json> out;
    char buffer[4096];
    while (std::fgets(buffer, sizeof buffer, file) != nullptr) out.push_back(nlohmann::json::parse(buffer));
    return out;
}

TEST(MeetingHookup, TheProgramRunsThroughTheHostsCommandPath) {
    HostFixture f;
    ManualClock clock;
    std::FILE* events = std::tmpfile();
    ASSERT_NE(events, nullptr);
    MeetingSettings settings;
    settings.enabled = true;
    settings.min_cars = 2;
    settings.practice_ms = 60000;
    settings.track_wait_ms = 5000;
    MeetingProgram program(settings);
    // The event file is one more subscriber of the race's bus.
    f.host.race.events.subscribe(EventFile(events));
    // The event file is subscribed before this, so whatever the program publishes from here on
    // reaches it. The start notes go to `banner_notes` instead: the first program line in the file
    // is the later "waiting" note.
    attach_meeting(f.host, program, clock);
    // The lambda below holds `hooks` and `f` by reference, so both have to stay in scope for as
    // long as the host runs lines.
    const CommandHooks hooks = meeting_hooks(f.host, program, clock);
    f.host.run_command = [&hooks, &f](RaceControl& race, const std::string& line) {
        return execute_command(race, f.logger, line, hooks);
    };
    // The practice time is the 60000 ms set above, shown as 1:00. The results time is not set
    // here, so its 1:00 comes from the default in MeetingSettings.
    EXPECT_EQ(f.host.banner_notes,
              (std::vector<std::string>{"meeting program: 2 cars or more, practice 1:00, results 1:00, repeated - "
                                        "'meeting' shows where it stands",
                                        "meeting 1 started"}));

    // One car against `min_cars` 2 leaves one driver missing. The two cars' track lists have just
    // SPEEDWY in common, so the program has a single track to choose once the second car is in.
    add_car(f.host, 2, TrackMenu).track_short_names = {"OVAL", "SPEEDWY"};
    run_program_lines(f.host);
    EXPECT_EQ(f.log.lines, std::vector<std::string>{"meeting: waiting for 1 more driver"});
    // -1 stands for no timed wait: until another driver calls, the passing of time alone brings no
    // step.
    EXPECT_EQ(program_wait_us(f.host, clock.now), -1);  // a call wakes it

    add_car(f.host, 3, TrackMenu).track_short_names = {"SPEEDWY"};
    f.log.lines.clear();
    run_program_lines(f.host);
    EXPECT_EQ(f.log.lines, (std::vector<std::string>{"> track SPEEDWY (meeting)", "track SPEEDWY selected"}));
    // The 5000 ms of `track_wait_ms` in microseconds, whole because the clock still stands at 0.
    EXPECT_EQ(program_wait_us(f.host, clock.now), 5000000);
    // Exactly the end of the wait, which already counts as due: the next run starts practice.
    clock.now = 5 * s;
    run_program_lines(f.host);
    EXPECT_EQ(f.host.race.session, Practice);

    // The console's `meeting` reaches it; the operator's own session command pauses it.
    f.log.lines.clear();
    // Both lines are queued first and then run in this order, so the status is answered while the
    // program is still running and `race` takes over after it.
    f.host.commands->push("meeting");
    f.host.commands->push("race");
    run_console_lines(f.host);
    run_program_lines(f.host);
    EXPECT_EQ(f.log.lines.at(0), "meeting program: running, meeting 1: practice, the cars enter");
    EXPECT_EQ(f.log.lines.back(), "meeting: paused - the operator's 'race' took over ('meeting resume' goes on)");
    EXPECT_EQ(f.host.race.session, Race);
    // The operator steering it is on the record too.
    f.host.commands->push("meeting resume");
    f.host.commands->push("meeting pause");
    f.host.commands->push("meeting pause");
    run_console_lines(f.host);

    // The program's lines among the race's own, in their order.
    std::vector<nlohmann::json> written;
    std::vector<std::string> race_events;
    for (nlohmann::json& line : lines_of(events)) {
        // `rfind` with position 0 is a test for a prefix. The name is read before the line is
        // moved away.
        if (line["event"].get<std::string>().rfind("program_", 0) == 0)
            written.push_back(std::move(line));
        else
            race_events.push_back(line["event"]);
    }
    EXPECT_NE(std::find(race_events.begin(), race_events.end(), "track_selected"), race_events.end());
    // Two notes, two steps and three controls: 0 the waiting note, 1 the track step, 2 the
    // practice step, 3 the pause note, 4 to 6 the operator's commands. It is an ASSERT because the
    // checks below index up to 6.
    ASSERT_EQ(written.size(), 7u);
    EXPECT_EQ(written[4]["event"], "program_control");
    EXPECT_EQ(written[4]["command"], "meeting resume");
    EXPECT_EQ(written[4]["ok"], true);
    EXPECT_EQ(written[5]["command"], "meeting pause");
    EXPECT_EQ(written[6]["command"], "meeting pause");
    EXPECT_EQ(written[6]["ok"], false);
    EXPECT_EQ(written[6]["error"], "meeting pause: already paused");
    EXPECT_EQ(written[0]["event"], "program_note");
    EXPECT_EQ(written[0]["note"], "meeting: waiting for 1 more driver");
    EXPECT_EQ(written[1]["event"], "program_step");
    EXPECT_EQ(written[1]["caller"], "meeting");
    EXPECT_EQ(written[1]["line"], "track SPEEDWY");
    EXPECT_EQ(written[1]["ok"], true);
    // The `error` key is left out of a step that succeeded, not written as null.
    EXPECT_FALSE(written[1].contains("error"));
    EXPECT_EQ(written[2]["line"], "practice");
    EXPECT_EQ(written[2]["v"], 1);
    EXPECT_EQ(written[3]["event"], "program_note");
    std::fclose(events);

    // No step fails in the run above, so a failed one is built by hand to show that its reason is
    // written.
    EXPECT_EQ(nlohmann::json::parse(event_json(
                  Event{7, 8, event::ProgramStep{"meeting", "go", false, "go: no session initialised"}}))["error"],
              "go: no session initialised");
}

// The page's view: the next step's time on the wall clock in whole seconds,
// so the snapshot changes only when the program does; null without a program.
TEST(MeetingHookup, TheLivePageShowsTheProgram) {
    MeetingStatus status;
    status.state = "running";
    status.meeting = 2;
    status.step = "practice";
    status.next = "race";
    // 1765990000400 + 89700 is 1765990090100, which becomes 1765990090000 in whole seconds. The
    // call 33 ms later gives 1765990090133 and so the same value. Without the rounding the two
    // views would differ and the page would be sent a change at each tick.
    status.next_in_ms = 89700;
    const LiveProgram p = live_program(status, 1765990000400);
    EXPECT_EQ(p.next_at_ms, 1765990090000);
    EXPECT_EQ(live_program(status, 1765990000433), p);  // a tick later, the same

    LiveSnapshot snapshot;
    EXPECT_TRUE(nlohmann::json::parse(state_json(snapshot))["program"].is_null());
    snapshot.program = p;
    const nlohmann::json shown = nlohmann::json::parse(state_json(snapshot))["program"];
    // `waiting_for` is a number even when nobody is missing, while a pause reason and a next start
    // that are not set come out as null.
    EXPECT_EQ(shown, nlohmann::json::parse(R"({"state": "running", "meeting": 2, "step": "practice", "waiting_for": 0,
                                               "next": "race", "next_at_ms": 1765990090000, "paused_reason": null,
                                               "next_start_ms": null, "next_start": null})"));
    status.next_start_ms = 1766174400000;
    status.next_start = "Fri 20:00";
    snapshot.program = live_program(status, 1765990000400);
    EXPECT_EQ(nlohmann::json::parse(state_json(snapshot))["program"]["next_start_ms"], 1766174400000);
    EXPECT_EQ(nlohmann::json::parse(state_json(snapshot))["program"]["next_start"], "Fri 20:00");
    status.step = "waiting";
    status.drivers_missing = 2;
    status.next = "track";
    // A negative time means that the next step hangs on something other than the clock. It has to
    // come out as null: added to the wall clock it would give a time just past.
    status.next_in_ms = -1;
    snapshot.program = live_program(status, 0);
    EXPECT_EQ(nlohmann::json::parse(state_json(snapshot))["program"]["waiting_for"], 2);
    EXPECT_TRUE(nlohmann::json::parse(state_json(snapshot))["program"]["next_at_ms"].is_null());
}

}  // namespace
