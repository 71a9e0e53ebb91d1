/*
 * Feeds typed console lines to execute_command and compares the whole CommandReply, then looks at
 * what the line did to the race. The Console fixture joins a race, a logger whose lines are
 * captured, and cars placed by hand in a chosen phase, while Stewards adds sessions that have
 * ended. Side effects are read from the settings, the switches, each car's queued messages and
 * dead mark, and the log. State lasts through a test, so loops over cases reset what a case may
 * change, and message queues are emptied between steps. Where a command needs the outer program,
 * the test passes CommandHooks in its place.
 */
#include "commands/interpreter.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cstdint>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "protocol/messages.h"
#include "race/results.h"
#include "race/setting_table.h"
#include "support/race_fixture.h"
#include "support/recorded_sessions.h"

namespace {

using Lines = std::vector<std::string>;

// An accepted command: ok is set, the error is empty and the lines may be none. Replies are
// compared whole, so an answer that also carried an error would fail.
CommandReply answer(Lines lines = {}) { return {true, std::move(lines), ""}; }
// The reverse of answer(): the reason goes in the error and there are no lines, so a refused
// command that had already produced output would not compare equal.
CommandReply refusal(std::string reason) { return {false, {}, std::move(reason)}; }

// Googletest builds a new fixture for each test, so tests do not see each other's race. Within one
// test the race is shared by all its cases, and the order of the lines then matters.
class Console : public ::testing::Test {
protected:
    // Passes no CommandHooks, so commands that ask the outer program behave as if there were none.
    // Tests that need hooks call execute_command themselves or use run_with().
    CommandReply run(const std::string& line) { return execute_command(race, f.logger, line); }

    // Puts a car straight into a phase without any handshake. The connection comes back by
    // reference so that a test can fill in names, lag or track lists after adding it.
    CarConnection& car(std::int32_t number, std::int32_t phase) { return add_car(race, number, phase); }

    // What the race and the logger wrote, as opposed to what the command answered. Tests clear it
    // just before a step when they want to compare that step's log alone.
    Lines& out() { return f.log.lines; }

