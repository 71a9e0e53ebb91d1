// Lines a client can provoke as often as it likes (a HELLO, a NULL claiming to
// be a host, a lap counted by rocking over the line): each kind is written at
// most a few times in a window of five seconds; later ones in the window are
// counted and summarised once when it closes, as the last such line followed
// by "(repeated N times)". The log (EventLog) keeps one limiter per car and
// flushes it every tick and when the car goes. Lines of the verbose levels are
// never limited.
#pragma once

#include <array>
#include <cstdint>
#include <string>

#include "platform/log.h"

enum class ClientLine : std::uint8_t {
    HostClaim,     // NULL sent as a host
    HostPosition,  // MASTERPOS from a client
    NotSlave,      // HELLO from a game set to answer
    Identified,    // the answer to every HELLO
    TrackList,
    Entering,
    Pit,
    Command,
    Exit,
    Unhandled,
    Lap,
    BadPosition,
    count_
};

class RepeatLimiter {
public:
    static constexpr std::int64_t window_ticks = 150;

    // Formats and writes the line at `level`, or counts it when its kind has
    // used up the window's allowance.
    void print(Logger& log, ClientLine kind, std::int64_t tick, int level, const char* format, ...)
        __attribute__((format(printf, 6, 7)));
    // Writes the summary of every kind whose window has closed (all of them
    // when `everything`, as when the car goes).
    void flush(Logger& log, std::int64_t tick, bool everything);

private:
    struct Kind {
        std::int64_t window_start = 0;
        std::int32_t written = 0;     // in the current window
        std::int64_t suppressed = 0;  // in the current window
        int level = 0;
        std::string last_text;  // of the last suppressed line
    };
    std::array<Kind, static_cast<std::size_t>(ClientLine::count_)> kinds_{};
    bool any_suppressed_ = false;
};
