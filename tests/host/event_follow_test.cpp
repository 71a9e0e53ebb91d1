// Following an --events file as the host appends to it: lines cut anywhere,
// damaged or endless lines, a file that comes late.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "host/event_file.h"
#include "host/event_follow.h"

namespace {

// Grows a file piece by piece and checks what an EventFollower hands back from each poll. The
// follower remembers its place, an unfinished line and the number of lines skipped, so each result
// depends on the appends and polls before it. Every append closes its stream, which makes the
// bytes visible to the next poll. The last test replaces the hand-made text with the host's own
// writer on the same path.
class EventFollow : public ::testing::Test {
protected:
    void SetUp() override {
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        // The test name and a random number keep tests running at the same time off each other's
        // file.
        path_ = std::filesystem::temp_directory_path() / (std::string("ovalhub-follow-") + info->name() + "-" +
                                                          std::to_string(std::random_device{}()) + ".events");
        std::filesystem::remove(path_);
    }
    void TearDown() override { std::filesystem::remove(path_); }

    // Creates the file on first use. Binary mode keeps line feeds as given, so the tests decide
    // where a carriage return appears.
    void append(const std::string& text) {
        std::ofstream out(path_, std::ios::binary | std::ios::app);
        out << text;
    }

    // An object without an event name shows up as "?" instead of being lost from the comparison.
    static std::vector<std::string> names(const std::vector<nlohmann::json>& events) {
        std::vector<std::string> out;
        for (const auto& e : events) out.push_back(e.value("event", "?"));
        return out;
    }

    std::filesystem::path path_;
};

using Names = std::vector<std::string>;

TEST_F(EventFollow, HandsOutEachLineOnceItIsCompleteWhereverTheWritesCutIt) {
    EventFollower follow(path_);
    EXPECT_TRUE(follow.poll().empty());  // no file yet

    append(R"({"event":"car_connected","car":2})"
           "\n"
           R"({"event":"car_ide)");
    EXPECT_EQ(names(follow.poll()), Names{"car_connected"});
    append(R"(ntified","car":2})");
    EXPECT_TRUE(follow.poll().empty());  // still no line feed
    // The line feed completes the line begun two appends earlier. The carriage return and the
    // blank line are tolerated and do not count as skipped.
    append(
        "\n"
        R"({"event":"lap"})"
        "\r\n\n"
        R"({"event":"finished"})"
        "\n");
    EXPECT_EQ(names(follow.poll()), (Names{"car_identified", "lap", "finished"}));
    EXPECT_TRUE(follow.poll().empty());
    EXPECT_EQ(follow.skipped(), 0u);
}

TEST_F(EventFollow, SkipsWhatIsNotAnEventAndKeepsGoing) {
    struct Case {
        const char* what;
        std::string line;
    };
    // Each line is complete but unusable: two do not parse, two are valid JSON but not objects,
    // and the last has 230 bytes against a limit of 100.
    const Case cases[] = {
        {"not JSON", "connection from 127.0.0.1:5000 -> car 2"},
        {"cut JSON", R"({"event":"lap","car":)"},
        {"an array", "[1,2,3]"},
        {"a number", "42"},
        {"too long", R"({"event":"standings","pad":")" + std::string(200, 'x') + "\"}"},
    };
    EventFollower follow(path_, 100);
    std::uint64_t skipped = 0;
    for (const Case& c : cases) {
        // The good line behind each bad one proves that reading resumes right after it.
        append(c.line +
               "\n"
               R"({"event":"green"})"
               "\n");
        EXPECT_EQ(names(follow.poll()), Names{"green"}) << c.what;
        EXPECT_EQ(follow.skipped(), ++skipped) << c.what;
    }
}

TEST_F(EventFollow, ALineTooLongIsDroppedWholeEvenWhenItArrivesInPieces) {
    EventFollower follow(path_, 100);
    // Already 173 bytes with no line feed, so the limit is passed before the line's end is known.
    append(R"({"event":"flag","pad":")" + std::string(150, 'x'));
    EXPECT_TRUE(follow.poll().empty());
    // The rest must be discarded up to the line feed, not taken for a new line; the whole counts
    // as one skip.
    append(std::string(150, 'y') + R"(","event":"not this"})");
    EXPECT_TRUE(follow.poll().empty());
    append(
        "\n"
        R"({"event":"lap"})"
        "\n");
    EXPECT_EQ(names(follow.poll()), Names{"lap"});
    EXPECT_EQ(follow.skipped(), 1u);
}

TEST_F(EventFollow, EachPollReadsAtMostItsShareAndLaterPollsTakeTheRest) {
    std::string text;
    for (int i = 0; i < 50; ++i) text += R"({"event":"lap","lap":)" + std::to_string(i) + "}\n";
    append(text);
    // Lines take 24 or 25 bytes, so a 64-byte read holds two and part of a third. With 16 bytes
    // carried over, the next read can complete three.
    EventFollower follow(path_, 1000, 64);
    std::vector<nlohmann::json> all;
    // The 1240 bytes need about 20 polls; the cap of 100 keeps a stuck follower from hanging the
    // test.
    for (int polls = 0; polls < 100 && all.size() < 50; ++polls) {
        auto got = follow.poll();
        EXPECT_LE(got.size(), 3u);  // 64 bytes hold at most three of these lines
        all.insert(all.end(), got.begin(), got.end());
        // Checked only while at least two lines are still to come, leaving the state near the very
        // end open.
        if (all.size() < 49) {
            EXPECT_FALSE(follow.caught_up()) << all.size();
        }
    }
    EXPECT_TRUE(follow.poll().empty());
    EXPECT_TRUE(follow.caught_up());
    ASSERT_EQ(all.size(), 50u);
    for (int i = 0; i < 50; ++i) EXPECT_EQ(all[static_cast<std::size_t>(i)]["lap"], i);
}

// What the host's writer appends is what the follower hands back.
TEST_F(EventFollow, ReadsTheHostsOwnLinesAsTheyAreWritten) {
    std::FILE* f = std::fopen(path_.string().c_str(), "ab");
    ASSERT_NE(f, nullptr);
    EventFile writer(f);
    EventFollower follow(path_);
    // The file stays open while it is polled, so this passes only if the writer flushes each line
    // as it writes it.
    writer(Event{30, 1700000000000, event::CarLeft{3, event::LeaveReason::TimedOut, "127.0.0.1:4000", std::nullopt}});
    const auto first = follow.poll();
    writer(Event{31, 1700000000033, event::CarFinished{2, 1}});
    const auto second = follow.poll();
    std::fclose(f);
    ASSERT_EQ(first.size(), 1u);
    EXPECT_EQ(first[0]["reason"], "timed out");
    EXPECT_EQ(first[0]["peer"], "127.0.0.1:4000");
    ASSERT_EQ(second.size(), 1u);
    EXPECT_EQ(second[0]["event"], "finished");
    EXPECT_EQ(second[0]["position"], 1);
}


}  // namespace