    // Must be declared before race: members are initialised in declaration order, and the
    // reference below is bound from f.
    RaceFixture f;
    RaceControl& race = f.race;
};

// The ten settings the console may set, and the two it never touches.
using SettingField = std::int32_t RaceSettings::*;
// Pointers to members let a case name the field it expects to change and let a loop read them all.
// The order differs from setting_table()'s (tracklen is first here and ninth there), so an index
// into one must not be used in the other.
constexpr SettingField all_settings[] = {
    &RaceSettings::tracklen, &RaceSettings::laps,   &RaceSettings::damage,         &RaceSettings::pace,
    &RaceSettings::yellow,   &RaceSettings::length, &RaceSettings::temp,           &RaceSettings::weather_field2,
    &RaceSettings::winddir,  &RaceSettings::wind,   &RaceSettings::weather_field3, &RaceSettings::trackver,
};

// The values stand in the order of all_settings, so two snapshots compare position by position and
// a write to the wrong field shows up as a second difference.
std::vector<std::int32_t> settings_snapshot(const RaceSettings& settings) {
    std::vector<std::int32_t> values;
    for (auto field : all_settings) values.push_back(settings.*field);
    return values;
}

// Covers the lines that must have no effect on cars or track selection: blank ones, unknown words
// and commands whose argument is missing. The last checks look at the race after all the cases
// have run.
TEST_F(Console, BlankUnknownAndArgumentlessLines) {
    struct Case {
        const char* line;
        CommandReply reply;
    };
    // A blank line is a success with nothing to say, not an unknown command, and carriage return,
    // vertical tab and form feed count as blanks. A hint needs one clear candidate: "stand" begins
    // only standings, "lisst" is one letter too many for list, while "xyzzy" is near nothing and
    // gets none.
    const Case cases[] = {
        {"", answer()},
        {"   \t\r\v\f ", answer()},
        // Command words are whole and case-sensitive; a near one is named
        // after the refusal.
        {"HELP", refusal("unknown command (help) - did you mean help?")},
        {"List", refusal("unknown command (help) - did you mean list?")},
        {"helpme", refusal("unknown command (help) - did you mean help?")},
        {"quit2", refusal("unknown command (help) - did you mean quit?")},
        {"chequer", refusal("unknown command (help) - did you mean chequered?")},
        {"practise", refusal("unknown command (help) - did you mean practice?")},
        {"stand", refusal("unknown command (help) - did you mean standings?")},  // the only word it begins
        {"gp", refusal("unknown command (help) - did you mean go?")},
        {"auto", refusal("unknown command (help)")},  // begins four words: none is the one
        {"lisst", refusal("unknown command (help) - did you mean list?")},
        {"xyzzy", refusal("unknown command (help)")},
        {"\x01\x7f", refusal("unknown command (help)")},
        {"autogo off", answer({"autogo off"})},
        {"autogo", answer({"autogo on"})},
        {"track", refusal("track: a name is missing")},
        {"track   \t", refusal("track: a name is missing")},
        {"kick 1", refusal("no car 1")},
        {"verbose 1", answer({"verbose = 1"})},
    };
    // The car is in a phase that receives broadcasts, so a line that wrongly sent something or
    // dropped a car would leave a trace for the checks at the end.
    car(2, TrackMenu);
    for (const auto& c : cases) EXPECT_EQ(run(c.line), c.reply) << '"' << c.line << '"';
    EXPECT_EQ(run(std::string(100000, 'l')), refusal("unknown command (help)"));  // no hint worth the work
    EXPECT_TRUE(out().empty()) << "the interpreter prints nothing itself";
    // "track" without a name must not leave half a selection behind, neither the flag nor an empty
    // name taken as chosen.
    EXPECT_FALSE(race.track_selected);
    EXPECT_TRUE(race.selected_track.empty());
    // Car 2 is the only car here, so this shows that "kick 1" did not settle for whichever car was
    // connected.
    EXPECT_FALSE(race.cars[0]->link.dead);
    EXPECT_TRUE(take_messages(*race.cars[0]).empty());
}

TEST_F(Console, EveryCommandWordIsRecognised) {
    // The words are spelled out rather than taken from command_list(), so a word lost from the
    // table and the dispatch together still fails here.
    const char* lines[] = {
        "help",     "list",      "tracks",    "track T1",  "set laps 3",
        "practice", "qualify",   "warmup",    "race",      "go",
        "autogo",   "autogreen", "autoflags", "finishmsg", "green",
        "yellow",   "white",     "chequered", "checkered", "cmd 1 0",
        "raw 1 00", "exit 1",    "kick 9",    "verbose 1", "  list trailing words",
    };
    // Only recognition is checked. With no cars and no session, "kick 9" or "go" is refused for a
    // reason of its own, and that is enough to show the word was known.
    for (const char* line : lines) EXPECT_EQ(run(line).error.find("unknown command"), std::string::npos) << line;
}

// The command table lists every word that dispatch recognises, each once.
TEST_F(Console, CommandListNamesEveryCommand) {
    const std::vector<CommandInfo> list = command_list();
    std::vector<std::string> names;
    for (const CommandInfo& c : list) {
        names.push_back(c.name);
        // The args text is appended as it stands in the table and need not be a valid argument.
        // The command may refuse it, as long as the refusal is not that the word is unknown.
        EXPECT_EQ(run(c.name + " " + c.args).error.find("unknown command"), std::string::npos) << c.name;
        EXPECT_TRUE(c.web) << c.name << ": every command may run from the web admin";
    }
    // Sorting brings equal names side by side, which is what adjacent_find needs to detect a
    // duplicate. It sorts a copy of the names, so list keeps the table's order for the front and
    // back checks below.
    std::sort(names.begin(), names.end());
    EXPECT_EQ(std::adjacent_find(names.begin(), names.end()), names.end());
    // A command without a help line of its own carries the line that covers it.
    const auto qualify =
        std::find_if(list.begin(), list.end(), [](const CommandInfo& c) { return c.name == "qualify"; });
    // An ASSERT, because the next line dereferences the iterator and must not run on end().
    ASSERT_NE(qualify, list.end());
    EXPECT_EQ(qualify->help, "practice|qualify|warmup|race   initialise a session");
    EXPECT_EQ(list.front().name, "help");
    EXPECT_EQ(list.back().help, "link [car]                 each car's link figures, and what is wrong with it");
    // A row of two help lines carries both, neither indented.
    const auto meeting =
        std::find_if(list.begin(), list.end(), [](const CommandInfo& c) { return c.name == "meeting"; });
    ASSERT_NE(meeting, list.end());
    // The two lines are joined by a newline and lack the two leading spaces that the full help
    // text puts before each of them.
    EXPECT_EQ(meeting->help,
              "meeting [pause|resume|next|stop|start]   the meeting program: where it stands, or take it over\n"
              "meeting show|set <key> <value>   the program's settings, as the config file's [meeting] keys");
}

// A number argument that is missing or not wholly a number is refused with a
// reason and changes nothing, as is a number outside the setting's range; `set`
// answers with the value it stored.
TEST_F(Console, SetTakesWholeNumbersWithinTheRangeAndAnswersWithTheValue) {
    // The answer field does double duty: with a value it is the reply's one line, without a value
    // it is the refusal's reason.
    struct Case {
        const char* line;
        SettingField field;
        std::optional<std::int32_t> value;  // nothing: refused, unchanged
        std::string answer;
    };
    // Digits followed by letters are refused as a whole, never read as their leading number. A
    // number too big for 32 bits, or even for 64, is still called out of range and quoted as
    // typed. For tracklen, 4294967295 has all 32 bits set, so the signed field holds -1 while the
    // answer shows the unsigned value.
    const Case cases[] = {
        {"set laps", &RaceSettings::laps, {}, "set laps: a number is missing"},
        {"set laps 12abc", &RaceSettings::laps, {}, "set laps: '12abc' is not a whole number"},
        {"set laps 0x10", &RaceSettings::laps, {}, "set laps: '0x10' is not a whole number"},
        {"set laps abc", &RaceSettings::laps, {}, "set laps: 'abc' is not a whole number"},
        {"set laps -", &RaceSettings::laps, {}, "set laps: '-' is not a whole number"},
        // A race of 0 laps would end as it starts, every car "finished".
        {"set laps -3", &RaceSettings::laps, {}, "set laps: -3 is out of range (1 to 999)"},
        {"set laps 0", &RaceSettings::laps, {}, "set laps: 0 is out of range (1 to 999)"},
        {"set laps +5", &RaceSettings::laps, 5, "laps = 5"},
        {"set laps 999", &RaceSettings::laps, 999, "laps = 999"},
        {"set laps 1000", &RaceSettings::laps, {}, "set laps: 1000 is out of range (1 to 999)"},
        {"set laps 99999999999", &RaceSettings::laps, {}, "set laps: 99999999999 is out of range (1 to 999)"},
        {"set laps 99999999999999999999999",
         &RaceSettings::laps,
         {},
         "set laps: 99999999999999999999999 is out of range (1 to 999)"},
        {"  set\tlaps   33  more words", &RaceSettings::laps, 33, "laps = 33"},
        // tracklen is read unsigned and stored as its 32 bits.
        {"set tracklen -1", &RaceSettings::tracklen, {}, "set tracklen: -1 is out of range (0 to 4294967295)"},
        {"set tracklen 4294967295", &RaceSettings::tracklen, -1, "tracklen = 4294967295"},
        {"set tracklen 4294967296",
         &RaceSettings::tracklen,
         {},
         "set tracklen: 4294967296 is out of range (0 to 4294967295)"},
        // A byte on the wire: 256 would reach the cars as 0.
        {"set damage 256", &RaceSettings::damage, {}, "set damage: 256 is out of range (0 to 255)"},
        {"set temp -40", &RaceSettings::temp, -40, "temp = -40"},
        {"set damage 2", &RaceSettings::damage, 2, "damage = 2"},
        {"set pace 3", &RaceSettings::pace, 3, "pace = 3"},
        {"set yellow 4", &RaceSettings::yellow, 4, "yellow = 4"},
        {"set length 50", &RaceSettings::length, 50, "length = 50"},
        {"set temp 300", &RaceSettings::temp, 300, "temp = 300"},
        {"set wind 7", &RaceSettings::wind, 7, "wind = 7"},
        {"set winddir 8", &RaceSettings::winddir, 8, "winddir = 8"},
        {"set tracklen 9000", &RaceSettings::tracklen, 9000, "tracklen = 9000"},
        {"set trackver 11", &RaceSettings::trackver, 11, "trackver = 11"},
    };
    for (const auto& c : cases) {
        f.settings = RaceSettings{};
        // The target field starts at 12345, which no case stores and which is not a default. A
        // refused command that wrote 0, and an accepted one that wrote nothing, would both be
        // noticed.
        f.settings.*c.field = 12345;
        auto expected = settings_snapshot(f.settings);
        for (std::size_t i = 0; i < std::size(all_settings); ++i)
            if (all_settings[i] == c.field && c.value) expected[i] = *c.value;
        EXPECT_EQ(run(c.line), c.value ? answer({c.answer}) : refusal(c.answer)) << c.line;
        EXPECT_EQ(settings_snapshot(f.settings), expected) << c.line;
    }
}

// Each setting takes both ends of its range and refuses one past either, with
// the range named; `show` then lists the value as the race reads it. The
// ranges are pinned here too, so the table cannot go wrong the way the code does.
TEST_F(Console, SetAcceptsEachSettingsBoundsAndRefusesOnePast) {
    // The bounds are 64-bit because tracklen's maximum does not fit a signed 32-bit number, and
    // because the test also needs the value one past INT32_MIN and INT32_MAX.
    struct Pinned {
        const char* name;
        std::int64_t min;
        std::int64_t max;
    };
    const Pinned pinned[] = {
        {"laps", 1, 999},
        {"damage", 0, 255},
        {"pace", 0, 255},
        {"yellow", 0, 255},
        {"length", 0, 255},
        {"temp", INT32_MIN, INT32_MAX},
        {"wind", INT32_MIN, INT32_MAX},
        {"winddir", INT32_MIN, INT32_MAX},
        {"tracklen", 0, UINT32_MAX},
        {"trackver", 0, 255},
    };
    const auto table = setting_table();
    // The loop indexes pinned with the table's index, so the sizes must agree before it starts.
    // Adding a setting means adding its row here at the same position.
    ASSERT_EQ(table.size(), std::size(pinned));
    for (std::size_t i = 0; i < table.size(); ++i) {
        const SettingInfo& s = table[i];
        SCOPED_TRACE(s.name);
        EXPECT_STREQ(s.name, pinned[i].name);
        EXPECT_EQ(s.min, pinned[i].min);
        EXPECT_EQ(s.max, pinned[i].max);
        // Ties the default shown to the operator to the one the race really starts with: a
        // default-constructed RaceSettings read through the table must give default_value.
        EXPECT_EQ(s.value(RaceSettings{}), s.default_value);
        const std::string name = s.name;
        const std::string range = "(" + std::to_string(s.min) + " to " + std::to_string(s.max) + ")";
        for (const std::int64_t v : {s.min, s.max}) {
            f.settings = RaceSettings{};
            EXPECT_EQ(run("set " + name + " " + std::to_string(v)), answer({name + " = " + std::to_string(v)}));
            // The value is read back through the table, not from the field, because the two can
            // differ: tracklen stored as -1 must read as 4294967295.
            EXPECT_EQ(s.value(f.settings), v);
            const Lines shown = run("show").lines;
            // Guards shown[i]. `show` lists the settings first and in table order, so setting i is
            // on line i.
            ASSERT_GT(shown.size(), i);
            // Two spaces and the name padded to 11 make 13 columns before the value. For laps at 1
            // the first 14 characters are compared: two spaces, "laps", seven spaces and "1". The
            // rest of the line, which holds the range, is left out.
            EXPECT_EQ(shown[i].substr(0, 13 + std::to_string(v).size()),
                      "  " + name + std::string(11 - name.size(), ' ') + std::to_string(v));
        }
        // One past either end, for example 0 and 1000 for laps. The arithmetic is done in 64 bits,
        // so 2147483648 for temp is formed without overflow.
        for (const std::int64_t v : {s.min - 1, s.max + 1}) {
            f.settings = RaceSettings{};
            const auto before = settings_snapshot(f.settings);
            const std::string word = std::to_string(v);
            EXPECT_EQ(run("set " + name + " " + word),
                      refusal("set " + name + ": " + word + " is out of range " + range));
            EXPECT_EQ(settings_snapshot(f.settings), before);
        }
    }
}

// `help`'s line for set names the table's settings in its order.
TEST_F(Console, HelpNamesTheTablesSettings) {
    // The bar goes before every name but the first, which gives laps|damage|pace and so on in
    // table order.
    std::string names;
    for (const SettingInfo& s : setting_table()) names += (names.empty() ? "" : "|") + std::string(s.name);
    const std::string help = run("help").lines.at(0);
    // The search includes the newline on both sides, so the set line must match from its indent to
    // its end and not merely contain the names.
    EXPECT_NE(help.find("\n  set " + names + " <n>\n"), std::string::npos) << help;
}

// The refusal names the nearest setting and then all of them.
TEST_F(Console, UnknownSettingChangesNothing) {
    // Every refusal of a setting ends with this text, whether or not a hint comes before it.
    const std::string all =
        " (settings: laps|damage|pace|yellow|length|temp|wind|winddir|tracklen|trackver; help set "
        "shows their ranges)";
    struct Case {
        const char* line;
        const char* near;
    };
    // The name is looked up before the number matters, so "set" alone and "set 5" are unknown
    // settings too. weather_field2 exists in RaceSettings but is not in the table, so the console
    // does not know it. Case counts: LAPS is refused and only hinted at.
    const Case cases[] = {
        {"set", ""},
        {"set LAPS 5", " - did you mean laps?"},
        {"set lap 4", " - did you mean laps?"},
        {"set weather_field2 5", ""},
        {"set lapsx 5", " - did you mean laps?"},
        {"set track-length 5", " - did you mean tracklen?"},
        {"set 5", ""},
    };
    for (const Case& c : cases) {
        const auto before = settings_snapshot(f.settings);
        EXPECT_EQ(run(c.line), refusal("unknown setting" + std::string(c.near) + all)) << c.line;
        EXPECT_EQ(settings_snapshot(f.settings), before) << c.line;
    }
}

// `help set` lists each setting from the table: range, default, meaning.
TEST_F(Console, HelpSetListsEachSettingsRangeAndDefault) {
    const CommandReply reply = run("help set");
    ASSERT_TRUE(reply.ok);
    // A heading and then one line per setting, so lines[1] is the table's first setting and the
    // last line its last.
    ASSERT_EQ(reply.lines.size(), setting_table().size() + 1);
    EXPECT_EQ(reply.lines[0], "settings (set <name> <n>):");
    EXPECT_EQ(reply.lines[1], "  laps       1 to 999, default 20: race laps, for the standings and the finish");
    EXPECT_EQ(reply.lines.back(), "  trackver   0 to 255, default 0: track version, sent with the grid");
}

// `on`, `off` or no word (on); another word is refused with the switch's
// state and changes nothing, so that `autogo OFF` cannot turn it on.
TEST_F(Console, SwitchesTakeOnOrOffAndRefuseOtherWords) {
    using Switch = bool RaceControl::*;
    // The state field is the switch's value after the line. For a refused line it is also the
    // value before it, and the one the refusal quotes.
    struct Case {
        const char* line;
        Switch field;
        bool state;
        CommandReply reply;
    };
    // The words are case-sensitive, and anything after the first argument is ignored. The escape
    // byte in the last case comes back as the four visible characters \x1b, so a typed control
    // sequence is not replayed to the operator's terminal by the refusal.
    const Case cases[] = {
        {"autogreen", &RaceControl::autogreen, true, answer({"autogreen on"})},
        {"autogreen on", &RaceControl::autogreen, true, answer({"autogreen on"})},
        {"autogreen off", &RaceControl::autogreen, false, answer({"autogreen off"})},
        {"autogreen  off trailing", &RaceControl::autogreen, false, answer({"autogreen off"})},
        {"autogreen OFF", &RaceControl::autogreen, false,
         refusal("autogreen: 'OFF' is neither on nor off (autogreen is off)")},
        {"autogreen offx", &RaceControl::autogreen, false,
         refusal("autogreen: 'offx' is neither on nor off (autogreen is off)")},
        {"autoflags", &RaceControl::autoflags, true, answer({"autoflags on"})},
        {"autoflags off", &RaceControl::autoflags, false, answer({"autoflags off"})},
        {"finishmsg yes", &RaceControl::finishmsg, false,
         refusal("finishmsg: 'yes' is neither on nor off (finishmsg is off)")},
        {"finishmsg off", &RaceControl::finishmsg, false, answer({"finishmsg off"})},
        {"autogo", &RaceControl::autogo, true, answer({"autogo on"})},
        {"autogo off", &RaceControl::autogo, false, answer({"autogo off"})},
        {"autogo maybe", &RaceControl::autogo, false, refusal("autogo: 'maybe' is neither on nor off (autogo is off)")},
        {"autogo \x1b[2J", &RaceControl::autogo, false,
         refusal("autogo: '\\x1b[2J' is neither on nor off (autogo is off)")},
    };
    const Switch all[] = {&RaceControl::autogo, &RaceControl::autogreen, &RaceControl::autoflags,
                          &RaceControl::finishmsg};
    for (const auto& c : cases) {
        // All switches start on, so a command that turned off a neighbour as well as its own
        // switch would be caught by the loop at the end of the case.
        for (auto s : all) race.*s = true;
        // So that an accepted command has to change it, and a refused one would show.
        const bool before = c.reply.ok ? !c.state : c.state;
        // Has to follow the loop above, which sets this switch too. For "autogreen" it starts off
        // and must end on; for "autogreen OFF" it starts off and must stay off.
        race.*c.field = before;
        EXPECT_EQ(run(c.line), c.reply) << c.line;
        EXPECT_EQ(race.*c.field, c.state) << c.line;
        for (auto s : all)
            if (s != c.field) {
                EXPECT_TRUE(race.*s) << c.line;
            }
    }
}

// Differs from `set` in two ways: without a number it is a question and not an error, and a number
// too large is clamped to 2147483647 instead of being refused.
TEST_F(Console, VerboseSetsOrShowsTheLevel) {
    struct Case {
        std::int32_t before;
        const char* line;
        std::int32_t after;
        CommandReply reply;
    };
    const Case cases[] = {
        {3, "verbose", 3, answer({"verbose = 3"})},  // no number: shown, unchanged
        {3, "verbose  \t", 3, answer({"verbose = 3"})},
        {1, "verbose 4", 4, answer({"verbose = 4"})},
        {1, "verbose x", 1, refusal("verbose: 'x' is not a whole number")},
        {1, "verbose -1", -1, answer({"verbose = -1"})},
        {1, "verbose 2junk", 1, refusal("verbose: '2junk' is not a whole number")},
        {1, "verbose 99999999999", INT32_MAX, answer({"verbose = 2147483647"})},
    };
    for (const auto& c : cases) {
        f.logger.verbosity = c.before;
        EXPECT_EQ(run(c.line), c.reply) << c.line;
        EXPECT_EQ(f.logger.verbosity, c.after) << c.line;
    }
}

// The whole help is a single element of the reply's lines with newlines inside it, so a caller
// that counts elements sees one. The text is pinned exactly, and a new command changes it here
// too.
TEST_F(Console, HelpTextIsOneExactLine) {
    const std::string expected =
        "commands:\n"
        "  list                       connected drivers\n"
        "  tracks                     tracks every driver has\n"
        "  track <SHORTNAME>          select track (enters track menu)\n"
        "  set laps|damage|pace|yellow|length|temp|wind|winddir|tracklen|trackver <n>\n"
        "  practice|qualify|warmup|race   initialise a session\n"
        "  go                         start driving now (default: when all drivers entered)\n"
        "  autogo on|off\n"
        "  autogreen on|off           green at the end of the pace lap (default on)\n"
        "  autoflags on|off           white/chequered/\"You Won!\" per car at the line (default on)\n"
        "  finishmsg on|off           \"You finished Nth\" to the other finishers (default on)\n"
        "  green|yellow|white|chequered\n"
        "  cmd <code> <param>         send raw 1009 command to all\n"
        "  raw <id> <hex...>          send raw message to all\n"
        "  exit <0|1>                 send 1022 exit (0 track menu, 1 multiplayer)\n"
        "  kick <car>\n"
        "  verbose <n>\n"
        "  quit\n"
        "  standings                  the running session's order, gaps, last and best laps\n"
        "  results [n]                the last (or n-th) ended session's classification\n"
        "  show                       the race settings and switches\n"
        "  meeting [pause|resume|next|stop|start]   the meeting program: where it stands, or take it over\n"
        "  meeting show|set <key> <value>   the program's settings, as the config file's [meeting] keys\n"
        "  ban <name|address> [reason]   turn a driver (\"two words\" quoted) or an IPv4 address away\n"
        "  unban <name|address>\n"
        "  bans                       the ban list\n"
        "  penalty <session> <car> +5s|dsq|clear [reason]   after a session: add time to a race car's total, "
        "disqualify, or clear\n"
        "  penalties [session]        the penalties given in the last (or that) ended session\n"
        "  link [car]                 each car's link figures, and what is wrong with it\n"
        "  help set                   each setting's range, default and meaning";
    // Words after help are ignored unless they name a topic, as "help set" does.
    EXPECT_EQ(run("help me please"), answer({expected}));
    // 29 newlines separate 30 lines of text, with none at the end.
    EXPECT_EQ(std::count(expected.begin(), expected.end(), '\n'), 29);
}

// `link`: a line of figures per connected car with its health, then what is
// wrong in words on a line of its own; one car by number.
TEST_F(Console, LinkShowsEachCarsFiguresAndWhatIsWrong) {
    // Without cars the bare command is answered, not refused; a refusal comes only when a number
    // is given that no car has.
    EXPECT_EQ(run("link"), answer({"no cars connected"}));
    CarConnection& quiet = car(2, InSession);
    CarConnection& noisy = car(3, InSession);
    // Measuring starts at tick 0, before any traffic, so the figures expected below depend only on
    // the packets and ticks this test supplies.
    for (CarConnection* c : {&quiet, &noisy}) c->link.start_meter(0);
    // Car 3: 30 packets, a third of them damaged, within the first second.
    Bytes stream;
    // Builds 30 packets that differ in their second byte. Those with i divisible by 3, that is 0,
    // 3 and so on to 27, are damaged, which makes 10 damaged and 20 good.
    for (int i = 0; i < 30; ++i) {
        Bytes p(packet_length(1), 0);
        p[0] = 1;
        p[1] = static_cast<std::uint8_t>(i);
        // The checksum covers everything but the last two bytes, which hold it.
        write_u16(p, p.size() - 2, crc16(p.data(), p.size() - 2));
        // One bit is flipped after the checksum has been written, so the two no longer agree. Done
        // before it, the packet would simply be a valid one with other contents.
        if (i % 3 == 0) p[2] ^= 1;
        stream.insert(stream.end(), {16, 16});
        stream.insert(stream.end(), p.begin(), p.end());
        stream.push_back(16);
    }
    // The whole stream arrives in one call. The handler ignores the packets, since only the
    // meter's counts are of interest.
    noisy.link.receive(stream, [](std::span<const std::uint8_t>) {});
    race.tick = 30;
    for (CarConnection* c : {&quiet, &noisy}) {
        // With the race at tick 30 the last byte was heard 3 ticks ago, which the line shows as
        // 0.1 s.
        c->last_rx_tick = 27;
        // Brings the meter up to the race's tick before the figures are read. It goes through
        // link.meter, so start_meter() must have been called first.
        c->link.meter->advance(race.tick);
    }
    // The part both cars share: neither had a block sent, resent or duplicated, so there is no
    // round trip to show either, only a dash.
    const std::string figures = "; resent 0 of 0 blocks; duplicates 0; round trip -; lag 4 ticks; heard 0.1 s ago; ";
    // For car 3 the 20 good and 10 damaged packets add up to 30, and 10 of 30 is the 33 % in the
    // extra line. That line exists only for a car with something wrong, so car 2 has none.
    EXPECT_EQ(run("link"),
              answer({"  car  2  ok    packets 0 in, 0 out; damaged 0" + figures + "0/0 B/s in/out",
                      "  car  3  bad   packets 20 in, 0 out; damaged 10" + figures + "0/0 B/s in/out",
                      "          damaged packets 33 % in the last minute: a noisy link or a wrong baud rate"}));
    EXPECT_EQ(run("link 2"), answer({"  car  2  ok    packets 0 in, 0 out; damaged 0" + figures + "0/0 B/s in/out"}));
    EXPECT_EQ(run("link 9"), refusal("no car 9"));
    EXPECT_EQ(run("link x"), refusal("link: 'x' is not a whole number"));
}

// The ban list from the console: what each command answers, that a ban also
// drops the connected cars it names, and that each change is handed to the
// list's keeper (or said not to outlive the run).
TEST_F(Console, BanUnbanAndBans) {
    // Three cars for three ways of being named by a ban: car 3 by its driver, car 4 by its
    // address, and car 5 by an address it shares with car 4 under another port.
    auto& rammer = car(3, InSession);
    rammer.driver_name = "Rammer";
    auto& other = car(4, InSession);
    other.driver_name = "Other";
    auto& same_address = car(5, TrackMenu);
    same_address.link.peer = "10.0.0.4:6000";

    EXPECT_EQ(run("bans"), answer({"no bans"}));
    // The name matches without regard to case, so 'rammer' drops the driver Rammer. The blanks
    // around the reason are trimmed. No save function is set yet, so the answer says that the ban
    // ends with this run.
    EXPECT_EQ(run("ban rammer  wrecks everyone "),
              answer({"banned driver 'rammer'", "car 3 dropped", "(not kept after this run: no ban file)"}));
    EXPECT_TRUE(rammer.link.dead);
    EXPECT_EQ(rammer.link.drop_reason, DropReason::Banned);
    EXPECT_FALSE(other.link.dead);

    std::vector<std::string> saved;
    race.bans.where = "/state/bans.txt";
    // Stands in for the keeper: it records each text it is given and reports a failure once the
    // list holds more than two entries. Returning nothing means the list was saved, a string is
    // the reason it was not.
    race.bans.save = [&](const BanList& list) -> std::optional<std::string> {
        saved.push_back(ban_file_text(list));
        if (list.entries().size() > 2) return std::string("disk full");
        return std::nullopt;
    };
    // This is the second entry, so the keeper accepts it. Car 5 is dropped along with car 4, which
    // shows that the port plays no part in the match.
    EXPECT_EQ(run("ban 10.0.0.4"),
              answer({"banned address '10.0.0.4'", "car 4 dropped", "car 5 dropped", "saved to /state/bans.txt"}));
    // The third entry makes the keeper fail. The ban still stands, as the list below shows, and
    // the command is still an answer that carries a warning.
    EXPECT_EQ(run("ban \"Two Words\" spoke rudely"),
              answer({"banned driver 'Two Words'", "warning: the ban list was not saved: disk full"}));
    // Two and not three: the first ban was made before there was a keeper to call.
    EXPECT_EQ(saved.size(), 2u);
    EXPECT_EQ(run("bans"), answer({"  name    rammer               wrecks everyone", "  address 10.0.0.4             ",
                                   "  name    Two Words            spoke rudely"}));
    // Removal ignores case as well. The list is back to two entries, so saving succeeds again.
    EXPECT_EQ(run("unban \"two words\""), answer({"unbanned 'two words'", "saved to /state/bans.txt"}));
    EXPECT_EQ(run("unban nobody"), refusal("unban: 'nobody' is not banned"));
    EXPECT_EQ(run("unban"), refusal("unban: a name or an address is missing (bans lists them)"));
    EXPECT_EQ(run("ban"), refusal("ban: a name or an address is missing"));
    // Two bans and one unban reached the keeper. The refused commands changed nothing and must not
    // have caused a save.
    EXPECT_EQ(saved.size(), 3u);

    // The log quotes the driver's name as the car sent it, not as the operator typed it, together
    // with the car's address and the reason.
    EXPECT_TRUE(f.log.contains("[car 3] banned driver 'Rammer' from 10.0.0.3:50003 refused (wrecks everyone)"));
}

// Every message a console command sends goes to the cars in phase 2 or more.
struct Sent {
    std::uint32_t id;
    Bytes payload;
    // Lets a whole vector of messages be compared with EXPECT_EQ, so that number, order, id and
    // payload are checked at once.
    bool operator==(const Sent&) const = default;
};

// Empties the car's queue as it reads it, so each call returns only what was sent since the one
// before. A test that skips the call after a step finds that step's messages in the next.
std::vector<Sent> sent_to(CarConnection& car) {
    std::vector<Sent> sent;
    for (auto& m : take_messages(car)) sent.push_back({m.id, m.payload});
    return sent;
}

// Googletest finds this by argument-dependent lookup, so it must stay in the namespace of Sent.
// Without it a failed comparison would not show the messages readably.
void PrintTo(const Sent& s, std::ostream* os) {
    *os << s.id << " [";
    // The cast is needed because a byte would otherwise be printed as a character. Switching back
    // to decimal keeps the next message's id from coming out in hex.
    for (auto b : s.payload) *os << ' ' << std::hex << int(b) << std::dec;
    *os << " ]";
}

TEST_F(Console, CmdSendsLow16BitsOfCodeAndTheParameter) {
    struct Case {
        const char* line;
        std::optional<Bytes> payload;  // nothing: refused, nothing sent
        CommandReply reply;
    };
    // The payload is two bytes of code and four of parameter, low byte first. 70000 is 0x11170, of
    // which 0x1170 is kept and sent as 70 11, while the answer still quotes 70000. A number too
    // large is clamped to 2147483647, whose low 16 bits are FF FF.
    const Case cases[] = {
        {"cmd 70000 1", Bytes{0x70, 0x11, 0x01, 0x00, 0x00, 0x00}, answer({"cmd 70000 1 sent to 1 car"})},
        {"cmd -1 -2", Bytes{0xFF, 0xFF, 0xFE, 0xFF, 0xFF, 0xFF}, answer({"cmd -1 -2 sent to 1 car"})},
        {"cmd 38 17 99", Bytes{0x26, 0, 0x11, 0, 0, 0}, answer({"cmd 38 17 sent to 1 car"})},
        {"cmd 99999999999 7", Bytes{0xFF, 0xFF, 0x07, 0, 0, 0}, answer({"cmd 2147483647 7 sent to 1 car"})},
        {"cmd", {}, refusal("cmd: a number is missing")},
        {"cmd 32", {}, refusal("cmd: a number is missing")},
        {"cmd 5abc 7", {}, refusal("cmd: '5abc' is not a whole number")},
        {"cmd x 1", {}, refusal("cmd: 'x' is not a whole number")},
        {"cmd 1 x", {}, refusal("cmd: 'x' is not a whole number")},
    };
    CarConnection& target = car(2, TrackMenu);
    for (const auto& c : cases) {
        EXPECT_EQ(run(c.line), c.reply) << c.line;
        if (c.payload) {
            // Exactly one message is expected, so a command sent twice fails as well.
            EXPECT_EQ(sent_to(target), (std::vector<Sent>{{Command, *c.payload}})) << c.line;
        } else {
            // A refusal must come before anything is queued. "cmd 1 x" has a good code and a bad
            // parameter, and still nothing goes out.
            EXPECT_TRUE(sent_to(target).empty()) << c.line;
        }
    }
}

TEST_F(Console, RawReadsIdThenHexPairs) {
    struct Case {
        const char* line;
        std::uint32_t id;
        std::optional<Bytes> payload;  // nothing: refused, nothing sent
        CommandReply reply;
    };
    // An empty Bytes{} means a message without payload was sent, while {} means nothing was sent;
    // the id in a refused row is not looked at. Digits pair up within a word, so "abc" gives AB
    // and drops the c, and "f" gives no byte at all. One bad word refuses the whole line: in "0a
    // zz" the 0a is not sent either.
    const Case cases[] = {
        {"raw 1004", 1004, Bytes{}, answer({"raw 1004 (0 bytes) sent to 1 car"})},
        {"raw 1004 0a0b", 1004, Bytes{0x0A, 0x0B}, answer({"raw 1004 (2 bytes) sent to 1 car"})},
        {"raw 1004 0a 0b", 1004, Bytes{0x0A, 0x0B}, answer({"raw 1004 (2 bytes) sent to 1 car"})},
        {"raw 1004 abc", 1004, Bytes{0xAB}, answer({"raw 1004 (1 byte) sent to 1 car"})},  // odd last character ignored
        {"raw 1004 f", 1004, Bytes{}, answer({"raw 1004 (0 bytes) sent to 1 car"})},
        {"raw 1004 FFee", 1004, Bytes{0xFF, 0xEE}, answer({"raw 1004 (2 bytes) sent to 1 car"})},
        {"raw 12 \t0a\r0b\r", 12, Bytes{0x0A, 0x0B}, answer({"raw 12 (2 bytes) sent to 1 car"})},
        {"raw 4294967296 0a", 0xFFFFFFFF, Bytes{0x0A}, answer({"raw 4294967295 (1 byte) sent to 1 car"})},  // saturated
        {"raw 4294967295 0a", 0xFFFFFFFF, Bytes{0x0A}, answer({"raw 4294967295 (1 byte) sent to 1 car"})},
        {"raw", 0, {}, refusal("raw: a number is missing")},
        {"raw zz", 0, {}, refusal("raw: 'zz' is not a whole number")},
        {"raw 1004abc", 0, {}, refusal("raw: '1004abc' is not a whole number")},
        {"raw 1004 0a zz", 0, {}, refusal("raw: 'zz' is not hex bytes")},
        {"raw 1004 -1", 0, {}, refusal("raw: '-1' is not hex bytes")},
        {"raw 1004 fg", 0, {}, refusal("raw: 'fg' is not hex bytes")},
        {"raw 1004 0x12", 0, {}, refusal("raw: '0x12' is not hex bytes")},
    };
    CarConnection& target = car(2, TrackMenu);
    for (const auto& c : cases) {
        EXPECT_EQ(run(c.line), c.reply) << c.line;
        if (c.payload) {
            EXPECT_EQ(sent_to(target), (std::vector<Sent>{{c.id, *c.payload}})) << c.line;
        } else {
            EXPECT_TRUE(sent_to(target).empty()) << c.line;
        }
    }
}

// Tests both sides of the size limit. Two hex digits make a byte, so the first line carries
// exactly max_message_payload bytes, each 0x11, and must arrive complete.
TEST_F(Console, RawRefusesAPayloadTheTransferCannotCarry) {
    CarConnection& target = car(2, TrackMenu);
    const std::string fits = "raw 7 " + std::string(2 * max_message_payload, '1');
    EXPECT_EQ(run(fits), answer({"raw 7 (12535 bytes) sent to 1 car"}));
    auto sent = sent_to(target);
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].payload, Bytes(max_message_payload, 0x11));

    // One more pair of digits is one byte too many. The command is refused as a whole; the payload
    // is not cut to what fits.
    EXPECT_EQ(run(fits + "22"), refusal("raw: payload of 12536 bytes is too long (at most 12535)"));
    EXPECT_TRUE(sent_to(target).empty());
}

