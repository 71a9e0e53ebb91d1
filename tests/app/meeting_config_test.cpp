// The config file's [meeting] table: what it makes of each key, and the
// errors that name the file, the line and the key.
#include "app/meeting_config.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "app/config_file.h"
#include "meeting/meeting_settings.h"

namespace {

// The path is only a label for the error messages: the text is handed over directly, so line
// numbers in errors count from the first line of the string. The settings and switches are locals
// that end with the call, so a test sees nothing but the returned ConfigFile.
ConfigFile parse(const std::string& text) {
    RaceSettings settings;
    StartSwitches switches;
    return parse_config_text(text, "/etc/ovalhub/test.toml", {}, settings, switches);
}

// Wraps the value in a one-key TOML document, so that duration_ms gets a real node with its TOML
// type: 2 arrives as an integer, 0.5 as a float and "2m" with its quotes as a string. The key is
// part of the text built here, so the lookup finds it.
std::optional<std::int64_t> duration_of(const std::string& toml_value) {
    const toml::table table = toml::parse("d = " + toml_value);
    return duration_ms(*table.get("d"));
}

TEST(MeetingConfig, DurationsAreMinutesOrATextInSecondsOrMinutes) {
    struct Case {
        // TOML source, not the bare value: a text duration needs its own escaped quotes inside the
        // C++ string.
        const char* value;
        // An empty optional means refused, which is different from 0, a duration that is accepted.
        std::optional<std::int64_t> ms;
    };
    // Bare numbers are minutes, so 0.5 is 0.5 * 60000 = 30000 ms, while "1:30" is 60 + 30 seconds,
    // 90000 ms. The limit of a day is inclusive: 1440 minutes pass and 1441 do not, in either
    // spelling. A clock needs two digits of seconds below 60, which rules out "1:5" and "1:75".
    // nan is a valid TOML float, so it is duration_ms that has to refuse it.
    const std::vector<Case> cases = {
        {"2", 120000},
        {"0.5", 30000},
        {"0", 0},
        {"\"90s\"", 90000},
        {"\"2m\"", 120000},
        {"\"1.5s\"", 1500},
        {"\"1:30\"", 90000},
        {"\"0:05\"", 5000},
        {"1440", 86400000},
        // Not durations: a sign, no unit, a bad clock, past a day, other types.
        {"-1", std::nullopt},
        {"\"-5s\"", std::nullopt},
        {"\"90\"", std::nullopt},
        {"\"1:5\"", std::nullopt},
        {"\"1:75\"", std::nullopt},
        {"\"2h\"", std::nullopt},
        {"1441", std::nullopt},
        {"\"1441m\"", std::nullopt},
        {"true", std::nullopt},
        {"nan", std::nullopt},
        {"\"s\"", std::nullopt},
        {"\"1e3s\"", std::nullopt},
    };
    for (const Case& c : cases) EXPECT_EQ(duration_of(c.value), c.ms) << c.value;
}

TEST(MeetingConfig, TheTableBecomesTheProgram) {
    // port stands before the header because TOML puts each key after [meeting] into that table.
    const ConfigFile config = parse(
        "port = 2400\n"
        "[meeting]\n"
        "autostart = false\n"
        "min-cars = 3\n"
        "tracks = [\"OVAL\", \"SPEEDWY\"]\n"
        "track-wait = \"5s\"\n"
        "practice = 10\n"
        "qualify = \"1:30\"\n"
        "race-laps = 20\n"
        "after-winner = 1\n"
        "results = 0.5\n"
        "go-after = \"45s\"\n"
        "repeat = true\n"
        "meetings = 4\n"
        "schedule = [\"Fri 20:00\", \"sunday 9:30 -05:00\"]\n"
        "start-wait = \"2m\"\n");
    ASSERT_EQ(config.error, "");
    // Only the top-level key turns into command-line arguments; the table's keys go to
    // config.meeting and add none.
    EXPECT_EQ(config.args, (std::vector<std::string>{"--port", "2400"}));
    const MeetingSettings& m = config.meeting;
    EXPECT_TRUE(m.enabled);
    EXPECT_FALSE(m.autostart);
    EXPECT_EQ(m.min_cars, 3);
    EXPECT_EQ(m.tracks, (std::vector<std::string>{"OVAL", "SPEEDWY"}));
    EXPECT_EQ(m.track_wait_ms, 5000);
    EXPECT_EQ(m.practice_ms, 600000);
    EXPECT_EQ(m.qualify_ms, 90000);
    EXPECT_EQ(m.warmup_ms, 0);  // left out
    EXPECT_EQ(m.race_laps, 20);
    EXPECT_EQ(m.after_winner_ms, 60000);
    EXPECT_EQ(m.results_ms, 30000);
    EXPECT_EQ(m.go_after_ms, 45000);
    EXPECT_TRUE(m.repeat);
    EXPECT_EQ(m.meetings, 4);
    // Stops the test here on a wrong size, since the next checks index both entries.
    ASSERT_EQ(m.schedule.size(), 2u);
    // An entry keeps the text as written, then the weekday counted from Sunday as 0, the minute of
    // the day (20 * 60 = 1200) and the offset from UTC in minutes, empty when the text gives none.
    EXPECT_EQ(m.schedule[0], (ScheduleEntry{"Fri 20:00", 5, 20 * 60, std::nullopt}));
    // The full day name in lower case and a one-digit hour are accepted too; -05:00 becomes -5 *
    // 60 = -300.
    EXPECT_EQ(m.schedule[1], (ScheduleEntry{"sunday 9:30 -05:00", 0, 9 * 60 + 30, -300}));
    EXPECT_EQ(m.start_wait_ms, 120000);
    // A daily time on its own.
    EXPECT_EQ(parse("[meeting]\nrace-laps = 2\nschedule = \"20:00\"\n").meeting.schedule,
              (std::vector<ScheduleEntry>{{"20:00", -1, 20 * 60, std::nullopt}}));

    // Without the table there is no program; a table alone gives the defaults.
    EXPECT_FALSE(parse("port = 2400\n").meeting.enabled);
    // race-laps is there because a table without any session is an error, so it is the smallest
    // valid one.
    const MeetingSettings defaults = parse("[meeting]\nrace-laps = 5\n").meeting;
    EXPECT_TRUE(defaults.enabled);
    // Compared with a default-constructed MeetingSettings rather than a number, so a changed
    // default needs no edit here.
    EXPECT_EQ(defaults.min_cars, MeetingSettings{}.min_cars);
    EXPECT_EQ(defaults.results_ms, MeetingSettings{}.results_ms);
}

TEST(MeetingConfig, ErrorsNameTheFileLineKeyAndWhatIsWrong) {
    struct Case {
        const char* text;
        const char* error;
    };
    const std::vector<Case> cases = {
        {"[meeting]\nrace-laps = 2\npractise = 5\n", "/etc/ovalhub/test.toml:3: meeting.practise: unknown key"},
        {"[meeting]\nrace-laps = 2\npractice = \"ten\"\n",
         "/etc/ovalhub/test.toml:3: meeting.practice: expected minutes (a number such as 2 or 0.5) or a text such as "
         "\"90s\", \"2m\" or \"1:30\", at most a day"},
        {"[meeting]\nmin-cars = 0\nrace-laps = 2\n",
         "/etc/ovalhub/test.toml:2: meeting.min-cars: expected a whole number from 1 to 38"},
        {"[meeting]\nrace-laps = 2\ntracks = \"OVAL\"\n",
         "/etc/ovalhub/test.toml:3: meeting.tracks: expected a list of track short names, such as [\"OVAL\", "
         "\"SPEEDWY\"]"},
        {"[meeting]\nrace-laps = 2\ntracks = [\"OVAL\",\n  \"GRAND PRIX\"]\n",
         "/etc/ovalhub/test.toml:4: meeting.tracks: expected a track's short name (quoted, no spaces)"},
        {"[meeting]\nrace-laps = 2\nrepeat = \"yes\"\n",
         "/etc/ovalhub/test.toml:3: meeting.repeat: expected true or false"},
        {"[meeting]\nrepeat = false\n",
         "/etc/ovalhub/test.toml:1: meeting: the program has no session: give practice, qualify, warmup or race-laps"},
        {"meeting = 5\n", "/etc/ovalhub/test.toml:1: meeting: expected a table ([meeting] and its keys)"},
        // The earliest line's error, wherever it stands.
        {"port = 0\n[meeting]\nrace-laps = -1\n",
         "/etc/ovalhub/test.toml:1: port: expected a whole number from 1 to 65535"},
        {"[meeting]\nrace-laps = 2\nschedule = [\"Fri 20:00\",\n  \"Fri 25:00\"]\n",
         "/etc/ovalhub/test.toml:4: meeting.schedule: \"Fri 25:00\": '25:00': the hour goes from 0 to 23"},
        {"[meeting]\nrace-laps = 2\nschedule = \"Fry 20:00\"\n",
         "/etc/ovalhub/test.toml:3: meeting.schedule: \"Fry 20:00\": 'Fry' is not a day (Mon, Tue, Wed, Thu, Fri, "
         "Sat, Sun)"},
        {"[meeting]\nrace-laps = 2\nschedule = [\"20:00 Europe/Paris\"]\n",
         "/etc/ovalhub/test.toml:3: meeting.schedule: \"20:00 Europe/Paris\": 'Europe/Paris' is not an offset from "
         "UTC (such as +01:00, -05:00 or UTC); named time zones are not taken: leave the zone out for the machine's "
         "own"},
        {"[meeting]\nrace-laps = 2\nschedule = [20]\n",
         "/etc/ovalhub/test.toml:3: meeting.schedule: expected a text such as \"Fri 20:00\" or \"20:00\""},
        {"[meeting]\nrace-laps = 2\nschedule = []\n",
         "/etc/ovalhub/test.toml:3: meeting.schedule: expected at least one start, such as [\"Fri 20:00\"]"},
        {"[meeting]\nresults = \"x\"\nrace-laps = -1\n",
         "/etc/ovalhub/test.toml:2: meeting.results: expected minutes (a number such as 2 or 0.5) or a text such as "
         "\"90s\", \"2m\" or \"1:30\", at most a day"},
    };
    for (const Case& c : cases) {
        const ConfigFile config = parse(c.text);
        EXPECT_EQ(config.error, c.error) << c.text;
        // A refused key must not leave an argument behind, as port = 0 would with --port.
        EXPECT_TRUE(config.args.empty()) << c.text;
    }
}

// The manual page names every key of the program's settings table.
TEST(MeetingConfig, TheManualPageListsEveryKey) {
    std::ifstream in(std::string(OVALHUB_SOURCE_DIR) + "/packaging/linux/ovalhub.1");
    const std::string page((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // The search runs on the roff source, so the font escapes are part of the heading's text. A
    // file that failed to open gives an empty page and ends at the check below.
    const std::size_t from = page.find("Keys of the \\fB[meeting]\\fR table");
    ASSERT_NE(from, std::string::npos);
    // The section runs to the next .SH macro. If none follows, find returns npos, the length
    // becomes huge and substr cuts it at the end of the page.
    const std::string section = page.substr(from, page.find(".SH", from) - from);
    // Driven by the settings table, so a key added there without a manual entry fails this test.
    for (const MeetingSettingInfo& info : meeting_setting_table()) {
        std::string roff;
        for (const char c : std::string(info.name)) {
            // The page writes hyphens as \-, so race-laps is looked up as race\-laps.
            if (c == '-') roff += '\\';
            roff += c;
        }
        // The bold markers on both sides demand the whole name, so a longer key or a plain word in
        // the prose does not count as a match.
        EXPECT_NE(section.find("\\fB" + roff + "\\fR"), std::string::npos) << info.name;
    }
}

}  // namespace
