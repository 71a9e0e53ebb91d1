// Leveled log output. Every line the program shows its operator goes through
// a Logger: to standard output and the optional log file, flushed at once, or
// to a sink that receives the lines instead (tests, and programs that route
// them elsewhere). Each race, sniffer or tool is handed the logger it writes
// to; nothing here is process-wide.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/whole_write.h"

// Receives each formatted line (without its line feed).
using LogSink = std::function<void(std::string_view line)>;

class Logger {
public:
    int verbosity = 1;
    std::FILE* file = nullptr;  // also written when set; not owned
    LogSink sink;               // when set, takes every line instead of stdout and the file
    // Prefix every line on standard output and in the file with the local
    // date-time to the millisecond (ISO 8601); a sink gets the bare line.
    bool timestamps = false;

    // True when a line of this level would be written; callers test it before
    // building expensive text such as hex dumps.
    bool enabled(int level) const { return level <= verbosity; }

    // Writes one line when `level` is not above the verbosity. The text is cut
    // after 2047 characters; a line feed is added.
    void print(int level, const char* format, ...) __attribute__((format(printf, 3, 4)));

    // Writes one finished line as it is (cut the same way), at `level`.
    void line(int level, std::string_view text);

private:
    void write(std::string_view line);

    // The file's lines go in whole or not at all; lost ones are counted and
    // told on standard output, and in the file once it takes lines again.
    WriteFailures file_failures_;
};

// The local date and time of a wall-clock time (ms since 1970) in ISO 8601:
// "2026-12-17T17:02:41", with ".789" when `with_ms`.
std::string local_iso_time(std::int64_t wall_ms, bool with_ms);

// Multi-line dump of at most the first 4096 bytes, without a final line feed.
std::string hex_dump(const std::uint8_t* data, std::size_t length);
inline std::string hex_dump(std::span<const std::uint8_t> bytes) { return hex_dump(bytes.data(), bytes.size()); }
// The same dump into `out`, whose room is reused: a verbose log dumps every
// message, and a fresh string each time was most of that log's allocations.
void hex_dump_into(std::string& out, std::span<const std::uint8_t> bytes);

// Client-supplied text for a log line: control bytes (below 0x20, and 0x7f)
// are shown as \xNN so a client cannot forge lines or steer the terminal.
std::string printable_text(std::string_view text);