TEST_F(Console, BroadcastsReachOnlyCarsWithTheirTrackList) {
    // One car per phase, numbered 2 plus its phase, which gives cars 2 to 6. Of these, cars 4, 5
    // and 6 are in TrackMenu or beyond, hence the 3 in each answer.
    for (int phase = Connected; phase <= InSession; ++phase) car(2 + phase, phase);
    EXPECT_EQ(run("raw 5 01"), answer({"raw 5 (1 byte) sent to 3 cars"}));
    EXPECT_EQ(run("cmd 2 0"), answer({"cmd 2 0 sent to 3 cars"}));
    EXPECT_EQ(run("exit 1"), answer({"exit 1 sent to 3 cars"}));
    for (auto& c : race.cars) {
        // Read once per car after all three commands, so the comparison also checks that the
        // messages arrive in the order in which they were typed.
        const auto sent = sent_to(*c);
        if (c->phase >= TrackMenu)
            EXPECT_EQ(sent, (std::vector<Sent>{{5, {0x01}}, {Command, {2, 0, 0, 0, 0, 0}}, {Exit, {1}}}))
                << "phase " << c->phase;
        else
            EXPECT_TRUE(sent.empty()) << "phase " << c->phase;
    }
}

TEST_F(Console, ExitZeroSendsCarsBackToTheTrackMenu) {
    struct Case {
        const char* line;
        std::uint8_t byte;
        bool reset;
        const char* answer;
    };
    // A missing number means 0, and a second word is ignored. Only 0 resets the race; 1 sends the
    // same kind of message but leaves the session's state alone.
    const Case cases[] = {
        {"exit", 0, true, "exit 0 sent to 3 cars"},
        {"exit 0", 0, true, "exit 0 sent to 3 cars"},
        {"exit 0 1", 0, true, "exit 0 sent to 3 cars"},
        {"exit 1", 1, false, "exit 1 sent to 3 cars"},
    };
    for (const auto& c : cases) {
        race.cars.clear();
        race.init_session(Race);  // before the cars come: nobody is told
        // Each car's number is 2 plus its starting phase. The check below relies on this to know
        // where a car began after exit has moved it.
        for (int phase = Connected; phase <= InSession; ++phase) car(2 + phase, phase);
        // Sets by hand the state of a race under way, so that each thing exit resets or keeps has
        // a value that would show the change.
        race.track_selected = true;
        race.selected_track = "MON";
        race.session_started = true;
        race.green_given = true;
        race.timing.finish(5);  // two cars have taken the chequered flag
        race.timing.finish(6);
        // Removes what the set-up logged, because the log is compared whole with the results table
        // below.
        out().clear();

        EXPECT_EQ(run(c.line), answer({c.answer})) << c.line;

        for (auto& each : race.cars) {
            // The phase the car had before the command, worked out from its number since the field
            // itself may have been changed.
            const std::int32_t was = each->car_number - 2;
            const auto sent = sent_to(*each);
            if (was >= TrackMenu)
                EXPECT_EQ(sent, (std::vector<Sent>{{Exit, {c.byte}}})) << c.line;
            else
                EXPECT_TRUE(sent.empty()) << c.line;
            // Only cars beyond the track menu are moved back to it, cars 5 and 6 here. Cars that
            // had not reached it keep their phase and are not promoted.
            EXPECT_EQ(each->phase, c.reset && was > TrackMenu ? TrackMenu : was) << c.line;
        }
        EXPECT_EQ(race.track_selected, !c.reset) << c.line;
        EXPECT_EQ(race.session_started, !c.reset) << c.line;
        EXPECT_EQ(race.session, c.reset ? NoSession : Race) << c.line;
        // Kept either way.
        EXPECT_EQ(race.selected_track, "MON") << c.line;
        EXPECT_TRUE(race.green_given) << c.line;
        EXPECT_EQ(race.timing.finish_count(), 2) << c.line;
        // Whichever menu the cars go to, the race's results are final; exit
        // itself prints nothing but the race's classification.
        EXPECT_TRUE(race.timing.closed()) << c.line;
        // The table is computed again from the timing after the exit and must match what was
        // logged, so the two cars that had finished are in both.
        EXPECT_EQ(out(), results_table(race.timing.classify())) << c.line;
    }

    // A word that is no number, or a number the game has no menu for (which
    // would reach the cars as some byte), is refused: nothing sent, nothing reset.
    const Case refused[] = {
        {"exit x", 0, false, "exit: 'x' is not a whole number"},
        {"exit 5", 0, false, "exit: 5 is neither 0 (track menu) nor 1 (multiplayer menu)"},
        {"exit -1", 0, false, "exit: -1 is neither 0 (track menu) nor 1 (multiplayer menu)"},
        {"exit 256", 0, false, "exit: 256 is neither 0 (track menu) nor 1 (multiplayer menu)"},
        {"exit 99999999999", 0, false, "exit: 99999999999 is neither 0 (track menu) nor 1 (multiplayer menu)"},
    };
    for (const auto& c : refused) {
        // Opens a new race for each line, so a wrongly accepted exit would show as a closed
        // session. 256 matters most here: cut to a byte it would be 0, the value that resets.
        race.init_session(Race);
        // Starting the session sends messages to the cars. They are taken out first, so that
        // anything found after the command was sent by it.
        for (auto& each : race.cars) sent_to(*each);
        EXPECT_EQ(run(c.line), refusal(c.answer));
        EXPECT_EQ(race.session, Race) << c.line;
        EXPECT_FALSE(race.timing.closed()) << c.line;
        for (auto& each : race.cars) EXPECT_TRUE(sent_to(*each).empty()) << c.line;
    }
}

