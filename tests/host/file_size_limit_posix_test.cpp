// A disk that fills or a file size limit (ulimit -f) met mid-meeting: the log,
// the event file and the results land whole or not at all, the loss is told
// once and counted, and writing goes on once there is room again. The limit
// is set in a child process (setrlimit), so no disk has to fill.
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "host/event_file.h"
#include "host/replay_files.h"
#include "host/results_files.h"
#include "platform/log.h"
#include "platform/whole_write.h"
#include "protocol/messages.h"
#include "race/replay_read.h"

namespace {

// Reads the file as binary and splits it on '\n'. A last piece without a newline is kept but
// marked, so a half-written line shows up in the checks: "a\nb" gives "a" and "<torn>b". A file
// that can't be opened gives no lines.
std::vector<std::string> lines_of(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream all;
    all << in.rdbuf();
    const std::string text = all.str();
    std::vector<std::string> lines;
    std::size_t start = 0;
    for (std::size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1)
        lines.push_back(text.substr(start, end - start));
    if (start < text.size()) lines.push_back("<torn>" + text.substr(start));
    return lines;
}

// Moves only the soft limit. The hard limit is read first and passed back unchanged, since an
// ordinary process can raise its soft limit again only as far as the hard one. The limit holds for
// each file separately, not for their sum.
void set_file_limit(rlim_t bytes) {
    rlimit limit{};
    ::getrlimit(RLIMIT_FSIZE, &limit);
    limit.rlim_cur = bytes;
    ::setrlimit(RLIMIT_FSIZE, &limit);
}

TEST(FileSizeLimit, LinesLandWholeTheLossIsToldAndWritingGoesOn) {
    const std::filesystem::path dir =
        std::filesystem::temp_directory_path() / ("ovalhub-fsize-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    std::fflush(nullptr);  // nothing buffered is written twice
    // The limit, the ignored signal and the redirected stdout stay in the child; the parent reads
    // the files afterwards without a limit.
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // SIGXFSZ ends a process by default. It has to be ignored before the limit is set, so that
        // a write past the limit fails with EFBIG instead.
        ignore_file_size_signal();
        if (std::freopen("/dev/null", "w", stdout) == nullptr) ::_exit(2);  // the log's copy of each line
        Logger notes;                                                       // what the host would tell its operator
        notes.file = std::fopen((dir / "notes.log").c_str(), "a");
        Logger log;
        log.file = std::fopen((dir / "host.log").c_str(), "a");
        std::FILE* events = std::fopen((dir / "events.jsonl").c_str(), "a");
        EventFile file(events, &notes, "events.jsonl");
        // Each log line below takes 80 bytes with its newline, or 81 from car 10 on. 8 * 80 + 16 *
        // 81 = 1936, so 24 lines fit and the 25th would end at 2017.
        set_file_limit(2000);
        // Cars 2 to 39 make 38 events and 38 log lines, the 38 in the counts the parent checks.
        for (int car = 2; car < 40; ++car) {
            file(Event{car, 0, event::CarConnected{car, "10.0.0.1:" + std::to_string(5000 + car)}});
            log.print(0, "connection from 10.0.0.1:%d -> car %d %s", 5000 + car, car, std::string(40, '.').c_str());
        }
        std::string error;
        // 5000 bytes can't fit under the limit even in a new file, so this fails whatever the
        // other files hold.
        const bool results_written = write_file_atomically(dir / "big.json", std::string(5000, 'x'), error);
        set_file_limit(RLIM_INFINITY);
        // The first event after the limit is lifted; the count of lost events has to be in the
        // notes before the results error is added below.
        file(Event{99, 0, event::CarFinished{2, 1}});
        log.print(0, "[car 2] wins");
        // Would add a fourth note and so fail the parent's count of three.
        if (results_written) std::fprintf(notes.file, "results written\n");
        std::fprintf(notes.file, "%s\n", error.c_str());
        // _exit flushes no stdio buffers and runs no destructors, so everything has to be pushed
        // out here.
        std::fflush(nullptr);
        ::_exit(0);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << (WIFSIGNALED(status) ? WTERMSIG(status) : 0);

    const std::vector<std::string> events = lines_of(dir / "events.jsonl");
    ASSERT_GT(events.size(), 2u);
    ASSERT_LT(events.size(), 38u + 1);
    // Parsing without exceptions marks bad text as discarded. The "<torn>" prefix isn't JSON
    // either, so an unfinished last line fails too.
    for (const std::string& line : events)
        EXPECT_FALSE(nlohmann::json::parse(line, nullptr, false).is_discarded()) << "torn: " << line;
    EXPECT_EQ(nlohmann::json::parse(events.back())["event"], "finished") << "written again once there was room";
    // 38 connections and one finish were offered; the event file holds no line about the loss, so
    // its size is the number that landed.
    const std::size_t lost = 38 + 1 - events.size();

    const std::vector<std::string> log = lines_of(dir / "host.log");
    for (const std::string& line : log) EXPECT_EQ(line.rfind("<torn>", 0), std::string::npos) << line;
    ASSERT_GT(log.size(), 2u);
    ASSERT_LT(log.size(), 38u + 2);
    EXPECT_EQ(log[log.size() - 2], "[car 2] wins");
    // The notice is itself a line and is left out of the count. With 24 connection lines, the win
    // and the notice, size is 26 and 39 - 25 = 14 were lost.
    EXPECT_EQ(log.back(), std::to_string(38 + 1 - (log.size() - 1)) +
                              " log lines not written to the log file: " + std::strerror(EFBIG))
        << "told in the file once it takes lines again";

    const std::vector<std::string> notes = lines_of(dir / "notes.log");
    ASSERT_EQ(notes.size(), 3u);
    EXPECT_EQ(notes[0], std::string("cannot write events to events.jsonl: ") + std::strerror(EFBIG) +
                            " - later ones are tried again");
    EXPECT_EQ(notes[1], std::to_string(lost) + " events not written to events.jsonl: " + std::strerror(EFBIG));
    // The error names the temporary file, which is the one being written when the limit is met.
    EXPECT_EQ(notes[2], "cannot write " + (dir / "big.json.tmp").string() + ": " + std::strerror(EFBIG));
    EXPECT_FALSE(std::filesystem::exists(dir / "big.json.tmp")) << "no temporary file left behind";
    EXPECT_FALSE(std::filesystem::exists(dir / "big.json"));
    std::filesystem::remove_all(dir);
}

// The replay of a session that meets the limit part-way: the blocks that did
// not fit are left out whole, told once and counted, and the file still reads
// to the session's end without damage.
TEST(FileSizeLimit, AReplayLosesWholeBlocksAndStillReads) {
    const std::filesystem::path dir =
        std::filesystem::temp_directory_path() / ("ovalhub-fsize-replay-" + std::to_string(::getpid()));
    // Notes are appended and the search below takes any .replay file, so leftovers under the same
    // process id would upset both.
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
    constexpr int cars = 10;
    std::fflush(nullptr);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        ignore_file_size_signal();
        Logger notes;
        notes.file = std::fopen((dir / "notes.log").c_str(), "a");
        if (std::freopen("/dev/null", "w", stdout) == nullptr) ::_exit(2);
        {
            // The inner scope destroys the recorder before _exit, which would skip its destructor,
            // and while the logger it points to still exists.
            ReplayRecorder recorder(dir, &notes);
            std::vector<SessionTiming::Entrant> entrants;
            std::vector<std::int32_t> numbers;
            for (int car = 2; car < 2 + cars; ++car) {
                entrants.push_back({car, "Driver", "D"});
                numbers.push_back(car);
            }
            recorder.on_event(
                Event{0, 1765000000000, event::SessionInitialised{Race, 5, numbers, 1, "OVAL", 0, entrants}});
            // Every second tick from `from` up to but not including `to`, one position for each
            // car. The distance is made from tick and car, so the reader can check each one alone:
            // tick 658, car 11 gives 32911.
            const auto drive = [&](std::int64_t from, std::int64_t to) {
                for (std::int64_t t = from; t < to; t += 2)
                    for (int car = 2; car < 2 + cars; ++car)
                        recorder.on_event(Event{
                            t, 0, event::PositionTaken{car, static_cast<std::uint32_t>(t * 50 + car), car, 0, 0, 0}});
            };
            set_file_limit(3000);
            drive(2, 600);
            // Leaves 30 sampled ticks, 600 to 658, to be recorded with room again.
            set_file_limit(RLIM_INFINITY);
            drive(600, 660);
            recorder.on_event(Event{660, 0, event::SessionClosed{Race, 1, nullptr}});
            std::fprintf(notes.file, "lost %lld\n", static_cast<long long>(recorder.lost_blocks()));
        }
        std::fflush(nullptr);
        ::_exit(0);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << (WIFSIGNALED(status) ? WTERMSIG(status) : 0);

    std::filesystem::path replay;
    for (const auto& e : std::filesystem::directory_iterator(dir))
        if (e.path().extension() == ".replay") replay = e.path();
    ASSERT_FALSE(replay.empty());
    std::ifstream in(replay, std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), {});
    std::string error;
    const auto r = read_replay(bytes, error);
    ASSERT_TRUE(r) << error;
    EXPECT_EQ(r->damage, "");
    EXPECT_TRUE(r->ended);
    ASSERT_FALSE(r->positions.empty());
    // 299 sampled ticks under the limit and 30 after it make 329 for each car; fewer must come
    // back, or nothing was lost.
    EXPECT_LT(r->positions.size(), 329u * cars);
    EXPECT_EQ(r->positions.back().tick, 658u);
    // Positions after a gap must be right too, so none may depend on a block that was left out.
    for (const ReplayPosition& p : r->positions) EXPECT_EQ(p.dlong, p.tick * 50 + p.car);

    const std::vector<std::string> notes = lines_of(dir / "notes.log");
    ASSERT_EQ(notes.size(), 4u) << ::testing::PrintToString(notes);
    EXPECT_EQ(notes[0], "cannot write replay blocks to " + replay.string() + ": " + std::strerror(EFBIG) +
                            " - later ones are tried again");
    // Checked first because the next comparison cuts off these five characters to get the
    // recorder's own count.
    ASSERT_EQ(notes[3].rfind("lost ", 0), 0u);
    EXPECT_EQ(notes[1],
              notes[3].substr(5) + " replay blocks not written to " + replay.string() + ": " + std::strerror(EFBIG));
    // The size told must be that of the file on disk, without the blocks that were lost.
    EXPECT_EQ(notes[2],
              "replay of session 1 written to " + replay.string() + " (" + std::to_string(bytes.size()) + " bytes)");
    std::filesystem::remove_all(dir);
}

}  // namespace
