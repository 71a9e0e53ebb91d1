// The meeting program as a state machine: made-up times and a made-up race
// that does what the lines say, as the interpreter would.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "meeting/meeting_program.h"
#include "meeting/meeting_settings.h"
#include "protocol/messages.h"

namespace {

constexpr std::int64_t s = 1000000000;  // ns
constexpr std::int64_t ms = 1000000;

// The race as the program sees it, changed by its lines as the interpreter
// changes it (sessions, go, green, exit), and by the test (cars, finishes).
struct FakeRace {
    MeetingView view;
    std::vector<std::string> lists = {"OVAL", "SPEEDWY"};  // what every car offers

    void apply(const std::string& line) {
        const std::pair<const char*, std::int32_t> sessions[] = {
            {"practice", Practice}, {"qualify", Qualifying}, {"warmup", Warmup}, {"race", Race}};
        for (const auto& [word, number] : sessions) {
            if (line != word) continue;
            view.session = number;
            view.session_open = true;
            view.session_started = false;
            view.green = false;
            view.finished = 0;
        }
        if (line == "go") {
            view.session_started = true;
            view.green = view.session != Race;
        }
        if (line == "green") view.green = true;
        if (line == "exit 0") {
            view.session_open = false;
            view.session = -1;
            view.session_started = false;
        }
    }
    MeetingView look(bool with_lists) const {
        MeetingView v = view;
        if (with_lists) v.track_lists.assign(static_cast<std::size_t>(v.cars), lists);
        return v;
    }
};

// A program driven against the fake race: each ask gives every line due, each
// run on the race and answered.
struct Driven {
    explicit Driven(MeetingSettings settings) : program(std::move(settings)) {
        program.control("start", 0, race.look(false));
    }
    // The lines due at `t`, and what the program said meanwhile.
    std::vector<std::string> at(std::int64_t t) {
        now = t;
        std::vector<std::string> lines;
        for (int n = 0; n < 20; ++n) {
            auto line = program.next_line(now, race.look(program.wants_track_lists()));
            if (!line && program.wants_track_lists()) line = program.next_line(now, race.look(true));
            if (!line) break;
            lines.push_back(*line);
            race.apply(*line);
            program.answered(*line, {}, now);
        }
        for (std::string& n : program.take_notes()) notes.push_back(std::move(n));
        return lines;
    }
    MeetingStatus status() const { return program.status(now, race.look(false)); }