TEST_F(Console, KickMarksTheNumberedCarDead) {
    struct Case {
        const char* line;
        std::vector<bool> dead;  // cars 2, 3, 4
        CommandReply reply;
    };
    const Case cases[] = {
        {"kick 3", {false, true, false}, answer({"car 3 kicked"})},
        {"kick  4 2", {false, false, true}, answer({"car 4 kicked"})},
        {"kick 3abc", {false, false, false}, refusal("kick: '3abc' is not a whole number")},
        {"kick 1", {false, false, false}, refusal("no car 1")},
        {"kick", {false, false, false}, refusal("kick: a number is missing")},
        {"kick x", {false, false, false}, refusal("kick: 'x' is not a whole number")},
    };
    for (const auto& c : cases) {
        // The dead mark stays on a car, so every case needs fresh ones.
        race.cars.clear();
        for (int n = 2; n <= 4; ++n) car(n, InSession);
        EXPECT_EQ(run(c.line), c.reply) << c.line;
        std::vector<bool> dead;
        // Collected in connection order, which is cars 2, 3 and 4, to match the three values in
        // the case.
        for (auto& each : race.cars) dead.push_back(each->link.dead);
        EXPECT_EQ(dead, c.dead) << c.line;
        EXPECT_EQ(race.cars.size(), 3u) << "the loop drops it, not the command";
    }
}

