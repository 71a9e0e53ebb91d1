// The championship's rules: the fixture season under tests/fixtures (a
// renamed driver, a tie on points, a dropped result, a car that did not
// finish, a disqualified winner, a damaged and a foreign file), and small
// seasons made up for each rule, against the standings they must give.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "protocol/messages.h"
#include "race/championship.h"
#include "race/result_read.h"

namespace {

using nlohmann::json;

// A driver's line as the table shows it: each session's cell.
struct Expected {
    // Drivers who are equal on everything share a position, so it can repeat.
    std::int32_t position;
    std::string driver;
    std::int32_t points;
    std::int32_t wins;
    std::vector<std::string> cells;
};

// A star marks a dropped result. An absent driver has no points to show, so that is tested first;
// a disqualification hides both the points and a drop.
std::string cell(const ChampionshipResult& r) {
    if (!r.present) return r.dropped ? "-*" : "-";
    if (r.disqualified) return "DQ";
    return std::to_string(r.points) + (r.dropped ? "*" : "");
}

void expect_standings(const Standings& got, const std::vector<Expected>& expected) {
    // The sizes must agree before the loop indexes got.drivers. A fatal check leaves this helper
    // but not the test that called it.
    ASSERT_EQ(got.drivers.size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i) {
        const ChampionshipDriver& d = got.drivers[i];
        const Expected& e = expected[i];
        std::vector<std::string> cells;
        for (const ChampionshipResult& r : d.results) cells.push_back(cell(r));
        EXPECT_EQ(d.position, e.position) << e.driver;
        EXPECT_EQ(d.driver, e.driver) << "line " << i + 1;
        EXPECT_EQ(d.points, e.points) << e.driver;
        EXPECT_EQ(d.wins, e.wins) << e.driver;
        EXPECT_EQ(cells, e.cells) << e.driver;
    }
}

const std::filesystem::path season_dir = std::filesystem::path(OVALHUB_SOURCE_DIR) / "tests/fixtures/championship";

TEST(Championship, TheFixtureSeasonGivesItsTable) {
    std::vector<ChampionshipSession> sessions;
    std::vector<std::string> refused;
    // Directory order is unspecified. The refusals are therefore sorted before they are compared,
    // while the sessions go in as they come, since compute_championship orders them by their
    // start.
    for (const auto& entry : std::filesystem::directory_iterator(season_dir / "results")) {
        if (entry.path().extension() != ".json") continue;
        std::ifstream in(entry.path(), std::ios::binary);
        std::ostringstream text;
        text << in.rdbuf();
        std::string error;
        auto file = read_result_file(text.str(), error);
        // A refused file puts its reason in error and the reading goes on, so one damaged file
        // does not cost the others.
        if (!file) {
            refused.push_back(entry.path().filename().string() + ": " + error);
            continue;
        }
        sessions.push_back({entry.path().stem().string(), file->start, file->session});
    }
    std::sort(refused.begin(), refused.end());
    EXPECT_THAT(refused, testing::ElementsAre("20261210-200000-s1-race-OVAL.json: not JSON",
                                              "20261211-200000-s1-race-OVAL.json: schema 1, not 2"));
    // As tests/fixtures/championship/season.toml has it.
    ChampionshipSettings settings;
    settings.name = "Winter Cup";
    settings.qualifying = true;
    settings.from = "2026-12-01";
    settings.to = "2026-12-31";
    settings.fastest_lap_points = 1;
    settings.pole_points = 1;
    settings.drop_worst = 1;
    settings.aliases = {{"Sim 1", "Sim1"}};
    // Alpha keeps 26 + 25 = 51 and drops the 15. Sim1 has 1 for the pole and 18 + 18, which makes
    // 37; Bravo has 12 + 25, also 37, and of his two 12s the later is dropped. Delta's 16 in the
    // last race includes 1 for the fastest lap.
    const Standings got = compute_championship(sessions, settings);
    ASSERT_EQ(got.sessions.size(), 4u) << "the practice does not count";
    EXPECT_EQ(got.sessions[0].session, Qualifying);
    // Alpha: two wins and a fastest lap. Bravo and Sim1 (joined with "Sim 1"
    // and "sim1 ") are equal on 37: Bravo's win puts him ahead. Each drops the
    // worst race: among equal points the latest. Charlie did not finish the
    // first race (scored by his place), missed the second (dropped) and was
    // disqualified from the third, whose fastest lap then went to Delta.
    expect_standings(got, {
                              {1, "Alpha", 51, 2, {"0", "26", "15*", "25"}},
                              {2, "Bravo", 37, 1, {"0", "12", "25", "12*"}},
                              {3, "Sim1", 37, 0, {"1", "18", "18", "18*"}},
                              {4, "Delta", 31, 0, {"0", "15", "13*", "16"}},
                              {5, "Charlie", 10, 0, {"0", "10", "-*", "DQ"}},
                          });
    EXPECT_TRUE(got.drivers[2].results[0].pole);
    EXPECT_TRUE(got.drivers[3].results[3].fastest_lap);
    // Charlie's first race: not finished, yet it scored 10, since points_for_unfinished is left at
    // its default here.
    EXPECT_FALSE(got.drivers[4].results[1].finished);
}

// A made-up session: the names in classified order; "!" before a name
// disqualifies, "~" after it leaves the car unfinished; lap times 30 s plus
// the place, unless given.
ChampionshipSession session(const std::string& id, std::int32_t kind, const std::vector<std::string>& names,
                            const std::vector<std::int64_t>& best = {}) {
    ChampionshipSession s;
    s.id = id;
    // The first two characters of the id are the day in December 2026, so an id has to begin with
    // two digits; "03a" and "03b" fall on the same day.
    s.start = "2026-12-" + id.substr(0, 2) + "T20:00:00";
    s.session.session = kind;
    // Rises with the day first and with the id's length within a day: "03" gives 3002 and "03a"
    // 3003. Two ids of the same day and length get the same value.
    s.session.start_ms = std::stoll(id.substr(0, 2)) * 1000 + static_cast<std::int64_t>(id.size());
    s.session.track = "OVAL";
    for (std::size_t i = 0; i < names.size(); ++i) {
        ResultRow r;
        // Positions count all rows, disqualified ones too, so compute_championship has to close
        // the gaps itself: in {"!A", "B", "C"} B is given position 2 and still scores as first.
        r.position = static_cast<std::int32_t>(i + 1);
        r.name = names[i];
        // The empty checks guard front() and back(), which are undefined on an empty string. The
        // "!" is removed before "~" is looked for, so a name may carry both marks.
        r.disqualified = !r.name.empty() && r.name.front() == '!';
        if (r.disqualified) r.name.erase(0, 1);
        r.status = ResultStatus::Finished;
        if (!r.name.empty() && r.name.back() == '~') {
            r.name.pop_back();
            r.status = ResultStatus::Disconnected;
        }
        // best may be shorter than names, or empty. The default times rise by 1 ms a row from
        // 30000, so the first row has the fastest time unless times are given.
        r.best_lap_ms = i < best.size() ? best[i] : 30000 + static_cast<std::int64_t>(i);
        s.session.rows.push_back(r);
    }
    return s;
}

TEST(Championship, RulesOfScoringDroppingAndTies) {
    ChampionshipSettings three;  // a short points table keeps the sums plain
    // With three places scored, a fourth place gives 0 points, which lets a case tell counting
    // back on places from counting points.
    three.points = {3, 2, 1};
    ChampionshipSettings unfinished = three;
    // Used with A first in 31000 ms, B second but unfinished in 29000 and C third in 30500. B is
    // passed over for the fastest lap too, so C gets 1 + 5 = 6 and comes ahead of A's 3.
    unfinished.points_for_unfinished = false;
    unfinished.fastest_lap_points = 5;
    ChampionshipSettings drop2 = three;
    // Of C's 1, 2, 1 and 3 both 1s go, which leaves 5; B loses the missed race and the 1 and also
    // has 5. Each won once and was second once, and C is ahead on two third places to one,
    // although those two were dropped: a dropped result still counts for ties.
    drop2.drop_worst = 2;
    ChampionshipSettings bonus = three;
    bonus.fastest_lap_points = 1;
    bonus.pole_points = 4;
    ChampionshipSettings with_qualifying = bonus;
    with_qualifying.qualifying = true;
    ChampionshipSettings aliases = three;
    // Alias names are compared like driver names, without case or outer spaces. Two old names lead
    // to one driver here: in the second race "OTHER" wins and "new" is a second car of the same
    // driver, so the sum is 3 + 3 = 6.
    aliases.aliases = {{"Old Name", "New"}, {"  other  ", "NEW"}};
    // The cells run through the counted sessions by date, and the order of the drivers is part of
    // the check. Where B and C share second place, B is expected first although the rows name C
    // first.
    const struct Case {
        const char* name;
        ChampionshipSettings settings;
        std::vector<ChampionshipSession> sessions;
        std::vector<Expected> standings;
    } cases[] = {
        {"no sessions", three, {}, {}},
        {"names without case and surrounding spaces are one driver; the latest spelling is shown",
         three,
         {session("01", Race, {"ann", "Bob"}), session("02", Race, {" BOB ", "Ann "})},
         // Equal in all but when they won: Ann won first.
         {{1, "Ann", 5, 1, {"3", "2"}}, {2, "BOB", 5, 1, {"2", "3"}}}},
        {"equal on points: a win counts more than any number of seconds",
         three,
         {session("01", Race, {"A", "B", "C"}), session("02", Race, {"C", "B", "A"})},
         {{1, "A", 4, 1, {"3", "1"}}, {2, "C", 4, 1, {"1", "3"}}, {3, "B", 4, 0, {"2", "2"}}}},
        {"equal on points and wins: more seconds",
         three,
         {session("01", Race, {"A", "B", "C"}), session("02", Race, {"B", "C", "A"}),
          session("03", Race, {"y", "z", "A"})},
         // B: a win and a second; A: a win and two thirds.
         {{1, "B", 5, 1, {"2", "3", "-"}},
          {2, "A", 5, 1, {"3", "1", "1"}},
          {3, "y", 3, 1, {"-", "-", "3"}},
          {4, "C", 3, 0, {"1", "2", "-"}},
          {5, "z", 2, 0, {"-", "-", "2"}}}},
        {"equal on points and places: the best place reached earlier is ahead",
         three,
         {session("01", Race, {"Late", "Early", "x"}), session("02", Race, {"Early", "Late", "y"})},
         // Both won once and came second once; neither has a better place, so
         // countback ends with who won first.
         {{1, "Late", 5, 1, {"3", "2"}},
          {2, "Early", 5, 1, {"2", "3"}},
          {3, "x", 1, 0, {"1", "-"}},
          {4, "y", 1, 0, {"-", "1"}}}},
        {"drivers equal on everything share the place",
         three,
         {session("01", Race, {"A", "!C", "!B"})},
         {{1, "A", 3, 1, {"3"}}, {2, "B", 0, 0, {"DQ"}}, {2, "C", 0, 0, {"DQ"}}}},
        {"beyond the points table a place scores nothing but still counts back",
         three,
         {session("01", Race, {"A", "B", "C", "D"}), session("02", Race, {"A", "B", "C", "E"})},
         {{1, "A", 6, 2, {"3", "3"}},
          {2, "B", 4, 0, {"2", "2"}},
          {3, "C", 2, 0, {"1", "1"}},
          {4, "D", 0, 0, {"0", "-"}},
          {5, "E", 0, 0, {"-", "0"}}}},
        {"an unfinished car scores by its place",
         three,
         {session("01", Race, {"A", "B~"})},
         {{1, "A", 3, 1, {"3"}}, {2, "B", 2, 0, {"2"}}}},
        {"unless unfinished cars do not score: no points, no fastest lap, no countback",
         unfinished,
         {session("01", Race, {"A", "B~", "C"}, {31000, 29000, 30500})},
         // C keeps third place (the places are the classification's) and
         // takes the fastest lap from the car that did not finish.
         {{1, "C", 6, 0, {"6"}}, {2, "A", 3, 1, {"3"}}, {3, "B", 0, 0, {"0"}}}},
        {"a disqualified car scores nothing and the cars behind it move up",
         bonus,
         {session("01", Race, {"B", "C", "!A"}, {30100, 30200, 29000})},
         {{1, "B", 4, 1, {"4"}}, {2, "C", 2, 0, {"2"}}, {3, "A", 0, 0, {"DQ"}}}},
        {"a disqualified row before the others still takes no place",
         three,
         {session("01", Race, {"!A", "B", "C"})},
         {{1, "B", 3, 1, {"3"}}, {2, "C", 2, 0, {"2"}}, {3, "A", 0, 0, {"DQ"}}}},
        {"fastest lap: a tie goes to the car placed higher",
         bonus,
         {session("01", Race, {"A", "B", "C"}, {30500, 30000, 30000})},
         {{1, "A", 3, 1, {"3"}}, {2, "B", 3, 0, {"3"}}, {3, "C", 1, 0, {"1"}}}},
        {"qualifying does not count unless asked",
         bonus,
         {session("01", Qualifying, {"Q"}), session("02", Practice, {"P"}), session("03", Race, {"R"})},
         {{1, "R", 4, 1, {"4"}}}},
        {"qualifying counts only its pole, never dropped",
         [&] {
             // One race and one to drop: the 3 points each driver scored in it go, and what is
             // left is the qualifying, so Q keeps 4 for the pole. Q's 3 is second place and the
             // fastest lap, 2 + 1. R's win still counts in wins although its points are dropped.
             ChampionshipSettings s = with_qualifying;
             s.drop_worst = 1;
             return s;
         }(),
         {session("01", Qualifying, {"Q", "R"}), session("02", Race, {"R", "Q"}, {30100, 30000})},
         {{1, "Q", 4, 0, {"4", "3*"}}, {2, "R", 0, 1, {"0", "3*"}}}},
        {"no pole for a first car without a lap time",
         with_qualifying,
         {session("01", Qualifying, {"Q", "R"}, {-1, -1}), session("02", Race, {"R"})},
         {{1, "R", 4, 1, {"0", "4"}}, {2, "Q", 0, 0, {"0", "-"}}}},
        {"the worst results dropped: a race missed before a race scored, the latest among equals",
         drop2,
         {session("01", Race, {"A", "B", "C"}), session("02", Race, {"A", "C"}), session("03", Race, {"B", "A", "C"}),
          session("04", Race, {"C", "A", "B"})},
         {{1, "A", 6, 2, {"3", "3", "2*", "2*"}},
          {2, "C", 5, 1, {"1*", "2", "1*", "3"}},
          {3, "B", 5, 1, {"2", "-*", "3", "1*"}}}},
        {"aliases join renamed drivers under the name given",
         aliases,
         {session("01", Race, {"Old Name", "X"}), session("02", Race, {"OTHER", "new"})},
         {{1, "NEW", 6, 2, {"3", "3"}}, {2, "X", 2, 0, {"2", "-"}}}},
        {"a second car of the same driver: the first one's place stands",
         three,
         {session("01", Race, {"A", "B", "a"})},
         {{1, "A", 3, 1, {"3"}}, {2, "B", 2, 0, {"2"}}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        expect_standings(compute_championship(c.sessions, c.settings), c.standings);
    }
}

TEST(Championship, WhichSessionsCount) {
    ChampionshipSettings dates;
    dates.from = "2026-12-02";
    // The made-up sessions start at 20:00, so one on the 3rd is later than the midnight that
    // begins this day; it has to count all the same.
    dates.to = "2026-12-03";
    ChampionshipSettings files;
    // Picks a session by its id. "03a" is on the same day, so a match by date would let C in as
    // well.
    files.files = {"03b"};
    const std::vector<ChampionshipSession> all = {session("01", Race, {"A"}), session("02", Race, {"B"}),
                                                  session("03a", Race, {"C"}), session("03b", Race, {"D"}),
                                                  session("04", Race, {"E"})};
    auto drivers = [&](const ChampionshipSettings& s) {
        std::vector<std::string> out;
        for (const ChampionshipDriver& d : compute_championship(all, s).drivers) out.push_back(d.driver);
        // Sorted by name, since these checks ask who takes part and not who is ahead.
        std::sort(out.begin(), out.end());
        return out;
    };
    EXPECT_THAT(drivers(ChampionshipSettings{}), testing::ElementsAre("A", "B", "C", "D", "E"));
    EXPECT_THAT(drivers(dates), testing::ElementsAre("B", "C", "D")) << "from and to take whole days";
    EXPECT_THAT(drivers(files), testing::ElementsAre("D"));
    // Sessions given in any order are counted by their start.
    const Standings in_order = compute_championship({all[2], all[0], all[1]}, ChampionshipSettings{});
    ASSERT_EQ(in_order.sessions.size(), 3u);
    EXPECT_EQ(in_order.sessions[0].id, "01");
    EXPECT_EQ(in_order.sessions[2].id, "03a");
}

TEST(Championship, TheViewsShowTheStandings) {
    ChampionshipSettings settings;
    settings.name = "Cup";
    settings.points = {3, 2, 1};
    settings.drop_worst = 1;
    // The names are picked for the CSV: "Bob, Jr" holds a comma and has to be quoted, and
    // "=SUM(A1)" begins like a formula and gets an apostrophe in front. Each has 3 points after
    // one drop, and one win; Bob is ahead by his dropped second place.
    const Standings standings = compute_championship(
        {session("01", Race, {"=SUM(A1)", "Bob, Jr"}), session("02", Race, {"Bob, Jr"})}, settings);

    const json doc = championship_json(standings);
    EXPECT_EQ(doc["name"], "Cup");
    ASSERT_EQ(doc["sessions"].size(), 2u);
    EXPECT_EQ(doc["sessions"][0]["id"], "01");
    EXPECT_EQ(doc["sessions"][0]["session_name"], "race");
    EXPECT_EQ(doc["sessions"][0]["date"], "2026-12-01");
    const json& bob = doc["standings"][0];
    EXPECT_EQ(bob["position"], 1);
    EXPECT_EQ(bob["driver"], "Bob, Jr");
    EXPECT_EQ(bob["points"], 3);
    EXPECT_EQ(bob["wins"], 1);
    ASSERT_EQ(bob["results"].size(), 2u);
    // The whole object is compared, so a field added to or left out of the JSON fails here too. A
    // dropped result keeps its own points, 2, though they are missing from the total of 3.
    EXPECT_EQ(bob["results"][0], json({{"session", "01"},
                                       {"session_name", "race"},
                                       {"present", true},
                                       {"place", 2},
                                       {"finished", true},
                                       {"disqualified", false},
                                       {"points", 2},
                                       {"fastest_lap", false},
                                       {"pole", false},
                                       {"dropped", true}}));
    EXPECT_EQ(doc["standings"][1]["results"][1]["place"], nullptr) << "absent";

    // Names that would run as formulas or break the columns are made safe.
    EXPECT_EQ(championship_csv(standings),
              "position,driver,points,wins,2026-12-01 race OVAL,2026-12-02 race OVAL\n"
              "1,\"Bob, Jr\",3,1,2 dropped,3\n"
              "2,\"'=SUM(A1)\",3,1,3,- dropped\n");
    const std::vector<std::string> table = championship_table(standings);
    // Four lines are the least: the heading, one line before the drivers and two drivers. The
    // check is fatal because table[2] is read below.
    ASSERT_GE(table.size(), 4u);
    EXPECT_EQ(table[0], "Cup: 2 sessions");
    // Compares just the start of the row, up to points and wins, so the session columns after them
    // may change without failing here.
    EXPECT_THAT(table[2], testing::StartsWith("    1  Bob, Jr                    3     1"));
}

}  // namespace
