// The config file's [championship] table: what each key gives, the errors
// that name the file, the line and the key, and --championship printing the
// fixture season's table.
#include "app/championship_config.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "app/championship_report.h"
#include "app/config_file.h"

namespace {

// Feeds config text to the parser and checks the championship settings or the exact error that
// comes out, then prints a whole fixture season and compares it with a stored table. parse() gives
// the text a made-up path, which is why each expected error starts with it, and drops the race
// settings and switches, since only the ConfigFile matters here. The last test takes the other way
// in, from season.toml on disk through read_config_file() to print_championship().
ConfigFile parse(const std::string& text) {
    RaceSettings settings;
    StartSwitches switches;
    return parse_config_text(text, "/etc/ovalhub/test.toml", {}, settings, switches);
}

// Starts from the source folder given by the build, not from the working folder.
const std::filesystem::path season_dir = std::filesystem::path(OVALHUB_SOURCE_DIR) / "tests/fixtures/championship";

std::string read_file(const std::filesystem::path& path) {
    // Binary, as the tmpfile() streams below are, so that line ends are compared as they stand. A
    // file that cannot be opened gives an empty text, and the comparison then fails.
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

TEST(ChampionshipConfig, TheTableGivesTheSettings) {
    // A file without the table still yields usable settings: ten scoring places, unfinished races
    // counted, qualifying left out.
    const ConfigFile none = parse("port = 2400\n");
    ASSERT_EQ(none.error, "");
    EXPECT_EQ(none.championship.points, (std::vector<std::int32_t>{25, 18, 15, 12, 10, 8, 6, 4, 2, 1}));
    EXPECT_TRUE(none.championship.points_for_unfinished);
    EXPECT_FALSE(none.championship.qualifying);

    // The values probe variants too: the sessions stand in the opposite order to the one the error
    // text suggests, one file name has its ending and the other has not, and two aliases lead to
    // one driver.
    const ConfigFile config = parse(R"([championship]
name = "Cup"
sessions = ["qualifying", "race"]
files = ["20261201-203000-s3-race-OVAL.json", "20261208-200000-s1-race-SPEEDWY"]
points = [10, 5]
fastest_lap_points = 2
pole_points = 3
drop_worst = 4
points_for_unfinished = false
aliases = { "Sim 1" = "Sim1", "old" = "Sim1" }
)");
    ASSERT_EQ(config.error, "");
    const ChampionshipSettings& s = config.championship;
    EXPECT_EQ(s.name, "Cup");
    EXPECT_TRUE(s.qualifying);
    // The ".json" ending is dropped and a name without it stays as it is, so both spellings select
    // the same file.
    EXPECT_THAT(s.files, testing::ElementsAre("20261201-203000-s3-race-OVAL", "20261208-200000-s1-race-SPEEDWY"));
    // The list given replaces the default one and is not merged with it: two places remain, not
    // ten.
    EXPECT_EQ(s.points, (std::vector<std::int32_t>{10, 5}));
    EXPECT_EQ(s.fastest_lap_points, 2);
    EXPECT_EQ(s.pole_points, 3);
    EXPECT_EQ(s.drop_worst, 4);
    EXPECT_FALSE(s.points_for_unfinished);
    EXPECT_EQ(s.aliases.size(), 2u);

    // Needs a text of its own, because dates and files in one table are refused.
    const ConfigFile dates = parse("[championship]\nfrom = \"2026-12-01\"\nto = \"2026-12-31\"\n");
    ASSERT_EQ(dates.error, "");
    EXPECT_EQ(dates.championship.from, "2026-12-01");
    EXPECT_EQ(dates.championship.to, "2026-12-31");
}

TEST(ChampionshipConfig, MalformedKeysNameTheFileLineAndKey) {
    const struct {
        const char* text;
        const char* error;
    } cases[] = {
        {"[championship]\nname = \"x\"\nlaps = 3\n", "/etc/ovalhub/test.toml:3: championship.laps: unknown key"},
        {"championship = 3\n",
         "/etc/ovalhub/test.toml:1: championship: expected a table ([championship] and its keys)"},
        {"[championship]\nname = 5\n", "/etc/ovalhub/test.toml:2: championship.name: expected a quoted text"},
        {"[championship]\nsessions = [\"qualifying\"]\n",
         "/etc/ovalhub/test.toml:2: championship.sessions: expected [\"race\"] or [\"race\", \"qualifying\"]: the "
         "races "
         "always count"},
        {"[championship]\nsessions = [\"race\", \"practice\"]\n",
         "/etc/ovalhub/test.toml:2: championship.sessions: expected [\"race\"] or [\"race\", \"qualifying\"]"},
        {"[championship]\nfrom = \"2026-13-01\"\n",
         "/etc/ovalhub/test.toml:2: championship.from: expected a date such as \"2026-12-01\""},
        {"[championship]\nfrom = 2026-12-01\n",
         "/etc/ovalhub/test.toml:2: championship.from: expected a date such as \"2026-12-01\""},
        {"[championship]\nfrom = \"2026-12-05\"\nto = \"2026-12-01\"\n",
         "/etc/ovalhub/test.toml:1: championship.to: is before from"},
        {"[championship]\nfrom = \"2026-12-05\"\nfiles = [\"a.json\"]\n",
         "/etc/ovalhub/test.toml:1: championship.files: give either the files or the dates (from, to), not both"},
        {"[championship]\nfiles = [\"../etc/passwd\"]\n",
         "/etc/ovalhub/test.toml:2: championship.files: expected a file's name in the results folder (no folder before "
         "it)"},
        {"[championship]\npoints = [25, -1]\n",
         "/etc/ovalhub/test.toml:2: championship.points: expected a whole number from 0 to 1000"},
        {"[championship]\npoints = []\n",
         "/etc/ovalhub/test.toml:2: championship.points: expected a list of points for places 1, 2, ... such as [25, "
         "18, 15] (at most 64)"},
        {"[championship]\ndrop_worst = 1.5\n",
         "/etc/ovalhub/test.toml:2: championship.drop_worst: expected a whole number from 0 to 1000"},
        {"[championship]\npoints_for_unfinished = \"no\"\n",
         "/etc/ovalhub/test.toml:2: championship.points_for_unfinished: expected true or false"},
        {"[championship]\naliases = [\"a\"]\n",
         "/etc/ovalhub/test.toml:2: championship.aliases: expected a table of names, such as { \"Sim 1\" = \"Sim1\" }"},
        {"[championship]\naliases = { \"a\" = 1 }\n",
         "/etc/ovalhub/test.toml:2: championship.aliases: \"a\": expected the driver's name as a quoted text"},
        {"[championship]\naliases = { \"a\" = \"B\", \"b\" = \"C\" }\n",
         "/etc/ovalhub/test.toml:2: championship.aliases: \"B\" is itself given another name: join every name to the "
         "last one"},
    };
    for (const auto& c : cases) {
        const ConfigFile config = parse(c.text);
        // EXPECT and not ASSERT, so one failing case does not hide the rest; the text printed
        // tells which case it was.
        EXPECT_EQ(config.error, c.error) << c.text;
        // A refused file must not leave options behind for a caller to apply.
        EXPECT_TRUE(config.args.empty()) << c.text;
    }
}

// The fixture season through its config file, as --championship prints it.
TEST(ChampionshipReport, TheFixtureSeasonPrintsItsTable) {
    RaceSettings race;
    StartSwitches switches;
    const ConfigFile config = read_config_file((season_dir / "season.toml").string(), {}, race, switches);
    ASSERT_EQ(config.error, "");
    // Separate streams, so that the table and the notes on skipped files are checked apart.
    std::FILE* out = std::tmpfile();
    std::FILE* err = std::tmpfile();
    // Stops the test here, since the calls below would use a null stream.
    ASSERT_NE(out, nullptr);
    ASSERT_NE(err, nullptr);
    // The result is 0 although two files of the season are skipped: a bad results file does not
    // make the report fail.
    EXPECT_EQ(print_championship((season_dir / "results").string(), config.championship, false, out, err), 0);
    // Goes back to the start, as the position is at the end after printing, and closes the stream,
    // so each one can be read only once.
    auto text_of = [](std::FILE* f) {
        std::string text;
        std::rewind(f);
        // c is an int so that EOF stays distinct from a byte of value 255.
        for (int c; (c = std::fgetc(f)) != EOF;) text += static_cast<char>(c);
        std::fclose(f);
        return text;
    };
    // Compared byte for byte: a change of layout, even in spacing, needs a new expected.txt.
    EXPECT_EQ(text_of(out), read_file(season_dir / "expected.txt"));
    // Both the reasons and their order are fixed, and a note on any further file would fail the
    // test.
    EXPECT_EQ(text_of(err),
              "results archive: skipped 20261210-200000-s1-race-OVAL.json: not JSON\n"
              "results archive: skipped 20261211-200000-s1-race-OVAL.json: schema 1, not 2\n");
}

}  // namespace