    MeetingProgram program;
    FakeRace race;
    std::int64_t now = 0;
    std::vector<std::string> notes;
};

using Lines = std::vector<std::string>;

MeetingSettings quick(std::function<void(MeetingSettings&)> change = {}) {
    MeetingSettings m;
    m.enabled = true;
    m.min_cars = 2;
    m.track_wait_ms = 5000;
    m.practice_ms = 60000;
    m.race_laps = 3;
    m.results_ms = 10000;
    m.after_winner_ms = 30000;
    m.go_after_ms = 20000;
    m.repeat = false;
    if (change) change(m);
    return m;
}

// One moment of a script: the time, what happens in the race first, and the
// lines the program must give then.
struct Moment {
    std::int64_t t;
    std::function<void(MeetingView&)> change;
    Lines expect;
};

struct Program {
    const char* what;
    MeetingSettings settings;
    std::vector<Moment> script;
    Lines notes;  // all it said, in order
};

auto cars(int n) {
    return [n](MeetingView& v) { v.cars = n; };
}
auto started(MeetingView& v) {
    v.session_started = true;
    v.green = v.session != Race;
}
auto finishes(int n) {
    return [n](MeetingView& v) { v.finished = n; };
}
void race_complete(MeetingView& v) { v.session_open = false; }
void nothing(MeetingView&) {}

TEST(MeetingProgram, RunsEachProgramThroughItsSteps) {
    const std::vector<Program> programs = {
        {"practice, qualifying and a race, warmup left out, once",
         quick([](MeetingSettings& m) { m.qualify_ms = 30000; }),
         {
             {0, cars(1), {}},
             {1 * s, cars(2), {"track OVAL"}},
             {5 * s, nothing, {}},  // the cars load the track
             {6 * s, nothing, {"practice"}},
             {7 * s, started, {}},
             {66 * s, nothing, {}},  // a minute from the start, not from the line
             {67 * s, nothing, {"qualify"}},
             {68 * s, started, {}},
             {98 * s, nothing, {"set laps 3", "race"}},
             {99 * s, started, {}},
             {140 * s, finishes(1), {}},
             {150 * s, race_complete, {}},  // every car finished: its table is in the log already
             {159 * s, nothing, {}},
             {160 * s, nothing, {"exit 0"}},
             {500 * s, nothing, {}},
         },
         {"meeting: waiting for 1 more driver",
          "meeting: the program has run its last meeting (1 meeting) - 'meeting start' runs it again"}},
        {"a session that does not start by itself gets go; the race ends a while after the winner",
         quick([](MeetingSettings& m) { m.practice_ms = 0; }),
         {
             {0, cars(3), {"track OVAL"}},
             {5 * s, nothing, {"set laps 3", "race"}},
             {24 * s, nothing, {}},
             {25 * s, nothing, {"go"}},
             {26 * s, nothing, {}},  // go is given once
             {60 * s, finishes(1), {}},
             {89 * s, finishes(2), {}},
             // The third car is still out: the race ends as the operator ends
             // one, and the table follows.
             {90 * s, nothing, {"exit 0", "results"}},
             {100 * s, nothing, {}},  // back in the menu already
         },
         {"meeting: the program has run its last meeting (1 meeting) - 'meeting start' runs it again"}},
        {"too few cars before a session: it waits, then takes that session",
         quick(),
         {
             {0, cars(2), {"track OVAL"}},
             {4 * s, cars(1), {}},
             {5 * s, nothing, {}},
             {8 * s, cars(2), {"practice"}},
         },
         {"meeting: waiting for 1 more driver"}},
        {"the rotation's first track every car offers, the next meeting from the next",
         quick([](MeetingSettings& m) {
             m.tracks = {"SPEEDWY", "NOSUCH", "OVAL"};
             m.practice_ms = 0;
             m.race_laps = 0;
             m.warmup_ms = 1000;
             m.repeat = true;
             m.meetings = 2;
         }),
         {
             {0, cars(2), {"track SPEEDWY"}},
             {5 * s, nothing, {"warmup"}},
             {6 * s, started, {}},
             {7 * s, nothing, {"exit 0", "results"}},
             {17 * s, nothing, {"track OVAL"}},  // the second turn starts at NOSUCH, which no car offers
             {22 * s, nothing, {"warmup"}},
             {23 * s, started, {}},
             {24 * s, nothing, {"exit 0", "results"}},
             {34 * s, nothing, {}},
         },
         {"meeting: the program has run its last meeting (2 meetings) - 'meeting start' runs it again"}},
        {"without the green at the end of the pace lap, the program gives it once",
         quick([](MeetingSettings& m) { m.practice_ms = 0; }),
         {
             {0, [](MeetingView& v) { v.cars = 2, v.autogreen = false; }, {"track OVAL"}},
             {5 * s, nothing, {"set laps 3", "race"}},
             {6 * s, [](MeetingView& v) { v.session_started = true; }, {"green"}},
             {7 * s, nothing, {}},
         },
         {}},
        {"a race nobody is left in ends",
         quick([](MeetingSettings& m) { m.practice_ms = 0; }),
         {
             {0, cars(2), {"track OVAL"}},
             {5 * s, nothing, {"set laps 3", "race"}},
             {6 * s, started, {}},
             {7 * s, cars(0), {"exit 0", "results"}},
         },
         {}},
    };
    for (const Program& p : programs) {
        SCOPED_TRACE(p.what);
        Driven run(p.settings);
        for (const Moment& m : p.script) {
            m.change(run.race.view);
            EXPECT_EQ(run.at(m.t), m.expect) << "at " << m.t / s << " s";
        }
        EXPECT_EQ(run.notes, p.notes);
    }
}

TEST(MeetingProgram, ChoosesTheTrack) {
    const std::vector<std::vector<std::string>> lists = {{"A", "B", "C"}, {"B", "C", "C"}, {"C", "D"}};
    struct Case {
        std::vector<std::string> rotation;
        std::size_t turn;
        std::string expected;
    };
    const std::vector<Case> cases = {
        {{}, 0, "C"},          // the one most cars offer
        {{"B", "C"}, 0, "C"},  // B lacks on one car: the next every car offers
        {{"B", "C"}, 1, "C"},
        {{"A", "B"}, 0, "B"},       // none every car offers: the rotation's most offered
        {{"A", "B", "D"}, 2, "B"},  // ... from its turn, the first of equals
        {{"X"}, 0, ""},             // no car offers it
    };
    for (const Case& c : cases) EXPECT_EQ(choose_track(c.rotation, c.turn, lists), c.expected) << c.turn;
    EXPECT_EQ(choose_track({}, 0, {{"Z", "A"}, {"A", "Z"}}), "A");  // equals: the first by name
    EXPECT_EQ(choose_track({}, 0, {}), "");
}

// The operator takes over: pause and resume (the step's clock stands still
// meanwhile), a session command of theirs, next, stop and start.
TEST(MeetingProgram, TheOperatorTakesOver) {
    Driven run(quick());
    run.race.view.cars = 2;
    ASSERT_EQ(run.at(0), Lines{"track OVAL"});
    ASSERT_EQ(run.at(5 * s), Lines{"practice"});
    started(run.race.view);
    run.at(6 * s);

    // Paused at 26 s for 100 s: the practice's minute ends at 166 s, not 66 s.
    EXPECT_EQ(run.program.control("pause", 26 * s, run.race.view).lines,
              Lines{"meeting paused - 'meeting resume' goes on"});
    EXPECT_EQ(run.program.control("pause", 27 * s, run.race.view).error, "meeting pause: already paused");
    EXPECT_EQ(run.at(100 * s), Lines{});
    EXPECT_EQ(run.program.next_ask_ns(), MeetingProgram::never);
    EXPECT_EQ(run.status().state, "paused");
    EXPECT_EQ(run.program.control("resume", 126 * s, run.race.view).lines, Lines{"meeting resumed"});
    EXPECT_EQ(run.program.next_ask_ns(), 166 * s);
    EXPECT_EQ(run.at(165 * s), Lines{});
    EXPECT_EQ(run.at(166 * s), (Lines{"set laps 3", "race"}));

    // The operator's own go helps; their session command takes over.
    run.program.operator_ran("go", {}, 167 * s);
    run.program.operator_ran("set laps 5", {}, 167 * s);
    run.program.operator_ran("practice", CommandReply{false, {}, "refused"}, 167 * s);
    EXPECT_EQ(run.status().state, "running");
    run.program.operator_ran("exit 0", {}, 168 * s);
    run.race.apply("exit 0");
    EXPECT_EQ(run.status().state, "paused");
    EXPECT_EQ(run.status().pause_reason, "the operator's 'exit' took over");
    EXPECT_EQ(run.at(300 * s), Lines{});
    run.program.take_notes();

    // next: the race ends now, on to the results.
    run.program.control("resume", 301 * s, run.race.view);
    EXPECT_EQ(run.program.control("next", 301 * s, run.race.view).lines, Lines{"meeting: race ends now"});
    EXPECT_EQ(run.at(301 * s), Lines{});  // the race is gone already: nothing to end
    EXPECT_EQ(run.status().step, "results");

    // stop leaves the race as it is; start begins a new meeting.
    EXPECT_EQ(run.program.control("stop", 302 * s, run.race.view).ok, true);
    EXPECT_EQ(run.at(400 * s), Lines{});
    EXPECT_EQ(run.program.control("resume", 401 * s, run.race.view).error,
              "meeting resume: the program is not running ('meeting start' starts it)");
    EXPECT_EQ(run.program.control("start", 402 * s, run.race.view).lines, Lines{"meeting 2 started"});
    EXPECT_EQ(run.program.control("start", 402 * s, run.race.view).error,
              "meeting start: the program is already running ('meeting stop' first)");
    EXPECT_EQ(run.at(402 * s), Lines{"track OVAL"});
    EXPECT_EQ(run.program.control("nonsense", 402 * s, run.race.view).error,
              "meeting nonsense: unknown - meeting [pause|resume|next|stop|start] (also: meeting show, meeting set "
              "<name> <value>)");
}

// `meeting set` between meetings changes the program at once; in the middle
// of one, from the next; a value the table refuses changes nothing.
TEST(MeetingProgram, SettingsFromTheConsole) {
    Driven run(quick([](MeetingSettings& m) { m.repeat = true; }));
    run.race.view.cars = 1;
    run.at(0);
    auto set = [&](const std::string& args) { return run.program.control("set " + args, run.now, run.race.view); };
    EXPECT_EQ(set("min-cars 1").lines, Lines{"meeting min-cars 1"});
    EXPECT_EQ(set("practice 0.5").lines, Lines{"meeting practice 0:30"});
    EXPECT_EQ(run.at(1 * s), Lines{"track OVAL"});  // one car is enough now
    EXPECT_EQ(set("practice 90s").lines, Lines{"meeting practice 1:30 (from the next meeting)"});
    const CommandReply shown = run.program.control("show", run.now, run.race.view);
    EXPECT_EQ(shown.lines.at(6).substr(0, 33), "  practice      1:30             ");
    EXPECT_EQ(shown.lines.back(), "  (changed: from the next meeting)");

    struct Refused {
        const char* args;
        std::string error;
    };
    const std::vector<Refused> refused = {
        {"pratice 5", "meeting set: 'pratice' is no setting of the program - 'meeting show' lists them"},
        {"", "meeting set: meeting set <name> <value> - 'meeting show' lists them"},
        {"min-cars 0", "meeting set: min-cars: expected a whole number from 1 to 38"},
        {"repeat maybe", "meeting set: repeat: expected on or off"},
        {"results 2 days", "meeting set: results: " + std::string(duration_expected)},
        {"schedule Fri 20:00, Sun 25:00", "meeting set: schedule: \"Sun 25:00\": '25:00': the hour goes from 0 to 23"},
    };
    for (const Refused& r : refused) EXPECT_EQ(set(r.args).error, r.error) << r.args;
    // No session left would be no program.
    set("race-laps 0");
    EXPECT_EQ(set("practice 0").error,
              "meeting set: practice: the program has no session: give practice, qualify, warmup or race-laps");

    // This meeting keeps the half minute it began with.
    run.at(6 * s);
    started(run.race.view);
    run.at(7 * s);
    EXPECT_EQ(run.status().now, "practice, 0:30 left");
}

// Each setting's text is one `meeting set` takes back.
TEST(MeetingSettings, ShownValuesSetTheSame) {
    MeetingSettings s;
    s.tracks = {"OVAL", "SPEEDWY"};
    s.practice_ms = 1500;
    s.qualify_ms = 3 * 3600000;
    s.schedule = {std::get<ScheduleEntry>(parse_schedule_entry("Fri 20:00")),
                  std::get<ScheduleEntry>(parse_schedule_entry("21:30 +01:00"))};
    s.autostart = false;
    for (const MeetingSettingInfo& info : meeting_setting_table()) {
        MeetingSettings copy;
        const std::string text = meeting_setting_text(s, info);
        ASSERT_EQ(set_meeting_setting(copy, info, text), std::nullopt) << info.name << " " << text;
        EXPECT_EQ(meeting_setting_text(copy, info), text) << info.name;
        EXPECT_EQ(find_meeting_setting(info.name), &info);
    }
    EXPECT_EQ(meeting_setting_text(s, *find_meeting_setting("practice")), "1.500s");
    EXPECT_EQ(meeting_setting_text(s, *find_meeting_setting("qualify")), "180:00");
    EXPECT_EQ(meeting_setting_text(s, *find_meeting_setting("schedule")), "Fri 20:00, 21:30 +01:00");
    EXPECT_EQ(meeting_setting_text(MeetingSettings{}, *find_meeting_setting("tracks")), "none");
}

// A line the race refused pauses the program: no step after it, no repeat.
TEST(MeetingProgram, ARefusedLinePausesIt) {
    MeetingProgram program(quick());
    MeetingView view;
    view.cars = 2;
    view.track_lists = {{"OVAL"}, {"OVAL"}};
    program.control("start", 0, view);
    ASSERT_EQ(program.next_line(0, view), "track OVAL");
    program.answered("track OVAL", CommandReply{false, {}, "no car lists track 'OVAL'"}, 0);
    EXPECT_EQ(program.next_line(10 * s, view), std::nullopt);
    EXPECT_EQ(program.take_notes(),
              Lines{"meeting: paused - 'track OVAL' was refused: no car lists track 'OVAL' ('meeting resume' goes on, "
                    "'meeting next' skips the step)"});
}

// Where it stands, for `meeting` and the live page; when it needs asking.
TEST(MeetingProgram, TellsWhereItStandsAndWhenItNeedsAsking) {
    Driven run(quick());
    run.race.view.cars = 0;
    run.at(0);
    MeetingStatus st = run.status();
    EXPECT_EQ(st.now, "waiting for 2 more drivers");
    EXPECT_EQ(st.drivers_missing, 2);
    EXPECT_EQ(st.next, "track");
    EXPECT_EQ(st.next_in_ms, -1);
    EXPECT_EQ(run.program.next_ask_ns(), MeetingProgram::never);  // a call wakes the loop

    run.race.view.cars = 2;
    run.at(1 * s);
    EXPECT_EQ(run.program.next_ask_ns(), 6 * s);
    run.at(6 * s);
    EXPECT_EQ(run.program.next_ask_ns(), 26 * s);  // go if it has not started by then
    started(run.race.view);
    run.at(7 * s);
    EXPECT_EQ(run.program.next_ask_ns(), 67 * s);
    run.now = 36 * s + 500 * ms;
    st = run.status();
    EXPECT_EQ(st.now, "practice, 0:31 left");
    EXPECT_EQ(st.next, "race");
    EXPECT_EQ(st.next_in_ms, 30500);

    const CommandReply shown = run.program.control("", run.now, run.race.view);
    EXPECT_EQ(shown.lines, (Lines{"meeting program: running, meeting 1: practice, 0:31 left", "  next: race in 0:31",
                                  "  program: 2 cars or more, practice 1:00, race 3 laps, results 0:10, once"}));
}

// Sent on without a car (`meeting next` while it waits), it has no track to
// take and waits for the cars without asking to be woken.
TEST(MeetingProgram, NoTrackToTakeWaitsForTheCars) {
    Driven run(quick());
    run.at(0);
    run.program.control("next", 1 * s, run.race.view);
    EXPECT_EQ(run.at(1 * s), Lines{});
    EXPECT_EQ(run.program.next_ask_ns(), MeetingProgram::never);
    EXPECT_EQ(run.notes.back(), "meeting: no car offers a track to select - waiting");
    run.race.view.cars = 1;
    EXPECT_EQ(run.at(2 * s), Lines{"track OVAL"});
}

// With a schedule each meeting waits for its start; one short of drivers
// waits start-wait for them, then gives way to the next start.
TEST(MeetingProgram, ScheduledMeetingsWaitForTheirStart) {
    constexpr std::int64_t hour_ms = 3600000;
    const std::int64_t seven_pm = 19 * hour_ms;  // Thursday 1970-01-01, UTC
    Driven run(quick([](MeetingSettings& m) {
        m.schedule = {std::get<ScheduleEntry>(parse_schedule_entry("20:00 UTC"))};
        m.start_wait_ms = 300000;
        m.repeat = true;
        m.practice_ms = 0;
    }));
    // `t` seconds from 19:00 on both clocks.
    auto at = [&](std::int64_t t) {
        run.race.view.wall_ms = seven_pm + t * 1000;
        return run.at(t * s);
    };
    run.race.view.cars = 2;
    EXPECT_EQ(at(0), Lines{});  // the drivers are there, the start is not
    EXPECT_EQ(run.notes, Lines{"meeting: next meeting 20:00 UTC (in 1:00:00)"});
    EXPECT_EQ(run.program.next_ask_ns(), 3600 * s);
    MeetingStatus st = run.status();
    EXPECT_EQ(st.now, "next meeting 20:00 UTC");
    EXPECT_EQ(st.next, "meeting 1");
    EXPECT_EQ(st.next_in_ms, hour_ms);
    EXPECT_EQ(st.next_start_ms, 20 * hour_ms);
    EXPECT_EQ(st.next_start, "20:00 UTC");
    EXPECT_EQ(st.drivers_missing, 0);

    EXPECT_EQ(at(3600), Lines{"track OVAL"});
    // While it runs, the next start shown is tomorrow's.
    EXPECT_EQ(run.status().next_start_ms, 44 * hour_ms);
    EXPECT_EQ(at(3605), (Lines{"set laps 3", "race"}));
    started(run.race.view);
    at(3606);
    race_complete(run.race.view);
    at(3700);
    run.notes.clear();
    EXPECT_EQ(at(3710), Lines{"exit 0"});
    // The meeting is over: the next one waits for tomorrow, with one driver
    // short when it comes.
    EXPECT_EQ(run.notes, Lines{"meeting: next meeting 20:00 UTC (in 23:58:10)"});
    run.notes.clear();
    run.race.view.cars = 1;
    const std::int64_t tomorrow = 25 * 3600;
    EXPECT_EQ(at(tomorrow), Lines{});
    st = run.status();
    EXPECT_EQ(st.now, "waiting for 1 more driver (until 5:00)");
    EXPECT_EQ(st.drivers_missing, 1);
    EXPECT_EQ(run.program.next_ask_ns(), (tomorrow + 300) * s);
    EXPECT_EQ(at(tomorrow + 300), Lines{});
    EXPECT_EQ(run.notes, (Lines{"meeting: waiting for 1 more driver",
                                "meeting: the meeting of 20:00 UTC did not start: 1 more driver needed",
                                "meeting: next meeting 20:00 UTC (in 23:55:00)"}));
    // A driver who comes late does not start it before its time.
    run.race.view.cars = 2;
    EXPECT_EQ(at(tomorrow + 301), Lines{});
    EXPECT_EQ(at(tomorrow + 86400), Lines{"track OVAL"});
    EXPECT_EQ(run.status().meeting, 2);
}

TEST(MeetingProgram, ClockText) {
    EXPECT_EQ(clock_text(0), "0:00");
    EXPECT_EQ(clock_text(1), "0:01");  // a part second left shows as one
    EXPECT_EQ(clock_text(90000), "1:30");
    EXPECT_EQ(clock_text(3723000), "1:02:03");
}

}  // namespace
