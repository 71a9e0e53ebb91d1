// The championship over HTTP: worked out from the archive's files (the
// fixture season), as JSON and as CSV, and again once a session ends.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include <nlohmann/json.hpp>

#include "protocol/messages.h"
#include "race/result_json.h"
#include "support/scratch_dir.h"
#include "support/web_client.h"
#include "web/web_server.h"

namespace {

using namespace web_client;
using nlohmann::json;

// Runs a WebServer in the test's own process and reads the championship from it by HTTP, first
// over a copy of the fixture season, then with no archive configured. The server and the test
// share one archive object, so a race added to it while the server runs must show in the next
// answer. The archive is scanned before the server starts, and the port is known only after the
// start.
TEST(ChampionshipRoute, ServedFromTheArchiveAndRenewedWhenASessionEnds) {
    const std::filesystem::path dir = scratch_dir("ovalhub-championship-route-");
    // The copy below is given no overwrite option and throws on a file that already exists, so the
    // target has to be gone first. Working on a copy lets the test add a race without changing the
    // source tree.
    std::filesystem::remove_all(dir);
    std::filesystem::copy(std::filesystem::path(OVALHUB_SOURCE_DIR) / "tests/fixtures/championship/results", dir);
    auto archive = std::make_shared<ResultsArchive>(dir);
    EXPECT_EQ(archive->scan().size(), 2u) << "the damaged and the foreign file";
    auto settings = std::make_shared<ChampionshipSettings>();
    settings->name = "Winter Cup";
    // Alpha's 50 points rest on this: three races less the one dropped leave two, at the 25 points
    // a single win earns at the end of this test.
    settings->drop_worst = 1;
    WebServerConfig config;
    config.archive = archive;
    config.championship = settings;
    config.commands = std::make_shared<CommandQueue>();
    config.token = token;
    WebServer server;
    ASSERT_EQ(server.start(config), "");
    const int port = server.port();

    const json doc = request(port, http::verb::get, "/api/championship").json();
    EXPECT_EQ(doc["name"], "Winter Cup");
    ASSERT_EQ(doc["sessions"].size(), 3u) << "the races; qualifying is not asked for";
    ASSERT_EQ(doc["standings"].size(), 6u) << "\"Sim 1\" apart from Sim1 without the alias";
    EXPECT_EQ(doc["standings"][0]["driver"], "Alpha");
    EXPECT_EQ(doc["standings"][0]["points"], 50);  // no bonus points in these settings
    EXPECT_EQ(doc["standings"][0]["results"][1]["dropped"], true);
    // "Sim 1" of the first race is a driver of their own without the alias.
    EXPECT_EQ(std::count_if(doc["standings"].begin(), doc["standings"].end(),
                            [](const json& d) { return d["driver"] == "Sim 1"; }),
              1);

    const Reply csv = request(port, http::verb::get, "/api/championship.csv");
    EXPECT_EQ(csv.status, 200);
    EXPECT_EQ(csv.res[http::field::content_type], "text/csv; charset=utf-8");
    EXPECT_THAT(csv.res.body(), testing::StartsWith("position,driver,points,wins,2026-12-01 race OVAL,"));
    EXPECT_THAT(csv.res.body(), testing::HasSubstr("\n1,Alpha,50,2,"));
    EXPECT_EQ(request(port, http::verb::post, "/api/championship").status, 405);

    // A race ends and is written: the next answer counts it.
    SessionResult race;
    race.number = 1;
    race.session = Race;
    race.track = "OVAL";
    race.start_ms = 1797400000000;
    race.race_laps = 1;
    race.ended = true;
    ResultRow r;
    r.position = 1;
    // A spreadsheet would take a cell starting with an equals sign as a formula. The CSV is
    // expected to put an apostrophe before it and to quote the field, so that it stays text.
    r.name = "=cmd|' /C calc'!A0";
    r.status = ResultStatus::Finished;
    race.rows.push_back(r);
    json file = {{"schema", results_schema_version}, {"start", "2026-12-22T20:00:00"}};
    file.update(session_result_json(race));
    // The temporary stream closes at the end of this statement, so the file is complete on disk
    // before add announces it under the same name without its extension.
    std::ofstream(dir / "20261222-200000-s1-race-OVAL.json") << file.dump();
    archive->add("20261222-200000-s1-race-OVAL", "2026-12-22T20:00:00", race);
    const json after = request(port, http::verb::get, "/api/championship").json();
    EXPECT_EQ(after["sessions"].size(), 4u);
    EXPECT_THAT(request(port, http::verb::get, "/api/championship.csv").res.body(),
                testing::HasSubstr(",\"'=cmd|' /C calc'!A0\",25,1,"));
    server.stop();
    std::filesystem::remove_all(dir);
}

TEST(ChampionshipRoute, WithoutAResultsFolderTheTableIsEmpty) {
    WebServerConfig config;
    config.commands = std::make_shared<CommandQueue>();
    config.token = token;
    WebServer server;
    ASSERT_EQ(server.start(config), "");
    const json doc = request(server.port(), http::verb::get, "/api/championship").json();
    EXPECT_EQ(doc["name"], "Championship");
    EXPECT_TRUE(doc["standings"].empty());
    // With no races there are no race columns either: the four fixed headings and one line end are
    // the whole answer.
    EXPECT_EQ(request(server.port(), http::verb::get, "/api/championship.csv").res.body(),
              "position,driver,points,wins\n");
    server.stop();
}

}  // namespace
