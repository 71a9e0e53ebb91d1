// The outcome of a meeting through the built host and the stand-in: the race's
// classification on the console and in --results files, a stamped log with
// the typed commands, and SIGTERM stopping the host like quit, after writing
// the open session's results.
#if !defined(_WIN32)

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cctype>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <nlohmann/json.hpp>

#include <unistd.h>

#include "race/replay_read.h"
#include "support/process.h"

namespace {

using namespace std::chrono_literals;

// Four end-to-end tests drive the built host as a child process, three of them with simulated
// cars, and judge it by console text, exit codes and the files it leaves. A test feeds commands
// over stdin or HTTP and waits for a reply or a finished process before it opens a file, since
// reading earlier would race the host's writing. files_in finds outputs by name ending, as the
// front of the name is not known beforehand, and http_body fetches API replies. Each test with
// files works in its own directory under the temp path and removes it as its last step.
std::vector<std::filesystem::path> files_in(const std::filesystem::path& dir, const std::string& ending) {
    std::vector<std::filesystem::path> out;
    // A directory the host never made gives an empty list, so the caller's size check fails with a
    // message instead of the iterator throwing.
    if (!std::filesystem::exists(dir)) return out;
    for (const auto& e : std::filesystem::directory_iterator(dir))
        if (e.path().string().ends_with(ending)) out.push_back(e.path());
    // directory_iterator promises no order; sorting makes index 0 the same file on each run.
    std::sort(out.begin(), out.end());
    return out;
}

TEST(ResultsEndToEnd, RaceResultsOnTheConsoleAndInFilesAndSigtermWritesTheOpenSession) {
#if !defined(OVALHUB_SIM_BINARY)
    // The simulator's path is a compile-time macro, so a build without it reports a skip and not a
    // failure.
    GTEST_SKIP() << "ovalhub-sim is not built";
#else
    // The process id keeps parallel runs apart. Ids get reused, so leftovers are removed first: an
    // old file with the same ending would break the checks for exactly one.
    const auto dir = std::filesystem::temp_directory_path() / ("ovalhub-results-" + std::to_string(::getpid()));
    std::filesystem::remove_all(dir);
    const kit::Listening started =
        start_host({"--laps", "2", "--track-length", "3000", "--results", dir.string(), "--timestamps"});
    ASSERT_TRUE(started.child) << "cannot start " << OVALHUB_BINARY;
    ChildProcess& host = *started.child;
    const std::string port = std::to_string(started.port);
    ASSERT_TRUE(host.wait_for("type 'help'\n")) << host.output();
    ChildProcess sim({OVALHUB_SIM_BINARY, "--port", port, "--cars", "2", "--track-length", "3000", "--speed", "100",
                      "--laps", "2", "--seconds", "40"});
    // Cars are numbered from 2 (the scripted client's only car is car 2), so car 3 is the second
    // of the two. The track has to be known to the cars before it is selected.
    ASSERT_TRUE(host.wait_for("[car 3] 3 tracks\n", 15s)) << host.output();
    host.write_stdin("track SPEEDWY\nrace\n");
    ASSERT_TRUE(host.wait_for("finished P2\n", 30s)) << host.output();
    // When every car has finished, the classification follows.
    ASSERT_TRUE(host.wait_for("  pos car  driver", 5s)) << host.output();
    // This line is the signal that the files can be read; looking for them right after the last
    // finish could be too early.
    ASSERT_TRUE(host.wait_for("results of session 1 written to ", 5s)) << host.output();
    EXPECT_EQ(sim.wait_exit(20s), 0) << sim.output();

    // The ending carries session number, kind and track, so a match also proves those three.
    const auto race_files = files_in(dir, "-s1-race-SPEEDWY.json");
    ASSERT_EQ(race_files.size(), 1u);
    EXPECT_EQ(files_in(dir, "-s1-race-SPEEDWY.csv").size(), 1u);
    std::ifstream in(race_files[0]);
    const auto doc = nlohmann::json::parse(in);
    EXPECT_EQ(doc["schema"], 2);
    ASSERT_EQ(doc["rows"].size(), 2u);
    for (const auto& row : doc["rows"]) {
        EXPECT_EQ(row["status"], "finished");
        EXPECT_EQ(row["laps"], 2);
        EXPECT_GT(row["best_lap_ms"].get<int>(), 0);
    }
    EXPECT_EQ(doc["rows"][0]["position"], 1);
    // rfind with start 0 can match only at the front: "Sim 1" gives 0, "My Sim" gives npos.
    EXPECT_EQ(doc["rows"][0]["name"].get<std::string>().rfind("Sim", 0), 0u);

    // A practice left open is written when the host is stopped.
    host.write_stdin("results\npractice\n");
    // The stop must find the practice already open, or there would be no session to write. The 0
    // here is not the number in the file names, where this practice is s2.
    ASSERT_TRUE(host.wait_for("session 0 initialised")) << host.output();
    host.terminate();
    // Exit code 0 shows that the host handled the signal and left in order, instead of being
    // killed by it.
    EXPECT_EQ(host.wait_exit(10s), 0) << host.output();
    EXPECT_EQ(files_in(dir, "-s2-practice-SPEEDWY.json").size(), 1u);

    // Each session's replay beside its results, whole: the race's with every
    // lap the results count, the practice's closed by the stop.
    const auto text_of = [](const std::filesystem::path& p) {
        // istreambuf_iterator copies raw bytes, whitespace included. A file that cannot be opened
        // gives an empty string.
        std::ifstream file(p, std::ios::binary);
        return std::string((std::istreambuf_iterator<char>(file)), {});
    };
    for (const char* ending : {"-s1-race-SPEEDWY.replay", "-s2-practice-SPEEDWY.replay"}) {
        SCOPED_TRACE(ending);
        const auto replays = files_in(dir, ending);
        ASSERT_EQ(replays.size(), 1u);
        std::string error;
        const auto replay = read_replay(text_of(replays[0]), error);
        ASSERT_TRUE(replay) << error;
        // A replay can be readable and still be damaged or cut short, so both are checked apart
        // from the read itself.
        EXPECT_EQ(replay->damage, "");
        EXPECT_TRUE(replay->ended);
        std::size_t laps = 0;
        // Records are a variant; only laps with a time above 0 count, so a lap record without a
        // time does not raise the total.
        for (const ReplayRecord& r : replay->records)
            if (const auto* lap = std::get_if<replay::Lap>(&r.data)) laps += lap->lap_ms > 0 ? 1 : 0;
        // The simulator exited before the practice began, so nobody drove in it; its replay is
        // checked only for being whole.
        if (std::string(ending).find("race") != std::string::npos) {
            EXPECT_EQ(laps, 4u);                       // two cars, two laps each
            // 3 s x 2 cars x 15 reports is about 90, so a bound of 40 leaves room for a slow
            // machine.
            EXPECT_GT(replay->positions.size(), 40u);  // some 3 s of two cars, 15 reports a second each
        }
    }

    // One page of the race's replay, and a file that is not a replay refused.
    const auto race_replay = files_in(dir, "-s1-race-SPEEDWY.replay").at(0);
    // The same binary with --export-replay does one conversion and exits, while the files of the
    // stopped host are still there.
    ChildProcess exported({OVALHUB_BINARY, "--export-replay", race_replay.string(), (dir / "race.html").string()});
    EXPECT_EQ(exported.wait_exit(10s), 0) << exported.output();
    EXPECT_THAT(exported.output(), ::testing::HasSubstr("replay of session 1 (race, SPEEDWY) written to "));
    EXPECT_THAT(text_of(dir / "race.html"),
                ::testing::HasSubstr(R"(<script id="replay-data" type="application/octet-stream">T1ZSUA0KGgoB)"));
    // The results JSON exists and is readable, so the refusal can only come from its content. A
    // refusal must also leave no output file behind.
    ChildProcess refused({OVALHUB_BINARY, "--export-replay", race_files[0].string(), (dir / "no.html").string()});
    EXPECT_EQ(refused.wait_exit(10s), 1);
    EXPECT_EQ(refused.output(), "cannot export " + race_files[0].string() + ": not a replay file\n");
    EXPECT_FALSE(std::filesystem::exists(dir / "no.html"));

    // Every line stamped; the start, each typed command and the stop recorded.
    const std::string out = host.output();
    std::istringstream lines(out);
    // "2026-12-17T17:02:41.789 ": digits where the pattern has 9.
    auto stamped = [](const std::string& line) {
        const std::string pattern = "9999-99-99T99:99:99.999 ";
        // The pattern is 24 characters long. A line of 24 or fewer fails, which rejects a bare
        // stamp with no text after it and keeps line[i] in range below.
        if (line.size() <= pattern.size()) return false;
        // A '9' stands for any digit and other characters must match exactly. The cast is needed
        // because isdigit is undefined for negative char values.
        for (std::size_t i = 0; i < pattern.size(); ++i)
            if (pattern[i] == '9' ? !std::isdigit(static_cast<unsigned char>(line[i])) : line[i] != pattern[i])
                return false;
        return true;
    };
    int n = 0;
    for (std::string line; std::getline(lines, line); ++n) EXPECT_TRUE(stamped(line)) << line;
    // With no output the loop above would check nothing and pass; the count rules that out.
    EXPECT_GT(n, 10);
    EXPECT_THAT(out, ::testing::HasSubstr(" ovalhub 0.1.0 started: "));
    EXPECT_THAT(out, ::testing::HasSubstr(" > track SPEEDWY\n"));
    EXPECT_THAT(out, ::testing::HasSubstr(" > results\n"));
    // The output was taken after the host exited, so the stop line has to be the very last one.
    EXPECT_THAT(out, ::testing::EndsWith(" ovalhub stopped\n"));
    std::filesystem::remove_all(dir);
#endif
}

// One HTTP/1.1 request to 127.0.0.1, the answer's body (connection closed by
// the server after it).
std::string http_body(int port, const std::string& method, const std::string& path, const std::string& token = "",
                      const std::string& body = "") {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // A failed connect gives an empty string, which callers treat as "no answer yet" or as null.
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        ::close(fd);
        return {};
    }
    // "Connection: close" is what ends the read loop below: the answer's length is never parsed,
    // so a connection kept open would leave recv waiting.
    std::string request = method + " " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n";
    if (!token.empty()) request += "Authorization: Bearer " + token + "\r\n";
    if (!body.empty())
        request += "Content-Type: application/json\r\nContent-Length: " + std::to_string(body.size()) + "\r\n";
    request += "\r\n" + body;
    ::send(fd, request.data(), request.size(), MSG_NOSIGNAL);
    std::string answer;
    char buffer[4096];
    // Reads until recv returns 0 (closed by the server) or -1 (error); the answer may come in many
    // pieces.
    for (ssize_t n; (n = ::recv(fd, buffer, sizeof buffer, 0)) > 0;) answer.append(buffer, static_cast<std::size_t>(n));
    ::close(fd);
    // The first blank line ends the headers, and +4 steps over its "\r\n\r\n". The status line is
    // dropped too, so callers judge by the body alone.
    const std::size_t at = answer.find("\r\n\r\n");
    return at == std::string::npos ? std::string() : answer.substr(at + 4);
}

