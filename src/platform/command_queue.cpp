/*
 * Passes lines and two notices, refused lines and end of input, from reader threads to one loop.
 * Writers change the shared state under the mutex and then notify the wake signal; the loop takes
 * everything in one go. read_lines is the writer for a stream.
 */
#include "platform/command_queue.h"

#include <istream>
#include <streambuf>


// A plain line has no caller and no reply function.
void CommandQueue::push(std::string line) { push(QueuedCommand{std::move(line), {}, {}}); }

void CommandQueue::push(QueuedCommand command) {
    {
        std::lock_guard lock(mutex_);
        lines_.push_back(std::move(command));
    }
    // Notified after the change, so a woken loop finds it, and outside the lock, so it need not
    // wait for this thread.
    wake_.notify();
}

std::deque<QueuedCommand> CommandQueue::take_all() {
    // Cleared before the lines are taken: a line pushed too late for this
    // take leaves the signal readable, so the loop never sleeps on a waiting
    // line.
    wake_.clear();
    std::deque<QueuedCommand> taken;
    {
        std::lock_guard lock(mutex_);
        // A swap keeps the lock short however many lines wait.
        taken.swap(lines_);
    }
    return taken;
}

void CommandQueue::refuse() {
    {
        std::lock_guard lock(mutex_);
        ++refused_;
    }
    wake_.notify();
}

void CommandQueue::close() {
    {
        std::lock_guard lock(mutex_);
        closed_ = true;
    }
    wake_.notify();
}

bool CommandQueue::take_closed() {
    std::lock_guard lock(mutex_);
    if (!closed_ || close_told_) return false;
    close_told_ = true;
    return true;
}

std::size_t CommandQueue::take_refused() {
    std::lock_guard lock(mutex_);
    const std::size_t n = refused_;
    refused_ = 0;
    return n;
}

void read_lines(std::istream& input, CommandQueue& queue) {
    std::streambuf* const in = input.rdbuf();
    if (in == nullptr) return;
    std::string line;
    bool too_long = false;
    auto end_line = [&] {
        if (too_long)
            queue.refuse();
        else
            queue.push(line);
        line.clear();
        too_long = false;
    };
    // c stays an int so that a byte of 0xFF is not mistaken for the end.
    for (int c = in->sbumpc(); c != std::char_traits<char>::eof(); c = in->sbumpc()) {
        if (c == '\n') {
            end_line();
        } else if (!too_long) {
            // A line of exactly 65536 bytes is still pushed; one more byte refuses it.
            if (line.size() < max_console_line) {
                line.push_back(static_cast<char>(c));
            } else {
                too_long = true;
                line.clear();
                line.shrink_to_fit();
            }
        }
    }
    // A last line without its line feed still counts.
    if (too_long || !line.empty()) end_line();
}
