// The programs the load benchmark runs beside itself (the host, the sniffer,
// socat) and what it reads about them from /proc. Linux only.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <string>
#include <vector>

struct Child {
    pid_t pid = -1;
    int stdin_fd = -1;  // write end of the child's standard input, or -1
    std::string log_path;
};

// Starts `argv` with its output (both streams) in `log_path`; with
// `keep_stdin` its standard input is a pipe we hold, else /dev/null.
Child spawn_child(const std::vector<std::string>& argv, const std::string& log_path, bool keep_stdin);

// True while the child has not ended (it is reaped when it has).
bool child_running(Child& child);

// Whether a socket of this machine listens on the TCP port (IPv4, any
// address), from /proc/net/tcp: no connection is made, so the program behind
// it sees nothing.
bool listening_on(std::uint16_t port);

// Waits until the child listens on the port; false when it ended first or the
// time ran out.
bool wait_for_listener(Child& child, std::uint16_t port, int timeout_ms);

// The status of a GET of `path` from the web server on 127.0.0.1:port, or 0
// when there is no answer within a second.
int http_get_status(std::uint16_t port, const std::string& path);

// The whole answer (head and body) to a GET of `path` from 127.0.0.1:port,
// read until the server closes; empty when there is none within a second.
std::string http_get(std::uint16_t port, const std::string& path);

// One console line to the child's standard input.
bool send_line(const Child& child, const std::string& line);

// Ends the child: a console line first when given, then SIGTERM, then SIGKILL,
// each after a grace period. Returns its exit status, or -1 when signalled.
int stop_child(Child& child, const std::string& quit_line);

// CPU time (user + system) the process has used so far, in seconds, from
// /proc/<pid>/stat; negative when it cannot be read.
double cpu_seconds(pid_t pid);
// The same for the process's main thread alone (the host's loop).
double main_thread_cpu_seconds(pid_t pid);

// Peak resident set size (VmHWM) in KiB from /proc/<pid>/status; -1 when
// unreadable.
long peak_rss_kib(pid_t pid);

// Context switches of the process's main thread so far (voluntary plus
// involuntary, from /proc/<pid>/status): how often it went to sleep and woke.
long context_switches(pid_t pid);

// CPU time, in microseconds, that this machine spends on one wake-up of a
// thread that waits for input (epoll with a time limit) and reads one byte:
// the floor under every pass of an event loop woken by a client here.
double wake_cost_us();

// CPU time, in microseconds, of one 57-byte send on a loopback TCP connection.
// When `reader_waits`, its far end waits for input, as a car's game does:
// what each position packet costs the sender here, the wake-up of the
// receiving process included. Else nobody waits (the data is read later in
// bulk): the send alone, nearer what a send through a network card costs.
double send_cost_us(bool reader_waits);

// Raises this process's soft limit of open files to the hard one: a
// thousand viewers' streams need more than the usual 1024. The limit after.
long raise_open_files_limit();

// A TCP port on 127.0.0.1 that was free a moment ago.
std::uint16_t free_port();
