/*
 * Opens many event streams to a local web server, reads them all on one thread through epoll, and
 * separately digests the server's tick lateness histogram. start launches run, which dials every
 * stream, then loops over readable sockets and counts event names until finish raises the stop
 * flag and joins. The caller's thread sees progress only through atomics, while sockets and
 * carried text belong to the reading thread. For lateness, tick_lateness parses one scrape and
 * lateness_between subtracts two of them.
 */
#include "load_viewers.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <string_view>

namespace {

// Both markers are 13 bytes long. The carry in run is sized from this one, so a change in either
// length must be matched there.
constexpr std::string_view whole_marker = "event: state\n";
constexpr std::string_view update_marker = "event: delta\n";

// One stream: its socket, and the end of what it read last, so that an
// event name split between two reads still counts.
struct Stream {
    int fd = -1;
    std::string carry;
    // Set at the first whole state, so that a viewer is counted in started_ once.
    bool started = false;
};

// Returns a connected socket with the request already sent, or -1 with nothing left open. The
// connect blocks, so streams are dialled one after another.
int connect_stream(std::uint16_t port) {
    static const std::string request = "GET /api/events HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (fd < 0 || ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
        ::send(fd, request.data(), request.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(request.size())) {
        if (fd >= 0) ::close(fd);
        return -1;
    }
    return fd;
}

// Resumes after each match, so matches do not overlap.
long count_of(std::string_view text, std::string_view marker) {
    long n = 0;
    for (auto at = text.find(marker); at != std::string_view::npos; at = text.find(marker, at + marker.size())) ++n;
    return n;
}

}  // namespace

void StreamViewers::start(std::uint16_t port, int count) {
    // The thread uses this object until it ends; the destructor calls finish so that it cannot
    // outlive the counters.
    thread_ = std::thread([this, port, count] { run(port, count); });
}

void StreamViewers::finish() {
    // The flag must be up before the join, or the thread would never leave its loop. Nothing
    // lowers it again, so an object serves one run.
    stop_ = true;
    if (thread_.joinable()) thread_.join();
}

void StreamViewers::run(std::uint16_t port, int count) {
    const int ep = ::epoll_create1(EPOLL_CLOEXEC);
    // Sized once and never grown: epoll events refer to streams by their index here.
    std::vector<Stream> streams(static_cast<std::size_t>(count));
    for (int i = 0; i < count; ++i) {
        Stream& s = streams[static_cast<std::size_t>(i)];
        s.fd = connect_stream(port);
        // A failed dial leaves its slot at -1 and is missing from open_, but the rest are still
        // tried.
        if (s.fd < 0) continue;
        epoll_event ev{};
        ev.events = EPOLLIN;
        ev.data.u32 = static_cast<std::uint32_t>(i);
        ::epoll_ctl(ep, EPOLL_CTL_ADD, s.fd, &ev);
        ++open_;
    }
    // Set after the last attempt, whether or not it succeeded, so a caller that waits for it reads
    // a settled open_.
    dialled_ = true;
    std::vector<char> buffer(1 << 16);
    std::vector<epoll_event> events(256);
    while (!stop_) {
        // The 100 ms limit lets the loop notice stop_ even when no stream has data.
        const int n = ::epoll_wait(ep, events.data(), static_cast<int>(events.size()), 100);
        for (int e = 0; e < n; ++e) {
            Stream& s = streams[events[static_cast<std::size_t>(e)].data.u32];
            // One read per event. epoll is level-triggered here, so anything beyond 64 KiB is
            // reported again on the next wait, and one busy stream does not hold up the others.
            const ssize_t got = ::recv(s.fd, buffer.data(), buffer.size(), MSG_DONTWAIT);
            // End of stream or a real error retires the stream; EAGAIN and EINTR only mean there
            // is nothing to read this time.
            if (got == 0 || (got < 0 && errno != EAGAIN && errno != EINTR)) {
                ::epoll_ctl(ep, EPOLL_CTL_DEL, s.fd, nullptr);
                ::close(s.fd);
                s.fd = -1;
                --open_;
                continue;
            }
            if (got < 0) continue;
            // If one read ends in "event: sta" and the next begins "te\n", the name is found only
            // in the joined text.
            std::string text = s.carry;
            text.append(buffer.data(), static_cast<std::size_t>(got));
            const long wholes = count_of(text, whole_marker);
            const long updates = count_of(text, update_marker);
            // Outside the recording test, so first states count as soon as they come, including
            // before recording begins.
            if (!s.started && wholes > 0) {
                s.started = true;
                ++started_;
            }
            if (recording_) {
                // Adds only the fresh bytes; the carried ones were already counted in their own
                // read.
                bytes_ += got;
                wholes_ += wholes;
                updates_ += updates;
            }
            // Keep less than a marker: what is kept cannot be counted twice.
            const std::size_t keep = std::min(text.size(), whole_marker.size() - 1);
            s.carry = text.substr(text.size() - keep);
        }
    }
    for (Stream& s : streams)
        if (s.fd >= 0) ::close(s.fd);
    ::close(ep);
}