TEST_F(Console, ListShowsEveryCarInConnectionOrder) {
    // The session must be open before laps are given to the cars below, because the list takes its
    // lap counts from the timing and not from the connection.
    race.init_session(Race);  // the counts are the session's timing's
    EXPECT_EQ(run("list"), answer()) << "no header with no cars";

    CarConnection& a = car(2, TrackMenu);
    a.driver_name = "Alice";
    a.driver_nick = "ALI";
    race.timing.set_laps_for_fixture(2, 3);
    // Above the largest signed 32-bit number, so it would be listed as negative if it were printed
    // as signed.
    a.state.dlong = 4000000000u;
    CarConnection& b = car(12, InSession);
    b.driver_name = "Bartholomew Longname-Smythe";  // longer than its column: not cut
    b.driver_nick = "BARTHOLOMEW";
    b.lag = 1234;
    race.timing.set_laps_for_fixture(12, -1);
    car(3, Connected);  // no HELLO yet
    CarConnection& d = car(5, Identified);
    d.driver_name = "Eve\x1b[2J\n";  // client bytes are shown escaped
    d.driver_nick = "E\x7f";
    d.lag = -5;

    // Cars appear as they connected, 2, 12, 3, 5, and not by number. Names are padded after
    // escaping: Eve's name becomes 14 visible characters and fills a column of 20. A name longer
    // than its column pushes the rest to the right.
    EXPECT_EQ(run("   list   trailing words").lines,
              (Lines{
                  "  car  2  Alice                ALI        phase 2 lag   4 ticks  10.0.0.2:50002  laps 3 "
                  "dlong 4000000000",
                  "  car 12  Bartholomew Longname-Smythe BARTHOLOMEW phase 4 lag 1234 ticks  10.0.0.12:50002  "
                  "laps -1 dlong 0",
                  "  car  3                                  phase 0 lag   4 ticks  10.0.0.3:50003  laps 0 "
                  "dlong 0",
                  "  car  5  Eve\\x1b[2J\\x0a       E\\x7f      phase 1 lag  -5 ticks  10.0.0.5:50005  laps 0 "
                  "dlong 0",
              }));
}

