// Lines a client can provoke as often as it likes (a HELLO, a NULL claiming to
// be a host, a lap counted by rocking over the line): each kind is written at
// most a few times in a window of five seconds; later ones in the window are
// counted and summarised once when it closes, as the last such line followed
// by "(repeated N times)". The log (EventLog) keeps one limiter per car and
// flushes it every tick and when the car goes. Lines of the verbose levels are
// never limited. The event file (--events) takes the same decision through a
// RepeatCounter of its own per car, so the two never disagree on what a
// client may cost.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "platform/log.h"
#include "race/events.h"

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

// The kind of an event a client can make the host publish again and again at
// will; nothing for the others. Laps are outcomes and have no kind here: the
// log limits its lap lines by name, the event file keeps every lap.
std::optional<ClientLine> client_line_of(const EventData& d);

// The decision alone: which occurrences of each kind are written, and how
// many were counted instead when a window closes.
class RepeatCounter {
public:
    static constexpr std::int64_t window_ticks = 150;

    // One occurrence of `kind` at `tick`; true when it is written. When the
    // kind's previous window closed with occurrences counted, `repeated` gets
    // their number (else 0), to be summarised before this one.
    bool admit(ClientLine kind, std::int64_t tick, std::int64_t& repeated);
    // Calls `summary(kind, count)` for every kind whose window has closed
    // (every kind when `everything`) with occurrences counted.
    void flush(std::int64_t tick, bool everything, const std::function<void(ClientLine, std::int64_t)>& summary);

private:
    struct Window {
        std::int64_t start = 0;
        std::int32_t written = 0;     // in the current window
        std::int64_t suppressed = 0;  // in the current window
    };
    std::array<Window, static_cast<std::size_t>(ClientLine::count_)> windows_{};
    bool any_suppressed_ = false;
};

class RepeatLimiter {
public:
    static constexpr std::int64_t window_ticks = RepeatCounter::window_ticks;

    // Formats and writes the line at `level`, or counts it when its kind has
    // used up the window's allowance.
    void print(Logger& log, ClientLine kind, std::int64_t tick, int level, const char* format, ...)
        __attribute__((format(printf, 6, 7)));
    // Writes the summary of every kind whose window has closed (all of them
    // when `everything`, as when the car goes).
    void flush(Logger& log, std::int64_t tick, bool everything);

private:
    struct Last {
        int level = 0;
        std::string text;  // of the last suppressed line
    };
    RepeatCounter counter_;
    std::array<Last, static_cast<std::size_t>(ClientLine::count_)> last_{};
};
