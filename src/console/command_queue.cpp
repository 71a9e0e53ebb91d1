/*
 * Hands console lines from a reader that may block to the host loop: one side appends single
 * lines, the other takes the whole backlog at once.
 */
#include "console/command_queue.h"

#include <istream>

#include "platform/console.h"

void CommandQueue::push(std::string line) {
    std::lock_guard lock(mutex_);
    lines_.push_back(std::move(line));
}

std::deque<std::string> CommandQueue::take_all() {
    std::deque<std::string> taken;
    {
        std::lock_guard lock(mutex_);
        // Swapping with an empty deque moves no strings, however long the backlog has grown.
        taken.swap(lines_);
    }
    return taken;
}

CommandQueue& command_queue() {
    static CommandQueue* const queue = new CommandQueue;
    return *queue;
}

void read_lines(std::istream& input, CommandQueue& queue) {
    std::string line;
    while (std::getline(input, line)) queue.push(line);
}

void read_console() { read_lines(console::input(), command_queue()); }
