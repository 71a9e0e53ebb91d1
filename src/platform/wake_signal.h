// Lets another thread (or a signal handler) end the loop's readiness wait: a
// connected pair of sockets, whose reading end sits in the wait set and to
// whose other end notify() writes one byte. A local socket pair on POSIX, a
// loopback TCP pair on Windows, where select() takes sockets only.
#pragma once

#include <atomic>

#include "platform/net.h"

class WakeSignal {
public:
    WakeSignal();
    ~WakeSignal();
    WakeSignal(const WakeSignal&) = delete;
    WakeSignal& operator=(const WakeSignal&) = delete;

    // False when the pair could not be made; then nobody can wake the loop
    // and it must not wait without a bound.
    bool usable() const { return read_end_ != net::invalid_socket; }
    // The socket to wait on: readable after notify() until clear().
    net::Socket socket() const { return read_end_; }
    // Makes socket() readable. One send at most between two clear()s, and no
    // lock: safe from any thread and from a signal handler.
    void notify();
    // Reads what notify() wrote, so the next wait sleeps again. Look at the
    // work after it: a notify() that overlaps it is either covered by that
    // look or leaves socket() readable for the next wait; none is lost.
    void clear();

private:
    net::Socket read_end_ = net::invalid_socket;
    net::Socket write_end_ = net::invalid_socket;
    std::atomic<bool> pending_{false};
};
