// The results folder as the live page's archive: what it lists (newest first,
// damaged and foreign files left out with a line each), the sessions added as
// they end, and its answers over HTTP, where an id never steers a path.
#include "web/results_archive.h"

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

// Checks the results archive twice over: by direct calls on a folder of good, damaged and foreign
// files, and through a running server. Sessions are built in memory, written to the folder as
// JSON, and reach the archive either by scan, as an earlier run's, or by add, as this run's. That
// difference decides what the lookups by session number may find. Sessions the server holds in
// memory come in a published snapshot, and the paged results must join them with those in the
// folder.
SessionResult session(std::int32_t number, std::int32_t kind, std::int64_t start_ms, const char* winner) {
    SessionResult s;
    s.number = number;
    s.session = kind;
    s.track = "SPEEDWY";
    s.start_ms = start_ms;
    s.race_laps = kind == Race ? 2 : 0;
    s.ended = true;
    ResultRow r;
    r.position = 1;
    r.car = 2;
    r.name = winner;
    r.laps = 2;
    // Two laps, so two entries here and two in position_at_lap; the three values have to change
    // together.
    r.lap_ms = {3000, 2900};
    r.position_at_lap = {1, 1};
    r.status = ResultStatus::Finished;
    s.rows.push_back(r);
    return s;
}

// A folder as several runs left it, with what does not belong beside.
struct ArchiveFolder {
    ArchiveFolder() {
        std::filesystem::remove_all(dir);
        std::filesystem::create_directories(dir);
        write("20261210-200000-s1-practice-SPEEDWY.json",
              file(session(1, Practice, 1765396800000, "Ann"), "2026-12-10T20:00:00"));
        write("20261217-201500-s3-race-SPEEDWY.json",
              file(session(3, Race, 1766002500000, "Bob"), "2026-12-17T20:15:00"));
        write("20261217-201500-s3-race-SPEEDWY.csv", "position,car\n");
        write("20261217-201500-s3-race-SPEEDWY.replay", replay_bytes);
        write("20261217-203000-s4-race-SPEEDWY.replay", replay_bytes);                   // its results do not read
        write("20261217-203000-s4-race-SPEEDWY.json", "{\"schema\": 2, \"number\": ");   // cut short
        write("20261217-203100-s5-race-SPEEDWY.json", "{\"schema\": 1, \"rows\": []}");  // an older host's
        write("20261217-203200-s6-race-SPEEDWY.json.tmp", "half");
        // The content would read well, so only the name can be the reason this file is left out.
        write("notes with spaces.json", file(session(9, Race, 1, "Eve"), "2026-12-01T00:00:00"));
    }
    ~ArchiveFolder() { std::filesystem::remove_all(dir); }
    // Gives the text of a results file: schema and start come first, then update merges in the
    // session's own fields. It is static so that a test can also make text for files it writes
    // later.
    static std::string file(const SessionResult& s, const char* start) {
        json doc = {{"schema", results_schema_version}, {"start", start}};
        doc.update(session_result_json(s));
        return doc.dump(2);
    }
    // Binary mode keeps line ends in the replay bytes from being translated on Windows. An
    // existing file is replaced, which a test uses to damage one, and the stream closes before the
    // call returns, so the file can be read at once.
    void write(const std::string& name, const std::string& text) const {
        std::ofstream(dir / name, std::ios::binary) << text;
    }
    // Served as they are, whatever they hold.
    const std::string replay_bytes = std::string("OVRP\r\n\x1a\n\x01\x1e\x00\xff", 12);
    // Set before the constructor's body runs, like the replay bytes, although both are declared
    // below it; the body already uses them.
    const std::filesystem::path dir = scratch_dir("ovalhub-archive-test-");
};