// The two lists run in parallel: the long name at an index belongs to the short name at the same
// index, so they should be given equal lengths. Returns the same car it was handed.
CarConnection& with_tracks(CarConnection& car, std::vector<std::string> shorts, std::vector<std::string> longs) {
    car.track_short_names = std::move(shorts);
    car.track_long_names = std::move(longs);
    return car;
}

TEST_F(Console, TracksShowsTheTracksEveryDriverHas) {
    EXPECT_EQ(run("tracks"), answer());

    with_tracks(car(2, TrackMenu), {"A", "B"}, {"Alpha", "Bravo"});
    // Only B is in both lists, and its long name comes from car 3, the later of the two to list
    // it.
    with_tracks(car(3, TrackMenu), {"B", "C"}, {"Bravo 2", "Charlie"});
    // Cars without their track list yet neither count nor hide a track.
    car(4, Identified);
    // This car has a list but is in too early a phase for it to count. If it did count, no track
    // would be common to all drivers and the answer would be empty.
    with_tracks(car(5, Connected), {"Z"}, {"Zulu"});
    EXPECT_EQ(run("tracks"), answer({"  B          Bravo 2"}));  // long name of the last listing
}

TEST_F(Console, TracksAreInByteOrderAndEscaped) {
    const std::vector<std::string> names = {"b", "\xc3\xa9t\xc3\xa9", "Ab", "B", "A", "\x07", "LONGSHORTNAME"};
    const std::vector<std::string> longs = {"lower b", "summer", "A b", "upper B", "upper A", "bell\r\n", "long"};
    with_tracks(car(2, InSession), names, longs);
    // The second car lists the same tracks backwards, so the sorted output cannot be the order of
    // either list by chance.
    with_tracks(car(3, TrackSelected), {names.rbegin(), names.rend()}, {longs.rbegin(), longs.rend()});
    // Ordering is by byte value: the control byte, then capitals, then small letters, then the
    // bytes above ASCII. Only control characters are escaped, and padding counts bytes: the last
    // name has three letters but five bytes and gets six blanks to fill the 11.
    EXPECT_EQ(run("tracks").lines, (Lines{
                                       "  \\x07       bell\\x0d\\x0a",
                                       "  A          upper A",
                                       "  Ab         A b",
                                       "  B          upper B",
                                       "  LONGSHORTNAME long",
                                       "  b          lower b",
                                       "  \xc3\xa9t\xc3\xa9      summer",
                                   }));
}

// A driver that lists a track twice must neither make a track common that
// another driver lacks, nor hide one that every driver has.
TEST_F(Console, TracksCountEachDriverOncePerTrack) {
    // Counting listings and not drivers would go wrong both ways with two cars: C is listed twice,
    // by one driver, and would pass for common, while A is listed three times and would not equal
    // two.
    with_tracks(car(2, TrackMenu), {"A", "A", "C", "C"}, {"a1", "a2", "c1", "c2"});
    with_tracks(car(3, TrackMenu), {"D", "A"}, {"d", "a3"});
    EXPECT_EQ(run("tracks").lines, Lines{"  A          a3"});

    // With one driver left, every track it lists is common. Each appears once although it is
    // listed twice, with the long name of its second listing.
    race.cars.erase(race.cars.begin() + 1);
    EXPECT_EQ(run("tracks").lines, (Lines{"  A          a2", "  C          c2"}));
}

TEST_F(Console, EachLineIsReadAfresh) {
    // The interpreter keeps nothing between lines: a failed read on one line
    // does not leak into the next.
    EXPECT_FALSE(run("set laps x").ok);
    EXPECT_TRUE(run("set laps 9").ok);
    EXPECT_EQ(f.settings.laps, 9);
}

// Whatever the operator types, nothing but the command's own effect happens:
// no crash, no car lost, and nothing sent to cars without their track list;
// the reply is either an answer or a refusal with its one-line reason.
TEST_F(Console, MalformedLinesAreHarmless) {
    // Mixes command words with what tends to upset a parser: numbers beyond 32 and 64 bits, lone
    // signs, a very long word, printf conversions and an escape sequence. The string with a zero
    // byte is given its length, since it would otherwise end at that byte.
    const std::vector<std::string> words = {
        "help",
        "list",
        "tracks",
        "track",
        "set",
        "laps",
        "tracklen",
        "practice",
        "race",
        "go",
        "autogo",
        "autogreen",
        "off",
        "green",
        "chequered",
        "cmd",
        "raw",
        "exit",
        "kick",
        "verbose",
        "0",
        "-1",
        "2",
        "99999999999999999999",
        "-2147483649",
        "0x",
        "zz",
        "-",
        "+",
        "ff00ff",
        std::string(3000, 'a'),
        std::string("\0\xff\x80", 3),
        "\x1b[2J",
        "%s%n%x",
        "\t",
        " ",
        "\r",
    };
    // A fixed seed gives the same lines on every run, so a failure can be repeated. The engine's
    // output is set by the standard, and taking the remainder avoids the distributions, whose
    // results may differ between libraries.
    std::mt19937 random(12345);
    for (int phase = Connected; phase <= InSession; ++phase) {
        CarConnection& c = car(2 + phase, phase);
        with_tracks(c, {"A", "%s"}, {"\n", "%n"});
        c.driver_name = "%s%s%s";
    }
    for (int i = 0; i < 3000; ++i) {
        std::string line;
        const int count = static_cast<int>(random() % 6);
        for (int w = 0; w < count; ++w) {
            line += words[random() % words.size()];
            // About one time in four no blank follows, which runs words together into ones such as
            // "setlaps".
            line += random() % 4 ? " " : "";
        }
        // An earlier line may have been a working verbose command, so the level is put back before
        // each line.
        f.logger.verbosity = 1;
        const CommandReply reply = run(line);
        // Pins the contract of every reply: it is ok exactly when there is no error text. The
        // failing line is printed so that it can be tried on its own.
        ASSERT_EQ(reply.ok, reply.error.empty()) << line;
        ASSERT_EQ(reply.error.find('\n'), std::string::npos) << line;
        // No command removes a car from the list. A kick only marks it, so all five must still be
        // there.
        ASSERT_EQ(race.cars.size(), 5u) << line;
        for (auto& c : race.cars) {
            // The number tells the phase the car began in. Cars 2 and 3 started before the track
            // menu, and nothing may ever have been queued for them.
            if (c->car_number - 2 < TrackMenu) {
                ASSERT_TRUE(c->link.sender.queue.empty()) << line;
            }
            // Throws away what the command sent, so the queues do not grow over the 3000 lines.
            take_messages(*c);
        }
    }
}

}  // namespace

