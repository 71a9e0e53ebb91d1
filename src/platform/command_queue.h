// Operator lines handed from a reader thread (the console, the web server) to
// the host loop. Each side holds the mutex for one append or one exchange.
// Every push also notifies the queue's wake signal, so a loop that sleeps
// with it in its wait set wakes for the line.
#pragma once

#include <cstddef>
#include <deque>
#include <functional>
#include <iosfwd>
#include <mutex>
#include <string>
#include <vector>

#include "platform/wake_signal.h"

// A console line longer than this is refused whole: nobody types one, and
// holding and parsing it would keep the loop from its ticks.
constexpr std::size_t max_console_line = 65536;

// What one command answers: its lines, or why it did nothing (one line).
// What the race itself logs while the command runs (a track selected, a
// session started) is not part of it.
struct CommandReply {
    bool ok = true;
    std::vector<std::string> lines;
    std::string error;  // empty when ok

    bool operator==(const CommandReply&) const = default;
};

// One command as the console's interpreter lists it: its word, its arguments
// ("<car>", "[n]", empty for none), the line of `help` that covers it (empty
// for none) and whether the web admin may run it. Given to the web server,
// which cannot see the console.
struct CommandInfo {
    std::string name;
    std::string args;
    std::string help;
    bool web = true;
};

// One line for the loop. A line from elsewhere than the console names its
// caller (logged with the line, as "> line (caller)") and may want the
// command's reply: `reply` gets it, on the loop's thread, once it ran.
struct QueuedCommand {
    std::string line;
    std::string caller;
    std::function<void(CommandReply reply)> reply;
};

class CommandQueue {
public:
    void push(std::string line);
    void push(QueuedCommand command);
    // Everything queued so far, oldest first; the queue is left empty.
    std::deque<QueuedCommand> take_all();
    // Counts one line refused for its length; take_refused hands the count
    // over and starts again from 0.
    void refuse();
    std::size_t take_refused();
    // The reader's input has ended; take_closed is true once after that.
    void close();
    bool take_closed();
    // Readable in the loop's wait from the first push, refusal or close after
    // the last take_all until the next take_all. Others may notify it too.
    WakeSignal& wake() { return wake_; }

private:
    WakeSignal wake_;
    std::mutex mutex_;
    std::deque<QueuedCommand> lines_;
    std::size_t refused_ = 0;
    bool closed_ = false;
    bool close_told_ = false;
};

// Pushes every line of `input` (without its line feed, empty ones too) until
// the input ends or fails. A line longer than max_console_line is skipped to
// its line feed without being held, and counted as refused.
void read_lines(std::istream& input, CommandQueue& queue);
