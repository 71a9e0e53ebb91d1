// Programs run beside a test or a tool (POSIX fork/exec): a pipe on the
// child's standard input for console lines, its standard output and error
// together either collected without blocking (so one caller can follow
// several children at once) or written to a file, and the ways to end it.
// Also free TCP ports, and a start that tries another port when the one
// picked was taken before the child could bind it.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kit {

using Millis = std::chrono::milliseconds;

struct StartOptions {
    bool pipe_stdin = true;    // false: standard input is /dev/null
    std::string output_file;   // both streams to this file (truncated); empty: a pipe
    bool search_path = false;  // argv[0] looked up in PATH, as a shell does
    // "NAME=value" entries the child gets on top of the caller's environment
    // (replacing a variable of the same name).
    std::vector<std::string> env;
};

// A started child's process id and our ends of its pipes (-1 when none);
// pid -1 when it could not be started.
struct Spawned {
    pid_t pid = -1;
    int stdin_fd = -1;
    int output_fd = -1;
};
Spawned spawn(const std::vector<std::string>& argv, const StartOptions& options = {});

// The child's wait status once it has ended (it is reaped then), without
// waiting; also a status (of -1) when it is not ours to wait for.
std::optional<int> try_wait(pid_t pid);
// The same, waiting up to `timeout`.
std::optional<int> wait_status(pid_t pid, Millis timeout);
// The exit status, or 128 + the signal that ended it.
int exit_code(int wait_status);

// Ends the child: `quit_line` on its standard input first when given, then
// SIGTERM, then SIGKILL, `grace` apart. Closes `stdin_fd` and returns the
// wait status.
int stop(pid_t pid, int& stdin_fd, const std::string& quit_line, Millis grace = Millis{3000});

class ChildProcess {
public:
    static constexpr Millis default_timeout{10000};

    // argv[0] is the program's path.
    explicit ChildProcess(const std::vector<std::string>& argv, const StartOptions& options = {});
    ChildProcess(const std::string& path, const std::vector<std::string>& args);
    // Kills the child when it still runs.
    ~ChildProcess();
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    bool started() const { return pid_ > 0; }
    pid_t pid() const { return pid_; }

    // False when the pipe is gone.
    bool write_stdin(std::string_view text);
    bool write_line(const std::string& line) { return write_stdin(line + "\n"); }
    void close_stdin();

    // Hands the output pipe over to the caller, who reads and closes it; the
    // object collects nothing more.
    int take_output_fd();

    // Everything printed so far.
    const std::string& output();
    // Every complete line printed so far.
    const std::vector<std::string>& lines();
    int count(const std::string& line);

    // Waits until the output holds `text`; false on time-out or end of output.
    bool wait_for(const std::string& text, Millis timeout = default_timeout);
    // Waits until the `times`-th line (counting from the first line printed)
    // that satisfies `match` has arrived, and returns it.
    std::optional<std::string> wait_for_line(const std::function<bool(const std::string&)>& match, Millis timeout,
                                             int times = 1);
    std::optional<std::string> wait_for_line(const std::string& exact, int times = 1, Millis timeout = default_timeout);
    std::optional<std::string> wait_for_line(const std::string& exact, Millis timeout) {
        return wait_for_line(exact, 1, timeout);
    }
    // Collects output for a while, e.g. to show that a line did not come.
    void read_for(Millis span);

    // The exit status (or 128 + signal) once the child has ended, without waiting.
    std::optional<int> exit_status();
    // Waits for the child to end, collecting its output meanwhile; its exit
    // status, or nothing if it still runs after `timeout`.
    std::optional<int> wait_exit(Millis timeout = default_timeout);

    // Sends the signal; nothing once the child has ended.
    void signal(int sig);
    // SIGTERM, and waits for the end.
    void terminate();
    // SIGKILL, and reaps it.
    void kill();
    // As kit::stop: the console line, SIGTERM, SIGKILL; the exit status.
    int stop(const std::string& quit_line, Millis grace = Millis{3000});

private:
    bool wait_until(const std::function<bool()>& done, Millis timeout);
    bool drain(int timeout_ms);

    pid_t pid_ = -1;
    int stdin_fd_ = -1;
    int stdout_fd_ = -1;
    bool output_ended_ = false;
    std::string output_;
    std::size_t line_start_ = 0;
    std::vector<std::string> lines_;
    std::optional<int> exit_status_;
};

// A TCP port on 127.0.0.1 that was free a moment ago; 0 when none was had.
std::uint16_t free_tcp_port();

// Whether the output has the line the host and the sniffer print when their
// port was taken: "cannot listen on port N" (with " at ADDRESS" or without,
// then ": " and the system's reason).
bool reports_port_taken(const std::string& output, std::uint16_t port);

// A child that listens on a port picked free.
struct Listening {
    std::unique_ptr<ChildProcess> child;
    std::uint16_t port = 0;
};

// Starts argv_for(port) on a free port and waits for a line that starts with
// ready_for(port). A port picked free can be taken by another program before
// the child binds it: when the child says so (reports_port_taken), it is
// started again on another port, a few times. The child as it came up, or the
// last attempt's (which has not printed the ready line) when it did not.
Listening start_listening(const std::function<std::vector<std::string>(std::uint16_t)>& argv_for,
                          const std::function<std::string(std::uint16_t)>& ready_for,
                          Millis timeout = ChildProcess::default_timeout, int attempts = 5,
                          const StartOptions& options = {});

}  // namespace kit