TEST(ResultsArchive, ListsTheFolderNewestFirstAndSkipsWhatDoesNotRead) {
    ArchiveFolder folder;
    ResultsArchive archive(folder.dir);
    const std::vector<std::string> notes = archive.scan();
    // Five files end in .json and three of them are refused, which leaves the two listed below.
    // The .csv, .replay and .tmp files are passed over without a line.
    ASSERT_EQ(notes.size(), 3u) << "one line for each file left out";
    EXPECT_THAT(notes, ::testing::Contains(::testing::HasSubstr("s4-race-SPEEDWY.json: not JSON")));
    EXPECT_THAT(notes, ::testing::Contains(::testing::HasSubstr("s5-race-SPEEDWY.json: schema 1, not 2")));
    EXPECT_THAT(notes, ::testing::Contains(::testing::HasSubstr("notes with spaces.json: not a name")));

    // The arguments are an offset and a count, not a page number: further down, (2, 5) gives the
    // third and last entry and (3, 5) starts past the end and gives none. The total is that of the
    // whole list, whatever the count.
    ArchivePage page = archive.page(0, 10);
    ASSERT_EQ(page.total, 2u);
    EXPECT_EQ(page.entries[0].id, "20261217-201500-s3-race-SPEEDWY");
    EXPECT_EQ(page.entries[0].winner, "Bob");
    EXPECT_EQ(page.entries[1].id, "20261210-200000-s1-practice-SPEEDWY");

    // A session of this run joins at the top as it ends; known by its number.
    folder.write("20261218-190000-s1-race-SPEEDWY.json",
                 ArchiveFolder::file(session(1, Race, 1766080800000, "Cy"), "2026-12-18T19:00:00"));
    archive.add("20261218-190000-s1-race-SPEEDWY", "2026-12-18T19:00:00", session(1, Race, 1766080800000, "Cy"));
    page = archive.page(0, 1);
    EXPECT_EQ(page.total, 3u);
    ASSERT_EQ(page.entries.size(), 1u);
    EXPECT_EQ(page.entries[0].winner, "Cy");
    EXPECT_EQ(archive.page(2, 5).entries.at(0).winner, "Ann");
    EXPECT_TRUE(archive.page(3, 5).entries.empty());
    // The folder also holds a session 1 from an earlier run, the practice of 20261210. Numbers
    // repeat from run to run, so only sessions given to add may answer here.
    EXPECT_EQ(archive.id_of_this_run(1), "20261218-190000-s1-race-SPEEDWY");
    EXPECT_EQ(archive.id_of_this_run(2), "");

    std::string error;
    const auto read = archive.load("20261217-201500-s3-race-SPEEDWY", error);
    ASSERT_TRUE(read.has_value()) << error;
    EXPECT_EQ(read->session.rows.at(0).name, "Bob");
    // Only listed ids map to a file, whatever else is in the folder.
    for (const char* id : {"20261217-203000-s4-race-SPEEDWY", "../etc/passwd", "/etc/passwd", "", "x"})
        EXPECT_FALSE(archive.load(id, error).has_value()) << id;
    // A listed file damaged afterwards is refused when read, not fatal.
    folder.write("20261210-200000-s1-practice-SPEEDWY.json", "{");
    // The id is still listed, so the refusal shows that load reads the file anew and does not
    // answer from what scan saw.
    EXPECT_FALSE(archive.load("20261210-200000-s1-practice-SPEEDWY", error).has_value());
}