namespace {

// With track lists to go by, a name no car lists is a typo: refused, with the
// listed name that differs only in case; with none connected any name goes.
TEST_F(Console, TrackRefusesANameNoCarLists) {
    EXPECT_EQ(run("track ANY"), answer());
    EXPECT_TRUE(race.track_selected);  // no car: taken as before
    // Undone so that the refused cases below can show that they did not select a track.
    race.track_selected = false;

    CarConnection& a = car(2, TrackMenu);
    a.track_short_names = {"OVAL", "SHORT"};
    CarConnection& b = car(3, TrackMenu);
    b.track_short_names = {"SPEEDWY"};
    struct Case {
        const char* line;
        CommandReply reply;
        Lines race_log;  // what the race logs of its selection
    };
    // The order matters, because the flag is expected to equal the reply's ok: the refusals come
    // first, while nothing is selected. SPEEDWY is listed by car 3 alone. One listing is enough to
    // accept it, and the car without it is named in the log, not in the answer.
    const Case cases[] = {
        {"track oval", refusal("no car lists track 'oval' - tracks shows the names ('OVAL' differs only in case)"), {}},
        {"track MONACO", refusal("no car lists track 'MONACO' - tracks shows the names"), {}},
        {"track SPEEDWY", answer(), {"warning: car 2 does not list track 'SPEEDWY'", "track SPEEDWY selected"}},
    };
    for (const auto& c : cases) {
        out().clear();
        EXPECT_EQ(run(c.line), c.reply) << c.line;
        EXPECT_EQ(race.track_selected, c.reply.ok) << c.line;
        EXPECT_EQ(out(), c.race_log) << c.line;
    }
}

TEST_F(Console, ShowStandingsAndResultsAnswer) {
    EXPECT_EQ(run("standings"), refusal("no session running"));
    EXPECT_EQ(run("results"), refusal("no results yet"));
    EXPECT_EQ(run("results 2"), refusal("no results 2"));
    EXPECT_EQ(run("results x"), refusal("results: 'x' is not a whole number"));
    const Lines shown = run("show").lines;
    ASSERT_EQ(shown.size(), 16u);
    // Each setting's value, then the values it takes.
    EXPECT_EQ(shown[0], "  laps       20           1 to 999");
    EXPECT_EQ(shown[5], "  temp       750          -2147483648 to 2147483647");
    EXPECT_EQ(shown[8], "  tracklen   0 (learned)  0 to 4294967295");
    EXPECT_EQ(shown[11], "  autogo     on");
    EXPECT_EQ(shown[15], "  verbose    1");

    car(2, TrackSelected);
    run("race");
    const CommandReply standings = run("standings");
    ASSERT_TRUE(standings.ok);
    // A title, a heading and one row for the single car.
    ASSERT_EQ(standings.lines.size(), 3u);
    EXPECT_EQ(standings.lines[0], "standings: race at (no track), 20 laps");
    run("exit 0");  // the cars leave the session: its results are final
    const CommandReply results = run("results");
    ASSERT_TRUE(results.ok);
    ASSERT_EQ(results.lines.size(), 3u);
    EXPECT_EQ(results.lines[0], "results 1: race at (no track), 20 laps");
    // Without a number the command takes the newest ended session, which here is also the first,
    // so both forms must give the same reply.
    EXPECT_EQ(run("results 1"), results);
}

// go starts only an initialised session that has not started, as autogo
// would; a flag needs an initialised session, started or not.
TEST_F(Console, GoAndFlagsWaitForASession) {
    CarConnection& c = car(2, TrackSelected);
    struct Step {
        const char* line;
        CommandReply reply;
        bool sends;  // something reaches the car
    };
    // One story told in order, each reply depending on the steps before it. The second "go" is
    // refused because the first one started the race. "exit 0" ends the session, so a flag is
    // refused again, and "practice" then opens a new session that can be started once.
    const Step steps[] = {
        {"go", refusal("go: no session initialised"), false},
        {"green", refusal("green: no session initialised"), false},
        {"yellow", refusal("yellow: no session initialised"), false},
        {"white", refusal("white: no session initialised"), false},
        {"chequered", refusal("chequered: no session initialised"), false},
        {"checkered", refusal("chequered: no session initialised"), false},
        {"race", answer(), true},
        {"yellow", answer({"yellow flag shown"}), true},  // before the start too
        {"go", answer(), true},
        {"go", refusal("go: the session has already started"), false},
        {"white", answer({"white flag shown"}), true},
        {"checkered", answer({"chequered flag shown"}), true},
        {"exit 0", answer({"exit 0 sent to 1 car"}), true},
        {"green", refusal("green: no session initialised"), false},
        {"practice", answer(), false},  // back at the track menu, the car is not in it
        {"go", answer(), false},
        {"go", refusal("go: the session has already started"), false},
    };
    for (const auto& step : steps) {
        EXPECT_EQ(run(step.line), step.reply) << step.line;
        // Taking the messages on every step, also where none are expected, keeps each step's check
        // to what that step sent.
        EXPECT_EQ(!take_messages(c).empty(), step.sends) << step.line;
    }
    EXPECT_TRUE(race.session_started);
}

// The reply is the same whatever the console shows; the interpreter prints
// nothing itself.
TEST_F(Console, RepliesDoNotDependOnTheVerbosity) {
    struct Case {
        const char* line;
        CommandReply reply;
    };
    const Case cases[] = {
        {"set laps 7", answer({"laps = 7"})},
        {"frobnicate", refusal("unknown command (help)")},
        {"practise", refusal("unknown command (help) - did you mean practice?")},
        {"set laps abc", refusal("set laps: 'abc' is not a whole number")},
        {"set frobs 3", refusal("unknown setting (settings: laps|damage|pace|yellow|length|temp|wind|winddir|"
                                "tracklen|trackver; help set shows their ranges)")},
        {"exit 5", refusal("exit: 5 is neither 0 (track menu) nor 1 (multiplayer menu)")},
        {"autogo maybe", refusal("autogo: 'maybe' is neither on nor off (autogo is on)")},
        {"kick x", refusal("kick: 'x' is not a whole number")},
        {"kick 5", refusal("no car 5")},
        {"kick 2", answer({"car 2 kicked"})},
        {"go", refusal("go: no session initialised")},
        {"standings", refusal("no session running")},
        {"results 3", refusal("no results 3")},
        {"autogreen off", answer({"autogreen off"})},
    };
    for (const int verbosity : {1, 0, -1}) {
        for (const auto& c : cases) {
            // A fresh car each time, because "kick 2" marks it dead and it would stay in the list
            // for the next round. The settings and switches need no reset, as each line that
            // changes one gives the same answer when repeated.
            race.cars.clear();
            car(2, TrackMenu);
            f.logger.verbosity = verbosity;
            EXPECT_EQ(run(c.line), c.reply) << c.line << " at verbose " << verbosity;
        }
    }
    // Checked after all three levels, so it covers level 1 as well, where a message would be most
    // likely to appear.
    EXPECT_TRUE(out().empty());
}

}  // namespace

// `meeting` goes to the meeting program with the rest of its line; without
// one it is refused and says how to have one.
TEST(MeetingCommand, GoesToTheProgramWithTheRestOfTheLine) {
    RaceFixture f;
    EXPECT_EQ(execute_command(f.race, f.logger, "meeting pause").error,
              "meeting: no meeting program (a [meeting] table in the config file gives one)");
    std::vector<std::string> asked;
    CommandHooks hooks;
    // Takes the place of the meeting program and records exactly the text it was handed.
    hooks.meeting = [&](const std::string& args) {
        asked.push_back(args);
        return CommandReply{true, {"meeting paused"}, ""};
    };
    EXPECT_EQ(execute_command(f.race, f.logger, "meeting  pause now", hooks).lines,
              std::vector<std::string>{"meeting paused"});
    execute_command(f.race, f.logger, "meeting", hooks);
    // The rest of the line is passed on untouched, leading blanks included, so the program has to
    // split it itself. A bare "meeting" gives an empty string, not a refusal.
    EXPECT_EQ(asked, (std::vector<std::string>{"  pause now", ""}));
}

