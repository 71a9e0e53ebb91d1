/*
 * Starts child programs, probes them over loopback, and measures what they cost in CPU time,
 * memory and context switches. A Child from spawn_child is passed by reference to the calls that
 * poll or stop it, which set its pid to -1 once it has been waited for, so later calls see that it
 * is gone. Readiness and usage are read as text from /proc, while HTTP checks go through one
 * shared request helper. Two self-contained benchmarks time a pipe wake-up and a small TCP send on
 * the calling thread, giving base costs in microseconds.
 */
#include "load_process.h"

#include "child_process.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <signal.h>
#include <sys/epoll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <thread>

namespace {

// A file that can't be opened gives an empty string, so the /proc readers below meet a vanished
// process as missing fields, not as an error.
std::string read_file(const std::string& path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

}  // namespace

Child spawn_child(const std::vector<std::string>& argv, const std::string& log_path, bool keep_stdin) {
    kit::StartOptions options;
    options.pipe_stdin = keep_stdin;
    options.output_file = log_path;
    options.search_path = true;
    const kit::Spawned spawned = kit::spawn(argv, options);
    return Child{spawned.pid, spawned.stdin_fd, log_path};
}

// Not a pure query: once the wait reports the child finished, pid becomes -1. Further calls then
// return false without waiting on a pid the system may have reused, and stop_child returns -1.
bool child_running(Child& child) {
    if (child.pid <= 0) return false;
    if (!kit::try_wait(child.pid)) return true;
    child.pid = -1;
    return false;
}

// Finds a listener without connecting to it, so the child sees no stray connection. Only the IPv4
// table is read, and the local address is ignored. In the sample row, 0913 is hex for port 2323.
bool listening_on(std::uint16_t port) {
    // "  0: 0100007F:0913 00000000:0000 0A ...": local address:port in hex, then
    // the remote one, then the state (0A: listening).
    std::istringstream table(read_file("/proc/net/tcp"));
    std::string line;
    std::getline(table, line);  // the heading
    while (std::getline(table, line)) {
        std::istringstream fields(line);
        std::string slot, local, remote, state;
        if (!(fields >> slot >> local >> remote >> state)) continue;
        const auto colon = local.find(':');
        if (colon == std::string::npos || state != "0A") continue;
        if (std::strtoul(local.c_str() + colon + 1, nullptr, 16) == port) return true;
    }
    return false;
}

// Polls every 10 ms and gives up early if the child exits. The bound is inclusive: a timeout of 0
// still checks once, and 100 checks up to 11 times. Only the sleeps are counted, so the real wait
// runs somewhat longer.
bool wait_for_listener(Child& child, std::uint16_t port, int timeout_ms) {
    for (int waited = 0; waited <= timeout_ms; waited += 10) {
        if (listening_on(port)) return true;
        if (!child_running(child)) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

namespace {

// A GET of `path` sent to the loopback port, each step bounded by a second:
// the socket to read the answer from, or -1.
int send_get(std::uint16_t port, const std::string& path) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    // The receive limit stays on the returned socket and applies to each recv, not to the whole
    // answer. On Linux the send limit also bounds connect.
    const timeval second{1, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &second, sizeof second);
    ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &second, sizeof second);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(port);
    const std::string request = "GET " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n";
    if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
        ::send(fd, request.data(), request.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(request.size())) {
        ::close(fd);
        // The socket is already closed here, so callers own a descriptor only when the result is
        // not -1.
        return -1;
    }
    return fd;
}

}  // namespace

// Returns 0 when the connection fails or no status line can be parsed, which no real HTTP status
// equals.
int http_get_status(std::uint16_t port, const std::string& path) {
    const int fd = send_get(port, path);
    if (fd < 0) return 0;
    // The status line is all that is wanted: "HTTP/1.1 200 OK".
    char head[64] = {};
    std::size_t got = 0;
    // The status line may arrive in pieces, so reading goes on until a newline. At most 63 bytes
    // are stored, leaving the last zero to end the string for sscanf.
    while (got < sizeof head - 1) {
        const ssize_t n = ::recv(fd, head + got, sizeof head - 1 - got, 0);
        if (n <= 0) break;
        got += static_cast<std::size_t>(n);
        if (std::memchr(head, '\n', got) != nullptr) break;
    }
    ::close(fd);
    int status = 0;
    if (std::sscanf(head, "HTTP/%*d.%*d %d", &status) != 1) status = 0;
    return status;
}

// Returns the raw answer, status line and headers included. The loop ends when the server closes,
// which the request's "Connection: close" asks for, or when a recv fails or times out; what has
// arrived by then is still returned.
std::string http_get(std::uint16_t port, const std::string& path) {
    const int fd = send_get(port, path);
    if (fd < 0) return {};
    std::string answer;
    char buffer[4096];
    for (ssize_t n; (n = ::recv(fd, buffer, sizeof buffer, 0)) > 0;) answer.append(buffer, static_cast<std::size_t>(n));
    ::close(fd);
    return answer;
}

bool send_line(const Child& child, const std::string& line) {
    if (child.stdin_fd < 0) return false;
    const std::string text = line + "\n";
    return ::write(child.stdin_fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
}

// Gives the exit code only for a normal exit; a child ended by a signal, or one already waited
// for, gives -1.
int stop_child(Child& child, const std::string& quit_line) {
    if (child.pid <= 0) return -1;
    const int status = kit::stop(child.pid, child.stdin_fd, quit_line);
    child.pid = -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

namespace {

// Returns user plus system time in seconds, or -1 when the file is missing. The kernel counts in
// clock ticks: at 100 ticks a second, utime 150 and stime 50 make 2.0.
double stat_cpu_seconds(const std::string& path) {
    const std::string stat = read_file(path);
    // The command name may hold spaces; the fields after it are plain.
    const auto close = stat.rfind(')');
    if (close == std::string::npos) return -1;
    // Skips the parenthesis and the space after it, so the first field read is the state.
    std::istringstream fields(stat.substr(close + 2));
    std::string field;
    unsigned long long utime = 0, stime = 0;
    // Fields from the state (3rd) on; utime is the 14th, stime the 15th.
    for (int n = 3; n <= 15 && fields >> field; ++n) {
        if (n == 14) utime = std::stoull(field);
        if (n == 15) stime = std::stoull(field);
    }
    return static_cast<double>(utime + stime) / static_cast<double>(::sysconf(_SC_CLK_TCK));
}

}  // namespace

double cpu_seconds(pid_t pid) { return stat_cpu_seconds("/proc/" + std::to_string(pid) + "/stat"); }

// The main thread's id equals the process id, so its entry under task/ has the same number.
// cpu_seconds covers the whole process instead.
double main_thread_cpu_seconds(pid_t pid) {
    return stat_cpu_seconds("/proc/" + std::to_string(pid) + "/task/" + std::to_string(pid) + "/stat");
}

long peak_rss_kib(pid_t pid) {
    std::istringstream status(read_file("/proc/" + std::to_string(pid) + "/status"));
    std::string line;
    // The value is in kB with padding before and a unit after; stol skips the first and stops at
    // the second.
    while (std::getline(status, line))
        if (line.rfind("VmHWM:", 0) == 0) return std::stol(line.substr(6));
    return -1;
}

long context_switches(pid_t pid) {
    std::istringstream status(read_file("/proc/" + std::to_string(pid) + "/status"));
    std::string line;
    long total = 0;
    while (std::getline(status, line)) {
        const auto colon = line.find(':');
        if (colon == std::string::npos) continue;
        const std::string key = line.substr(0, colon);
        if (key == "voluntary_ctxt_switches" || key == "nonvoluntary_ctxt_switches")
            total += std::stol(line.substr(colon + 1));
    }
    return total;
}

// Returns the CPU time this thread spends per wake-up, covering epoll_wait and read but not the
// writer's work.
double wake_cost_us() {
    int pipe_fds[2];
    if (::pipe2(pipe_fds, O_CLOEXEC) != 0) return -1;
    const int ep = ::epoll_create1(EPOLL_CLOEXEC);
    epoll_event watch{};
    watch.events = EPOLLIN;
    ::epoll_ctl(ep, EPOLL_CTL_ADD, pipe_fds[0], &watch);
    constexpr int wakes = 1000;
    // Another thread stands in for a client: one byte a millisecond.
    std::thread writer([&] {
        for (int i = 0; i < wakes; ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
            if (::write(pipe_fds[1], "x", 1) != 1) break;
        }
    });
    auto thread_cpu_us = [] {
        rusage ru{};
        ::getrusage(RUSAGE_THREAD, &ru);
        return (ru.ru_utime.tv_sec + ru.ru_stime.tv_sec) * 1e6 +
               static_cast<double>(ru.ru_utime.tv_usec + ru.ru_stime.tv_usec);
    };
    const double before = thread_cpu_us();
    int got = 0;
    char buffer[64];
    while (got < wakes) {
        epoll_event ev{};
        if (::epoll_wait(ep, &ev, 1, 10) <= 0) continue;  // a time limit, as the host's wait has
        const ssize_t n = ::read(pipe_fds[0], buffer, sizeof buffer);
        if (n <= 0) break;
        // Counts bytes, not wake-ups, so bytes that pile up and are read together still bring the
        // loop to its end.
        got += static_cast<int>(n);
    }
    const double used = thread_cpu_us() - before;
    // The writer uses the pipe and this frame's variables, so it must finish before the
    // descriptors are closed.
    writer.join();
    ::close(ep);
    ::close(pipe_fds[0]);
    ::close(pipe_fds[1]);
    return used / wakes;
}

// Returns the CPU time of one small send. With reader_waits, a thread sleeps in epoll on the far
// end, so the send includes waking it; without, nobody waits and this thread empties the socket
// between timed sends.
double send_cost_us(bool reader_waits) {
    // A loopback connection whose far end waits for input, as a car's game does.
    const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    // Port 0 lets the kernel choose a free one; getsockname writes it back into the address that
    // connect uses below.
    if (::bind(listener, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(listener, 1) != 0 ||
        ::getsockname(listener, reinterpret_cast<sockaddr*>(&a), &len) != 0) {
        ::close(listener);
        return -1;
    }
    const int sender = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (::connect(sender, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        ::close(sender);
        ::close(listener);
        return -1;
    }
    const int one = 1;
    ::setsockopt(sender, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    // Connecting first on the same thread doesn't deadlock, since the kernel completes the
    // handshake through the listen backlog.
    const int receiver = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
    constexpr int sends = 1000;
    constexpr std::size_t packet = 57;  // a framed MASTERPOS
    auto drain = [&] {
        char buffer[4096];
        while (::recv(receiver, buffer, sizeof buffer, MSG_DONTWAIT) > 0) {
        }
    };
    std::thread reader([&] {
        if (!reader_waits) return;
        const int ep = ::epoll_create1(EPOLL_CLOEXEC);
        epoll_event watch{};
        watch.events = EPOLLIN;
        ::epoll_ctl(ep, EPOLL_CTL_ADD, receiver, &watch);
        char buffer[4096];
        std::size_t got = 0;
        while (got < sends * packet) {
            epoll_event ev{};
            if (::epoll_wait(ep, &ev, 1, 10) <= 0) continue;
            const ssize_t n = ::recv(receiver, buffer, sizeof buffer, 0);
            if (n <= 0) break;
            got += static_cast<std::size_t>(n);
        }
        ::close(ep);
    });
    auto thread_cpu_ns = [] {
        timespec ts{};
        ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
        return static_cast<double>(ts.tv_sec) * 1e9 + static_cast<double>(ts.tv_nsec);
    };
    const char data[packet] = {};
    double used_ns = 0;
    for (int i = 0; i < sends; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
        const double before = thread_cpu_ns();
        if (::send(sender, data, packet, MSG_NOSIGNAL) != static_cast<ssize_t>(packet)) break;
        // Only the send lies between the two clock readings, so the sleep and the draining stay
        // out of the result.
        used_ns += thread_cpu_ns() - before;
        // Read in bulk now and then, so the receive buffer never fills.
        if (!reader_waits && i % 50 == 49) drain();
    }
    ::shutdown(sender, SHUT_WR);
    // The shutdown above makes the reader's recv return 0 if sending stopped early; without it
    // this join could wait forever.
    reader.join();
    for (int fd : {sender, receiver, listener}) ::close(fd);
    return used_ns / sends / 1000;
}

// Raises the soft limit to the hard one, which needs no privilege, then reads it back so the
// result is the limit in force. Returns -1 if the limit can't be read at first.
long raise_open_files_limit() {
    rlimit limit{};
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0) return -1;
    if (limit.rlim_cur < limit.rlim_max) {
        limit.rlim_cur = limit.rlim_max;
        ::setrlimit(RLIMIT_NOFILE, &limit);
        ::getrlimit(RLIMIT_NOFILE, &limit);
    }
    return static_cast<long>(limit.rlim_cur);
}

std::uint16_t free_port() { return kit::free_tcp_port(); }
