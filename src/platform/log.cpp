/*
 * Turns messages into single log lines and renders times, bytes and client text for them. print
 * and line both drop what is above the verbosity, then meet in write, which cuts the line and
 * hands it either to the sink or to standard output and the optional file. Failed file writes are
 * tallied in file_failures_, whose notes go out beside the lines. The remaining functions keep no
 * state and only build strings.
 */
#include "platform/log.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <ctime>

namespace {

constexpr std::size_t max_line = 2047;

}  // namespace

void Logger::write(std::string_view line) {
    if (line.size() > max_line) line = line.substr(0, max_line);
    // A sink ends the call here, so it gets no stamp and nothing reaches the file.
    if (sink) {
        sink(line);
        return;
    }
    std::string stamp;
    if (timestamps) {
        const auto now = std::chrono::system_clock::now();
        stamp = local_iso_time(std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count(),
                               true) +
                " ";
    }
    std::fputs(stamp.c_str(), stdout);
    std::fwrite(line.data(), 1, line.size(), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
    if (file == nullptr) return;
    // Stamp, text and line feed are joined first, so append_whole gets the line as one piece.
    std::string whole = stamp;
    whole.append(line);
    whole += '\n';
    const int error = append_whole(file, whole);
    const std::string note = file_failures_.note(error, "log lines", "the log file");
    if (note.empty()) return;
    std::string noted = stamp;
    noted += note;
    std::fputs(noted.c_str(), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
    noted += '\n';
    // Reached with error 0 when the file takes lines again. If the note itself then fails, it
    // counts as one more failure, under ENOSPC whatever the real cause.
    if (error == 0 && append_whole(file, noted) != 0) file_failures_.note(ENOSPC, "log lines", "the log file");
}

std::string local_iso_time(std::int64_t wall_ms, bool with_ms) {
    const std::time_t t = static_cast<std::time_t>(wall_ms / 1000);
    std::tm tm{};
#ifdef _WIN32
    localtime_s(&tm, &t);
#else
    localtime_r(&t, &tm);
#endif
    char text[40];
    const std::size_t n = std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S", &tm);
    if (with_ms) std::snprintf(text + n, sizeof text - n, ".%03d", static_cast<int>(wall_ms % 1000));
    return text;
}

void Logger::print(int level, const char* format, ...) {
    if (!enabled(level)) return;
    char buffer[max_line + 1];
    va_list args;
    va_start(args, format);
    int n = std::vsnprintf(buffer, sizeof buffer, format, args);
    va_end(args);
    if (n < 0) n = 0;
    // vsnprintf returns the length the full text needed, not what it stored: for 3000 characters n
    // is 3000 but the buffer holds 2047, hence the min.
    write(std::string_view(buffer, std::min<std::size_t>(static_cast<std::size_t>(n), max_line)));
}

void Logger::line(int level, std::string_view text) {
    if (enabled(level)) write(text);
}

std::string hex_dump(const std::uint8_t* data, std::size_t length) {
    std::string out;
    hex_dump_into(out, std::span(data, length));
    return out;
}

void hex_dump_into(std::string& out, std::span<const std::uint8_t> bytes) {
    static const char digits[] = "0123456789abcdef";
    const std::uint8_t* data = bytes.data();
    const std::size_t length = bytes.size();
    const std::size_t shown = length < 4096 ? length : 4096;
    // A row: "    0ab0 ", 16 columns of "xx ", a space, up to 16 characters and
    // a line feed. Written in place: a verbose log dumps every message.
    constexpr std::size_t row_width = 75;
    out.assign((shown + 15) / 16 * row_width, ' ');
    char* p = out.data();
    for (std::size_t row = 0; row < shown; row += 16) {
        p += 4;
        for (int shift = 12; shift >= 0; shift -= 4) *p++ = digits[(row >> shift) & 15];
        ++p;
        for (std::size_t col = 0; col < 16; ++col, p += 3) {
            // Skipping still advances p by 3, so a short last row keeps its blanks and its text
            // column stays aligned.
            if (row + col >= length) continue;
            const std::uint8_t b = data[row + col];
            p[0] = digits[b >> 4];
            p[1] = digits[b & 15];
        }
        ++p;
        for (std::size_t col = 0; col < 16 && row + col < length; ++col) {
            const std::uint8_t b = data[row + col];
            *p++ = (b >= 0x20 && b <= 0x7e) ? static_cast<char>(b) : '.';
        }
        *p++ = '\n';
    }
    // Full rows were reserved: 20 bytes take 150 characters, but the second row ends after 63, so
    // 138 remain before the last line feed goes.
    out.resize(static_cast<std::size_t>(p - out.data()));
    if (!out.empty()) out.pop_back();
}

std::string printable_text(std::string_view text) {
    static const char digits[] = "0123456789abcdef";
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        // Unsigned, so that bytes from 0x80 up, as in UTF-8, do not compare below 0x20 where char
        // is signed.
        const auto b = static_cast<unsigned char>(c);
        if (b < 0x20 || b == 0x7f) {
            out += "\\x";
            out += digits[b >> 4];
            out += digits[b & 15];
        } else {
            out += c;
        }
    }
    return out;
}