TickLateness tick_lateness(const std::string& metrics_text) {
    TickLateness out;
    std::istringstream lines(metrics_text);
    const std::string name = "ovalhub_tick_lateness_seconds";
    for (std::string line; std::getline(lines, line);) {
        // Matches at the start of the line only, which also passes over the "# HELP" and "# TYPE"
        // lines.
        if (line.rfind(name, 0) != 0) continue;
        const auto space = line.rfind(' ');
        if (space == std::string::npos) continue;
        const double value = std::strtod(line.c_str() + space + 1, nullptr);
        const std::string key = line.substr(0, space);
        if (key == name + "_sum") {
            out.sum_s = value;
        } else if (key == name + "_count") {
            out.count = value;
        } else if (const auto le = key.find("le=\""); le != std::string::npos) {
            // For le="0.005" this cuts out 0.005: le + 4 steps past the four characters le=" and
            // the closing quote ends it. Buckets keep the order of the text.
            const std::string bound = key.substr(le + 4, key.find('"', le + 4) - le - 4);
            out.buckets.emplace_back(bound == "+Inf" ? INFINITY : std::strtod(bound.c_str(), nullptr), value);
        }
    }
    return out;
}

std::string lateness_between(const TickLateness& before, const TickLateness& after) {
    const double ticks = after.count - before.count;
    // No ticks in between, or a count that fell, gives nothing to divide by. Buckets are compared
    // by position, so both scrapes need the same bounds.
    if (ticks <= 0 || after.buckets.size() != before.buckets.size()) return "not measured";
    std::string p99 = "?";
    for (std::size_t i = 0; i < after.buckets.size(); ++i) {
        // Counts are cumulative, so the first bucket to hold 99% of the new ticks bounds the
        // percentile: with 1800 ticks, the first to grow by at least 1782.
        if (after.buckets[i].second - before.buckets[i].second < 0.99 * ticks) continue;
        char bound[32];
        // The infinite bucket has no bound to print, so the last finite one is given as a lower
        // limit.
        if (std::isinf(after.buckets[i].first))
            std::snprintf(bound, sizeof bound, "> %.0f ms", after.buckets[i - (i > 0 ? 1 : 0)].first * 1000);
        else
            std::snprintf(bound, sizeof bound, "<= %.1f ms", after.buckets[i].first * 1000);
        p99 = bound;
        break;
    }
    char text[96];
    // A sum that grew by 0.216 s over 1800 ticks gives a mean of 0.120 ms.
    std::snprintf(text, sizeof text, "mean %.3f ms, p99 %s (%.0f ticks)", (after.sum_s - before.sum_s) / ticks * 1000,
                  p99.c_str(), ticks);
    return text;
}