// Three sets of sessions are told apart here: the archive lists three from the folder, memory
// holds only session 2, and this run's results are sessions 1 and 2 together. The expected totals
// of 3, 1 and 2 follow from that.
TEST(ResultsArchive, ServedPagedAndOneByOne) {
    ArchiveFolder folder;
    auto archive = std::make_shared<ResultsArchive>(folder.dir);
    archive->scan();
    // Session 1 of this run is only in the folder; memory keeps session 2.
    folder.write("20261218-190000-s1-race-SPEEDWY.json",
                 ArchiveFolder::file(session(1, Race, 1766080800000, "Cy"), "2026-12-18T19:00:00"));
    archive->add("20261218-190000-s1-race-SPEEDWY", "2026-12-18T19:00:00", session(1, Race, 1766080800000, "Cy"));
    WebServerConfig config;
    config.archive = archive;
    config.commands = std::make_shared<CommandQueue>();
    config.token = token;
    // Declared after the folder and so destroyed before it, even when a failed ASSERT leaves the
    // test early.
    WebServer server;
    ASSERT_EQ(server.start(config), "");
    auto snapshot = std::make_shared<LiveSnapshot>();
    snapshot->version = 1;
    snapshot->results = std::make_shared<const std::vector<SessionResult>>(
        std::vector<SessionResult>{session(2, Practice, 1766081800000, "Dee")});
    snapshot->results_version = 2;
    server.publish(snapshot);
    const int port = server.port();

    json list = request(port, http::verb::get, "/api/archive").json();
    EXPECT_EQ(list["total"], 3);
    ASSERT_EQ(list["sessions"].size(), 3u);
    EXPECT_EQ(list["sessions"][0]["id"], "20261218-190000-s1-race-SPEEDWY");
    EXPECT_EQ(list["sessions"][0]["date"], "2026-12-18");
    EXPECT_EQ(list["sessions"][0]["race_laps"], 2);
    EXPECT_TRUE(list["sessions"][0]["replay"].is_null());
    EXPECT_EQ(list["sessions"][1]["replay"], "/replay/20261217-201500-s3-race-SPEEDWY");
    // Over HTTP pages count from 1: three sessions at two a page make two pages, and the second
    // holds only the oldest.
    list = request(port, http::verb::get, "/api/archive?per_page=2&page=2").json();
    EXPECT_EQ(list["pages"], 2);
    ASSERT_EQ(list["sessions"].size(), 1u);
    EXPECT_EQ(list["sessions"][0]["winner"], "Ann");
    // A value that is zero, negative, empty, not a number or over the limit is refused, not
    // replaced by a default. The two lists have different limits: 21 a page is already too many
    // for the results.
    for (const char* bad : {"/api/archive?page=0", "/api/archive?per_page=201", "/api/archive?page=x",
                            "/api/archive?page=", "/api/results?per_page=21", "/api/results?page=-1"})
        EXPECT_EQ(request(port, http::verb::get, bad).status, 400) << bad;

    const json one = request(port, http::verb::get, "/api/archive/20261217-201500-s3-race-SPEEDWY").json();
    EXPECT_EQ(one["start"], "2026-12-17T20:15:00");
    EXPECT_EQ(one["rows"][0]["position_at_lap"], json::parse("[1, 1]"));
    // The first id has a file in the folder but was never listed. The others try path steps, plain
    // and percent-encoded, and an empty id; each gets the same answer as an unknown session.
    for (const char* missing : {"/api/archive/20261217-203000-s4-race-SPEEDWY", "/api/archive/..%2F..%2Fetc%2Fpasswd",
                                "/api/archive/../../etc/passwd", "/api/archive/", "/api/archive/%2Fetc%2Fpasswd"})
        EXPECT_EQ(request(port, http::verb::get, missing).status, 404) << missing;

    // A listed session's replay, its bytes as they are, and the page that plays it.
    const Reply replay = request(port, http::verb::get, "/api/replay/20261217-201500-s3-race-SPEEDWY");
    EXPECT_EQ(replay.status, 200);
    EXPECT_EQ(replay.res[http::field::content_type], "application/octet-stream");
    // The bytes include a zero after the first ten, so a body handled as a C string would come
    // back cut short.
    EXPECT_EQ(replay.res.body(), folder.replay_bytes);
    // A replay needs both halves: the first id is listed but has no replay file, the second has a
    // replay file but no listed results.
    for (const char* missing :
         {"/api/replay/20261218-190000-s1-race-SPEEDWY", "/api/replay/20261217-203000-s4-race-SPEEDWY",
          "/api/replay/../../etc/passwd", "/api/replay/", "/api/replay/%2Fetc%2Fpasswd"})
        EXPECT_EQ(request(port, http::verb::get, missing).status, 404) << missing;
    EXPECT_EQ(request(port, http::verb::post, "/api/replay/20261217-201500-s3-race-SPEEDWY").status, 405);
    const Reply page_of_replay = request(port, http::verb::get, "/replay/20261217-201500-s3-race-SPEEDWY");
    EXPECT_EQ(page_of_replay.status, 200);
    EXPECT_EQ(page_of_replay.res[http::field::content_type], "text/html; charset=utf-8");
    // The data element is empty: this page does not carry the replay's bytes itself.
    EXPECT_THAT(page_of_replay.res.body(),
                ::testing::HasSubstr(R"(<script id="replay-data" type="application/octet-stream"></script>)"));

    // This run's results: the unpaged answer is what memory keeps; a page
    // reaches back into the folder for what it no longer keeps.
    EXPECT_EQ(request(port, http::verb::get, "/api/results").json()["sessions"].size(), 1u);
    const json page = request(port, http::verb::get, "/api/results?page=1&per_page=5").json();
    EXPECT_EQ(page["total"], 2);
    ASSERT_EQ(page["sessions"].size(), 2u);
    EXPECT_EQ(page["sessions"][0]["rows"][0]["name"], "Cy");
    EXPECT_EQ(page["sessions"][1]["rows"][0]["name"], "Dee");
    // Pages are counted from the newest session, but within a page the older comes first. At one a
    // page, page 1 is session 2 and page 2 is session 1; on the single page above, Cy's session 1
    // stands before Dee's session 2.
    EXPECT_EQ(request(port, http::verb::get, "/api/results?page=2&per_page=1").json()["sessions"][0]["number"], 1);
    EXPECT_EQ(request(port, http::verb::get, "/api/results/1").json()["rows"][0]["name"], "Cy");
    // A page past the end is an empty list, unlike page 0 or -1, which are refused.
    EXPECT_TRUE(request(port, http::verb::get, "/api/results?page=3&per_page=1").json()["sessions"].empty());
    server.stop();
}

