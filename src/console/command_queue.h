// Console lines handed from the reader thread to the host loop. Its mutex is
// the program's only lock; each side holds it for one append or one exchange.
#pragma once

#include <deque>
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

CommandQueue& command_queue();  // the process-wide queue

// Body of the console reader thread: pushes every line of standard input
// (empty ones too) until input ends or fails.
void read_console();
