// Console lines handed from the reader thread to the host loop. Its mutex is
// the program's only lock; each side holds it for one append or one exchange.
#pragma once

#include <deque>
#include <iosfwd>
#include <mutex>
#include <string>

class CommandQueue {
public:
    void push(std::string line);
    // Everything queued so far, oldest first; the queue is left empty.
    std::deque<std::string> take_all();

private:
    std::mutex mutex_;
    std::deque<std::string> lines_;
};

// The process-wide queue. It is never destroyed, so the detached reader may
// still push while the process runs its exit handlers.
CommandQueue& command_queue();

// Pushes every line of `input` (without its line feed, empty ones too) until
// the input ends or fails.
void read_lines(std::istream& input, CommandQueue& queue);

// Body of the console reader thread: read_lines over standard input into the
// process-wide queue.
void read_console();