// A session whose replay file lies beside its results links to its replay
// page, in this run's results and in the archive alike; one without, nowhere.
TEST(ResultsArchive, ReplayPagesOfTheSessionsRecorded) {
    ArchiveFolder folder;
    auto archive = std::make_shared<ResultsArchive>(folder.dir);
    archive->scan();
    const SessionResult recorded = session(1, Race, 1766080800000, "Cy"),
                        unrecorded = session(2, Race, 1766081800000, "Dee");
    const std::string recorded_id = "20261218-190000-s1-race-SPEEDWY",
                      unrecorded_id = "20261218-191640-s2-race-SPEEDWY";
    folder.write(recorded_id + ".json", ArchiveFolder::file(recorded, "2026-12-18T19:00:00"));
    // Four bytes are enough, since this test looks only at whether a link is given and never
    // fetches the replay.
    folder.write(recorded_id + ".replay", "OVRP");
    folder.write(unrecorded_id + ".json", ArchiveFolder::file(unrecorded, "2026-12-18T19:16:40"));
    archive->add(recorded_id, "2026-12-18T19:00:00", recorded);
    archive->add(unrecorded_id, "2026-12-18T19:16:40", unrecorded);
    // The three cases are a session with a replay file, one added without it, and a number never
    // added; the last two both give an empty string.
    EXPECT_EQ(archive->replay_of_this_run(1), recorded_id);
    EXPECT_EQ(archive->replay_of_this_run(2), "");
    EXPECT_EQ(archive->replay_of_this_run(3), "");

    WebServerConfig config;
    config.archive = archive;
    config.commands = std::make_shared<CommandQueue>();
    config.token = token;
    WebServer server;
    ASSERT_EQ(server.start(config), "");
    auto snapshot = std::make_shared<LiveSnapshot>();
    snapshot->version = 1;
    snapshot->results =
        std::make_shared<const std::vector<SessionResult>>(std::vector<SessionResult>{recorded, unrecorded});
    snapshot->results_version = 2;
    server.publish(snapshot);
    const json results = request(server.port(), http::verb::get, "/api/results").json();
    EXPECT_EQ(results["sessions"][0]["replay"], "/replay/" + recorded_id);
    EXPECT_EQ(results["sessions"][1]["replay"], nullptr);
    EXPECT_EQ(request(server.port(), http::verb::get, "/api/results/1").json()["replay"], "/replay/" + recorded_id);
    // Both sessions are in memory and in the folder. The paged answer must list each once, with
    // the same fields and links as the unpaged one.
    EXPECT_EQ(request(server.port(), http::verb::get, "/api/results?page=1").json()["sessions"], results["sessions"]);
    const json list = request(server.port(), http::verb::get, "/api/archive?per_page=2").json();
    // The archive puts the newest first, so the unrecorded session of 19:16:40 comes before the
    // recorded one of 19:00:00, the reverse of the results above.
    EXPECT_EQ(list["sessions"][0]["replay"], nullptr);
    EXPECT_EQ(list["sessions"][1]["replay"], "/replay/" + recorded_id);
    server.stop();
}

}  // namespace