namespace {

using Step = recorded::Step;

// The stewards' commands on ended sessions: session 1 a race of cars 2, 3 and 4
// a second apart, session 2 a practice, session 3 still open.
class Stewards : public Console {
protected:
    // Leaves two closed sessions and one open. That is enough to tell three refusals apart: a
    // session that never began, one that has not ended, and one that is not a race.
    Stewards() {
        close_session(1, race_of_three());
        close_session(
            2,
            recorded::play(Practice, 0, {2}, {{Step::Green, 0}, {Step::Forward, 30, 2}, {Step::Close, 40}}).classify());
        // Must agree with the sessions set up here: a higher number is refused as one this run
        // never had, and number 3 has to count as begun to be refused as not ended.
        race.sessions_begun = 3;
        race.timing.begin(3, Race, "SPEEDWY", 0, 2, 0, {});
    }
    // Two laps each, finished at ticks 200, 230 and 260, so the order is 2, 3, 4. The result is
    // the same on every call, which lets other tests use it to fill the memory or as the content
    // of a stored file.
    static SessionResult race_of_three() {
        return recorded::play(Race, 2, {2, 3, 4},
                              {{Step::Green, 0},
                               {Step::Forward, 100, 2},
                               {Step::Forward, 110, 3},
                               {Step::Forward, 120, 4},
                               {Step::Forward, 200, 2},
                               {Step::Finish, 200, 2},
                               {Step::Forward, 230, 3},
                               {Step::Finish, 230, 3},
                               {Step::Forward, 260, 4},
                               {Step::Finish, 260, 4},
                               {Step::Close, 270}})
            .classify();
    }
    void close_session(std::int32_t number, SessionResult s) {
        s.number = number;
        // The values in the braces are evaluated from left to right, so s.session is read before s
        // is moved into the shared result. Listeners get that result as const and cannot alter it.
        race.publish(event::SessionClosed{s.session, number, std::make_shared<const SessionResult>(std::move(s))});
    }
    // The session must still be in memory: ended_session() returns null for one that is not, and
    // the result is used unchecked.
    std::vector<std::int32_t> order(std::int32_t n) {
        std::vector<std::int32_t> cars;
        for (const ResultRow& r : race.results.ended_session(n)->rows) cars.push_back(r.car);
        return cars;
    }
    CommandReply run_with(const std::string& line, const CommandHooks& hooks) {
        return execute_command(race, f.logger, line, hooks);
    }
};

TEST_F(Stewards, WhatIsNotAPenaltyIsRefusedAndChangesNothing) {
    // The session is judged before the car, and the car before the penalty itself. Near misses get
    // a hint suited to them: "+5" lacks its s, "+5.5s" is not whole and "dq" is close to dsq. A
    // number too long for any integer is still reported as out of range.
    const std::pair<std::string, std::string> cases[] = {
        {"penalty", "penalty: a number is missing"},
        {"penalty x 2 +5s", "penalty: 'x' is not a whole number"},
        {"penalty 0 2 +5s", "penalty: sessions are numbered from 1 (results lists the last)"},
        {"penalty 9 2 +5s", "penalty: no session 9 (this run has had 3)"},
        {"penalty 3 2 +5s", "penalty: session 3 has not ended yet"},
        {"penalty 1 9 +5s", "penalty: car 9 did not take part in session 1 (its cars: 2, 3, 4)"},
        {"penalty 1 2",
         "penalty: +<seconds>s, dsq or clear is missing (penalty <session> <car> +<seconds>s|dsq|clear "
         "[reason])"},
        {"penalty 1 2 +0s", "penalty: '+0s' is out of range (+1s to +3600s)"},
        {"penalty 1 2 +999999s", "penalty: '+999999s' is out of range (+1s to +3600s)"},
        {"penalty 1 2 +99999999999999999999s", "penalty: '+99999999999999999999s' is out of range (+1s to +3600s)"},
        {"penalty 1 2 -5s", "penalty: '-5s' is neither +<seconds>s, dsq nor clear - a penalty only adds time"},
        {"penalty 1 2 +5", "penalty: '+5' is neither +<seconds>s, dsq nor clear - did you mean +5s?"},
        {"penalty 1 2 +5.5s", "penalty: '+5.5s' is neither +<seconds>s, dsq nor clear - whole seconds, as in +5s"},
        {"penalty 1 2 dq", "penalty: 'dq' is neither +<seconds>s, dsq nor clear - did you mean dsq?"},
        {"penalty 1 2 five", "penalty: 'five' is neither +<seconds>s, dsq nor clear"},
        {"penalty 1 2 dsq " + std::string(257, 'x'), "penalty: the reason is 257 bytes, at most 256"},
        {"penalty 1 2 dsq two\tcolumns", "penalty: the reason must be one line of text"},
        {"penalty 2 2 +5s",
         "penalty: session 2 is classified by best lap, where added time means nothing: a time "
         "penalty is for a race (dsq applies to any session)"},
        {"penalty 1 2 clear", "penalty: car 2 has no penalty in session 1"},
        {"penalties x", "penalties: 'x' is not a whole number"},
        {"penalties 3", "penalties: session 3 has not ended yet"},
    };
    for (const auto& [line, reason] : cases) {
        out().clear();
        EXPECT_EQ(run(line), refusal(reason)) << line;
        EXPECT_EQ(out(), Lines{}) << line << ": nothing happened, nothing logged";
    }
    EXPECT_EQ(order(1), (std::vector<std::int32_t>{2, 3, 4}));
    // Without a number the newest ended session is meant. That is 2, although session 3 has
    // already begun.
    EXPECT_EQ(run("penalties"), answer({"no penalties in session 2"}));
}

// Given, listed and cleared: each decision is published with the
// classification it leaves, logged in one line, and answered with the table.
TEST_F(Stewards, APenaltyReclassifiesTheSessionAndClearRestoresIt) {
    std::vector<Event> decisions;
    // Keeps only the two kinds of penalty event, so their count at the end is the number of
    // decisions made. The vector is captured by reference and must outlive the publishing.
    race.events.subscribe([&](const Event& e) {
        if (std::holds_alternative<event::PenaltyApplied>(e.data) ||
            std::holds_alternative<event::PenaltyCleared>(e.data))
            decisions.push_back(e);
    });
    const Lines as_run = run("results 1").lines;

    out().clear();
    const CommandReply given = run("penalty 1 3 +5s  jumped the start  ");
    ASSERT_TRUE(given.ok) << given.error;
    // Car 3 finished one second behind the winner and car 4 two. With five seconds added car 3 is
    // six behind, so car 4 passes it.
    EXPECT_EQ(order(1), (std::vector<std::int32_t>{2, 4, 3}));
    EXPECT_EQ(out(), Lines{"penalty: session 1 (race): car 3 (Driver3) +5s: jumped the start - P2 -> P3"});
    EXPECT_EQ(given.lines, run("results 1").lines) << "the answer is the classification it left";
    EXPECT_EQ(given.lines.back(), "  penalty: car 3 (Driver3) +5s: jumped the start");
    // The title and the heading take the first two lines, so index 4 is the third row, where car 3
    // now stands.
    EXPECT_NE(given.lines[4].find("finished, +5s"), std::string::npos) << given.lines[4];

    out().clear();
    ASSERT_TRUE(run("penalty 1 2 dsq").ok);
    // A disqualified car goes behind all the others whatever its time. Car 3 keeps its five
    // seconds and so stays behind car 4.
    EXPECT_EQ(order(1), (std::vector<std::int32_t>{4, 3, 2}));
    EXPECT_EQ(out(), Lines{"penalty: session 1 (race): car 2 (Driver2) dsq - DSQ (was P1)"});
    EXPECT_EQ(run("penalty 1 2 dsq"), refusal("penalty: car 2 is already disqualified"));
    EXPECT_EQ(run("penalties 1"),
              answer({"penalties in session 1 (race):", "  car 3 (Driver3) +5s: jumped the start - now P2",
                      "  car 2 (Driver2) dsq - now DSQ"}));

    out().clear();
    // Car 2 is still disqualified at this point, so without its five seconds car 3 rises to first.
    // Clearing car 2 next puts it back in front.
    ASSERT_TRUE(run("penalty 1 3 clear").ok);
    ASSERT_TRUE(run("penalty 1 2 clear").ok);
    EXPECT_EQ(out(), (Lines{"penalty: session 1 (race): car 3 (Driver3) cleared +5s: jumped the start - P2 -> P1",
                            "penalty: session 1 (race): car 2 (Driver2) cleared dsq - P1 (was DSQ)"}));
    // Clearing must bring back the table to the letter, times and places alike, with no trace of
    // the penalties.
    EXPECT_EQ(run("results 1").lines, as_run);

    // Two given and two cleared. The second "dsq" for car 2 was refused and so published nothing.
    ASSERT_EQ(decisions.size(), 4u);
    const auto& first = std::get<event::PenaltyApplied>(decisions[0].data);
    EXPECT_EQ(first.number, 1);
    EXPECT_EQ(first.penalty, (Penalty{3, "Driver3", PenaltyKind::Time, 5, "jumped the start"}));
    EXPECT_EQ(std::get<event::PenaltyCleared>(decisions[3].data).cleared,
              (std::vector<Penalty>{{2, "Driver2", PenaltyKind::Disqualified, 0, ""}}));
}

// A session memory no longer keeps comes from the results folder, when there is one.
TEST_F(Stewards, AnOlderSessionIsTakenFromItsFileOrRefused) {
    // Closes as many new sessions as memory holds, numbers 4 to 23 with the 20 kept, which pushes
    // out sessions 1 and 2.
    for (std::int32_t n = 4; n <= 3 + static_cast<std::int32_t>(results_kept_in_memory); ++n)
        close_session(n, race_of_three());
    race.sessions_begun = 3 + static_cast<std::int32_t>(results_kept_in_memory);
    // Makes sure that session 1 really is gone; otherwise the rest would pass without ever asking
    // for the file.
    ASSERT_EQ(race.results.ended_session(1), nullptr);
    EXPECT_EQ(run("penalty 1 2 dsq"), refusal("penalty: session 1 is no longer kept in memory (the newest 20 are) and "
                                              "there is no results folder (--results) to take it from"));

    std::vector<Penalty> kept_in_file = {{4, "Driver4", PenaltyKind::Time, 10, ""}};
    CommandHooks hooks;
    // Stands in for the results folder. It hands back the race as it was run and, apart from it,
    // the penalties already given. On failure it returns nothing and puts the reason in error,
    // which ends up in the refusal.
    hooks.stored_session = [&](std::int32_t n, std::string& error) -> std::optional<StoredSession> {
        if (n != 1) {
            error = "its file does not read";
            return std::nullopt;
        }
        SessionResult s = race_of_three();
        s.number = 1;
        return StoredSession{s, kept_in_file};
    };
    EXPECT_EQ(run_with("penalty 2 2 dsq", hooks), refusal("penalty: session 2: its file does not read"));
    std::shared_ptr<const SessionResult> published;
    // The shared pointer is copied out of the event, so the result can be examined after the
    // command has returned.
    race.events.subscribe([&](const Event& e) {
        if (const auto* d = std::get_if<event::PenaltyApplied>(&e.data)) published = d->result;
    });
    ASSERT_TRUE(run_with("penalty 1 2 dsq", hooks).ok);
    ASSERT_TRUE(published);
    EXPECT_EQ(published->number, 1);
    EXPECT_EQ(published->penalties.size(), 2u) << "the file's penalty and the new one";
    std::vector<std::int32_t> cars;
    for (const ResultRow& r : published->rows) cars.push_back(r.car);
    // Car 3 is one second behind the winner's time. Car 4 was two behind and has ten more from the
    // file, and car 2 is disqualified, so the order is 3, 4, 2.
    EXPECT_EQ(cars, (std::vector<std::int32_t>{3, 4, 2}));
    EXPECT_EQ(run_with("penalties 1", hooks),
              answer({"penalties in session 1 (race):", "  car 4 (Driver4) +10s - now P3"}));
}

}  // namespace