// One meeting through the built host and the stand-in, every outcome read from
// what the host hands out (events, files, API replies), none from its log:
// lap times add up to totals, one session_closed per ended session, and
// commands answer with their outcome.
TEST(ResultsEndToEnd, TimesAddUpEverySessionClosesOnceAndCommandsAnswer) {
#if !defined(OVALHUB_SIM_BINARY)
    GTEST_SKIP() << "ovalhub-sim is not built";
#else
    // The port is picked here because the test has to call it, and the host is told to use that
    // one.
    const int http_port = free_tcp_port();
    const auto dir = std::filesystem::temp_directory_path() / ("ovalhub-truth-" + std::to_string(::getpid()));
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
    const std::string token = "e2e-token-0123456789abcdef0123456789";
    {
        // The temporary stream is flushed and closed at the end of its statement, so the token is
        // complete on disk before the host starts.
        std::ofstream(dir / "token") << token << "\n";
        std::filesystem::permissions(dir / "token",
                                     std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
    }
    const auto events = dir / "events.jsonl";
    const kit::Listening started = start_host(
        {"--laps", "3", "--track-length", "3000", "--results", (dir / "results").string(), "--events", events.string(),
         "--http", std::to_string(http_port), "--admin-token-file", (dir / "token").string()});
    ASSERT_TRUE(started.child) << "cannot start " << OVALHUB_BINARY;
    ChildProcess& host = *started.child;
    const std::string port = std::to_string(started.port);
    ASSERT_TRUE(host.wait_for("type 'help'\n")) << host.output();
    ChildProcess sim({OVALHUB_SIM_BINARY, "--port", port, "--cars", "3", "--track-length", "3000", "--speed", "100",
                      "--laps", "3", "--seconds", "60"});
    auto command = [&](const std::string& line) {
        const std::string body =
            http_body(http_port, "POST", "/api/command", token, nlohmann::json{{"command", line}}.dump());
        // Parsing an empty text would throw; "null" turns a missing answer into a JSON null.
        return nlohmann::json::parse(body.empty() ? "null" : body);
    };
    // Wait for three cars in the track menu, through the API.
    const auto until = std::chrono::steady_clock::now() + 20s;
    for (;;) {
        const std::string body = http_body(http_port, "GET", "/api/state");
        // With exceptions off, a malformed body gives a discarded value that is not an object, so
        // this round counts 0 cars and the loop asks again.
        const auto state = nlohmann::json::parse(body.empty() ? "{}" : body, nullptr, false);
        int in_menu = 0;
        if (state.is_object() && state.contains("cars"))
            for (const auto& car : state["cars"]) in_menu += car["phase"].get<int>() >= 2 ? 1 : 0;
        if (in_menu == 3) break;
        // ASSERT leaves the test after 20 s, so the endless loop cannot hang the run.
        ASSERT_LT(std::chrono::steady_clock::now(), until) << host.output();
        std::this_thread::sleep_for(100ms);
    }

    // Replies: a good command, an unknown one, a refused value, a missing car.
    const auto good = command("track SPEEDWY");
    EXPECT_EQ(good["ok"], true) << good;
    // The three refused commands stand between the track selection and the race on purpose: the
    // race still has to start after them.
    const auto unknown = command("frobnicate");
    EXPECT_EQ(unknown["ok"], false) << unknown;
    EXPECT_EQ(unknown["error"], "unknown command (help)");
    const auto refused = command("set laps abc");
    EXPECT_EQ(refused["ok"], false) << refused;
    EXPECT_EQ(refused["error"], "set laps: 'abc' is not a whole number");
    const auto missing = command("kick 37");
    EXPECT_EQ(missing["ok"], false) << missing;
    EXPECT_EQ(missing["error"], "no car 37");
    EXPECT_EQ(command("race")["ok"], true);

    EXPECT_EQ(sim.wait_exit(40s), 0) << sim.output() << host.output();
    const auto race_files = files_in(dir / "results", "-s1-race-SPEEDWY.json");
    ASSERT_EQ(race_files.size(), 1u) << host.output();
    std::ifstream in(race_files[0]);
    const auto doc = nlohmann::json::parse(in);
    ASSERT_EQ(doc["rows"].size(), 3u);
    for (const auto& row : doc["rows"]) {
        SCOPED_TRACE(row.dump());
        EXPECT_EQ(row["status"], "finished");
        // One entry per counted lap is required first, since a sum over a list of another length
        // would prove nothing.
        ASSERT_EQ(row["lap_ms"].size(), row["laps"].get<std::size_t>());
        std::int64_t sum = 0;
        for (const auto& lap : row["lap_ms"]) sum += lap.get<std::int64_t>();
        // Equality is exact, with no rounding allowed: laps of 1001, 1000 and 999 ms need a total
        // of 3000.
        EXPECT_EQ(sum, row["total_ms"].get<std::int64_t>()) << "a finished car's lap times add up to its total";
    }

    // A second session, closed by the stop.
    EXPECT_EQ(command("practice")["ok"], true);
    host.terminate();
    EXPECT_EQ(host.wait_exit(10s), 0) << host.output();

    // Read after the host has exited, so the last session's event is in the file. A half-written
    // line would make parse throw.
    std::ifstream event_lines(events);
    std::vector<int> closed;
    for (std::string line; std::getline(event_lines, line);) {
        const auto e = nlohmann::json::parse(line);
        if (e["event"] == "session_closed") closed.push_back(e["number"].get<int>());
    }
    // Order and count both matter: a session closed twice would give {1, 1, 2}, a forgotten one
    // {1}.
    EXPECT_EQ(closed, (std::vector<int>{1, 2})) << "one session_closed for each ended session";
    std::filesystem::remove_all(dir);
#endif
}

// The stewards after a race, on the console: a time penalty that swaps the
// first two, a disqualification, a refusal and a clearing; the results files
// rewritten each time, the originals kept as first written, the decisions in
// the log and the event file.
TEST(ResultsEndToEnd, PenaltiesOnTheConsoleRewriteTheFilesAndKeepTheOriginals) {
#if !defined(OVALHUB_SIM_BINARY)
    GTEST_SKIP() << "ovalhub-sim is not built";
#else
    const auto dir = std::filesystem::temp_directory_path() / ("ovalhub-stewards-" + std::to_string(::getpid()));
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
    const auto events = dir / "events.jsonl";
    const kit::Listening started = start_host({"--laps", "2", "--track-length", "3000", "--results",
                                               (dir / "results").string(), "--events", events.string()});
    ASSERT_TRUE(started.child) << "cannot start " << OVALHUB_BINARY;
    ChildProcess& host = *started.child;
    ASSERT_TRUE(host.wait_for("type 'help'\n")) << host.output();
    ChildProcess sim({OVALHUB_SIM_BINARY, "--port", std::to_string(started.port), "--cars", "2", "--track-length",
                      "3000", "--speed", "100", "--laps", "2", "--seconds", "40"});
    ASSERT_TRUE(host.wait_for("[car 3] 3 tracks\n", 15s)) << host.output();
    host.write_stdin("track SPEEDWY\nrace\n");
    ASSERT_TRUE(host.wait_for("results of session 1 written to ", 30s)) << host.output();
    // The cars are gone before the first penalty, so the decisions below work on a finished
    // session without its drivers connected.
    EXPECT_EQ(sim.wait_exit(20s), 0) << sim.output();

    const auto files = files_in(dir / "results", "-s1-race-SPEEDWY.json");
    ASSERT_EQ(files.size(), 1u);
    const std::filesystem::path json_path = files[0];
    std::filesystem::path csv_path = json_path;
    csv_path.replace_extension(".csv");
    const auto text_of = [](const std::filesystem::path& p) {
        std::ifstream in(p, std::ios::binary);
        return std::string((std::istreambuf_iterator<char>(in)), {});
    };
    // Taken before any penalty, to be compared byte for byte with the kept originals later.
    const std::string json_as_run = text_of(json_path), csv_as_run = text_of(csv_path);
    const auto as_run = nlohmann::json::parse(json_as_run);
    ASSERT_EQ(as_run["rows"].size(), 2u);
    const std::string winner = std::to_string(as_run["rows"][0]["car"].get<int>());
    const std::string second = std::to_string(as_run["rows"][1]["car"].get<int>());

    // A refused penalty must leave no trace: the event list at the end has no entry for it.
    host.write_stdin("penalty 1 " + winner + " -5s\n");
    ASSERT_TRUE(host.wait_for("penalty: '-5s' is neither +<seconds>s, dsq nor clear - a penalty only adds time\n"))
        << host.output();
    // The race was over within the 30 s wait above, so 600 s exceeds any possible gap and is sure
    // to swap the two cars.
    host.write_stdin("penalty 1 " + winner + " +600s cut the chicane\n");
    ASSERT_TRUE(host.wait_for("penalty: session 1 (race): car " + winner + " (", 5s)) << host.output();
    // The driver's name stands between the brackets and is left out, so the line is matched in two
    // parts around it.
    ASSERT_TRUE(host.wait_for(") +600s: cut the chicane - P1 -> P2\n", 5s)) << host.output();
    ASSERT_TRUE(host.wait_for("results of session 1 written again to ", 5s)) << host.output();
    auto doc = nlohmann::json::parse(text_of(json_path));
    EXPECT_EQ(std::to_string(doc["rows"][0]["car"].get<int>()), second);
    EXPECT_EQ(doc["rows"][1]["penalty_ms"], 600000);
    EXPECT_EQ(doc["rows"][1]["disqualified"], false);
    EXPECT_EQ(doc["penalties"][0]["kind"], "time");
    EXPECT_EQ(doc["penalties"][0]["reason"], "cut the chicane");
    EXPECT_THAT(text_of(csv_path), ::testing::HasSubstr(",600000,false,time 600s: cut the chicane\n"));
    // ".original" is added after the full name, as in x.json.original, so it does not end in
    // ".json" and is no results file to files_in.
    EXPECT_EQ(text_of(dir / "results" / (json_path.filename().string() + ".original")), json_as_run);
    EXPECT_EQ(text_of(dir / "results" / (csv_path.filename().string() + ".original")), csv_as_run);

    // The order matters: clearing first puts the second car back to P2, which is why its
    // disqualification reads "was P2".
    host.write_stdin("penalty 1 " + winner + " clear\npenalty 1 " + second + " dsq\npenalties 1\n");
    ASSERT_TRUE(host.wait_for("cleared +600s: cut the chicane - P2 -> P1\n", 5s)) << host.output();
    ASSERT_TRUE(host.wait_for(" dsq - DSQ (was P2)\n", 5s)) << host.output();
    // This wording, "now DSQ", is that of the penalties listing, unlike the answer to the dsq
    // command itself.
    ASSERT_TRUE(host.wait_for(") dsq - now DSQ\n", 5s)) << host.output();
    doc = nlohmann::json::parse(text_of(json_path));
    EXPECT_EQ(std::to_string(doc["rows"][0]["car"].get<int>()), winner);
    EXPECT_EQ(doc["rows"][1]["disqualified"], true);
    // The cleared time penalty is gone from the list, leaving the disqualification; the
    // disqualified car keeps its row, last.
    EXPECT_EQ(doc["penalties"].size(), 1u);
    // Checked again after further rewrites: a copy taken at each rewrite would now hold a
    // penalised version.
    EXPECT_EQ(text_of(dir / "results" / (json_path.filename().string() + ".original")), json_as_run)
        << "kept as first written";

    host.write_stdin("quit\n");
    EXPECT_EQ(host.wait_exit(10s), 0) << host.output();
    std::ifstream event_lines(events);
    std::vector<std::string> decisions;
    for (std::string line; std::getline(event_lines, line);) {
        const auto e = nlohmann::json::parse(line);
        if (e["event"] == "penalty_applied" || e["event"] == "penalty_cleared")
            decisions.push_back(e["event"].get<std::string>() + " " + std::to_string(e["car"].get<int>()));
    }
    // Unlike the results file, the event file keeps the cleared penalty: applying and clearing are
    // separate entries, in the order decided.
    EXPECT_EQ(decisions, (std::vector<std::string>{"penalty_applied " + winner, "penalty_cleared " + winner,
                                                   "penalty_applied " + second}));
    std::filesystem::remove_all(dir);
#endif
}

// The counterpart of the first test: without --timestamps there is no " > " line for a typed
// command and no "ovalhub stopped".
TEST(ResultsEndToEnd, WithoutTimestampsTheLinesAreAsBefore) {
    const kit::Listening started = start_host({});
    ASSERT_TRUE(started.child) << "cannot start " << OVALHUB_BINARY;
    ChildProcess& host = *started.child;
    ASSERT_TRUE(host.wait_for("type 'help'\n")) << host.output();
    host.write_stdin("autogo off\nquit\n");
    EXPECT_EQ(host.wait_exit(5s), 0);
    EXPECT_THAT(host.output(), ::testing::StartsWith("ovalhub host listening on port "));
    // The command's answer, and neither the typed line nor a stop line.
    EXPECT_THAT(host.output(), ::testing::EndsWith(" - type 'help'\nautogo off\n"));
}

}  // namespace

#endif
