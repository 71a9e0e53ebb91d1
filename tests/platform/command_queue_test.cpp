#include "platform/command_queue.h"

#include <gtest/gtest.h>

#include "platform/net.h"

#include <chrono>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

std::vector<std::string> drain(CommandQueue& queue) {
    std::vector<std::string> lines;
    for (auto& command : queue.take_all()) lines.push_back(std::move(command.line));
    return lines;
}

TEST(ReadLines, PushesEveryLineUntilEndOfInput) {
    struct Case {
        const char* input;
        std::vector<std::string> lines;
    };
    const Case cases[] = {
        {"", {}},
        {"list\n", {"list"}},
        // Empty lines are queued too; only the line feed is dropped.
        {"a\n\n\nb\n", {"a", "", "", "b"}},
        {"set laps 5\r\n", {"set laps 5\r"}},
        // A last line without its line feed still arrives.
        {"go\nquit", {"go", "quit"}},
    };
    for (const auto& c : cases) {
        CommandQueue queue;
        std::istringstream input(c.input);
        read_lines(input, queue);
        EXPECT_EQ(drain(queue), c.lines) << '"' << c.input << '"';
    }
}

// The loop sleeps on the queue's wake socket: readable from the first push or
// refusal after a take_all until the next take_all, also for a line pushed by
// another thread while the loop already waits.
TEST(CommandQueue, WakeSignalIsReadableWhileLinesWait) {
    net::startup();
    CommandQueue queue;
    ASSERT_TRUE(queue.wake().usable());
    const net::Socket s = queue.wake().socket();
    auto readable = [&](std::int64_t timeout_us) -> bool {
        return net::wait_readable(std::span(&s, 1), timeout_us)[0];
    };
    EXPECT_FALSE(readable(0));
    queue.push("list");
    queue.push("tracks");  // one wake for both
    EXPECT_TRUE(readable(0));
    EXPECT_EQ(queue.take_all().size(), 2u);
    EXPECT_FALSE(readable(0));
    queue.refuse();
    EXPECT_TRUE(readable(0));
    queue.take_all();
    EXPECT_FALSE(readable(0));

    std::thread typist([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        queue.push("race");
    });
    EXPECT_TRUE(readable(-1));  // no limit: only the line ends the wait
    typist.join();
    EXPECT_EQ(drain(queue), std::vector<std::string>{"race"});
}

TEST(CommandQueue, TakeAllReturnsOldestFirstAndEmptiesTheQueue) {
    CommandQueue queue;
    EXPECT_TRUE(queue.take_all().empty());
    queue.push("one");
    queue.push("");
    queue.push("three");
    EXPECT_EQ(drain(queue), (std::vector<std::string>{"one", "", "three"}));
    EXPECT_TRUE(queue.take_all().empty());
    queue.push("four");
    EXPECT_EQ(drain(queue), (std::vector<std::string>{"four"}));
}

// A reader thread pushing while the loop's thread takes: every line arrives
// once, in the order pushed, however the exchanges fall between the pushes.
TEST(CommandQueue, ProducerAndConsumerThreadsLoseNothingAndKeepOrder) {
    constexpr int count = 20000;
    CommandQueue queue;
    std::thread producer([&] {
        for (int i = 0; i < count; ++i) queue.push(std::to_string(i));
    });
    std::vector<std::string> received;
    received.reserve(count);
    int exchanges = 0;
    while (received.size() < static_cast<std::size_t>(count)) {
        for (auto& command : queue.take_all()) received.push_back(std::move(command.line));
        ++exchanges;
        std::this_thread::yield();
    }
    producer.join();
    EXPECT_TRUE(queue.take_all().empty());
    ASSERT_EQ(received.size(), static_cast<std::size_t>(count));
    for (int i = 0; i < count; ++i) ASSERT_EQ(received[i], std::to_string(i)) << "at " << i;
    RecordProperty("exchanges", exchanges);
}

}  // namespace
