// Leveled log output. Every line the host shows its operator goes through
// log_print: to standard output and the optional log file, flushed at once.
// A sink can be injected so tests read the lines instead.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>

// Writes one line when `level` is not above the verbosity. The text is cut
// after 2047 characters; a line feed is added.
void log_print(int level, const char* format, ...) __attribute__((format(printf, 2, 3)));

// True when a line of this level would be written; callers test it before
// building expensive text such as hex dumps.
bool log_enabled(int level);

// Multi-line dump of at most the first 4096 bytes, without a final line feed.
std::string hex_dump(const std::uint8_t* data, std::size_t length);
inline std::string hex_dump(std::span<const std::uint8_t> bytes) { return hex_dump(bytes.data(), bytes.size()); }

// Client-supplied text for a log line: control bytes (below 0x20, and 0x7f)
// are shown as \xNN so a client cannot forge lines or steer the terminal.
std::string printable_text(std::string_view text);

// Receives each formatted line (without its line feed). An empty sink restores
// the default writer (standard output plus the log file).
using LogSink = std::function<void(std::string_view line)>;
void set_log_sink(LogSink sink);
