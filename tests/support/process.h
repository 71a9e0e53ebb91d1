// Runs one of the built programs as a child process for black-box tests
// (POSIX fork/exec): a pipe on its standard input for console lines, its
// standard output and error collected without blocking, so a test can follow
// several programs at once. The child is killed when the object goes.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/net.h"

class ChildProcess {
public:
    using Millis = std::chrono::milliseconds;
    static constexpr Millis default_timeout{10000};

    // argv[0] is the program's path.
    explicit ChildProcess(const std::vector<std::string>& argv) {
        ::signal(SIGPIPE, SIG_IGN);  // writing to a child that has ended must not kill the test
        int in[2], out[2];
        if (::pipe(in) != 0) return;
        if (::pipe(out) != 0) {
            ::close(in[0]);
            ::close(in[1]);
            return;
        }
        // Everything the child needs is built before fork: after it, only
        // async-signal-safe calls until exec.
        std::vector<std::string> owned = argv;
        std::vector<char*> args;
        for (auto& a : owned) args.push_back(a.data());
        args.push_back(nullptr);
        pid_ = ::fork();
        if (pid_ == 0) {
            ::dup2(in[0], STDIN_FILENO);
            ::dup2(out[1], STDOUT_FILENO);
            ::dup2(out[1], STDERR_FILENO);
            for (int fd : {in[0], in[1], out[0], out[1]}) ::close(fd);
            ::execv(args[0], args.data());
            ::_exit(127);
        }
        ::close(in[0]);
        ::close(out[1]);
        if (pid_ < 0) {
            ::close(in[1]);
            ::close(out[0]);
            return;
        }
        stdin_fd_ = in[1];
        stdout_fd_ = out[0];
        ::fcntl(stdout_fd_, F_SETFL, ::fcntl(stdout_fd_, F_GETFL) | O_NONBLOCK);
    }
    ChildProcess(const std::string& path, const std::vector<std::string>& args) : ChildProcess(with_path(path, args)) {}

    ~ChildProcess() {
        close_stdin();
        if (pid_ > 0 && !exit_status_) {
            ::kill(pid_, SIGKILL);
            while (::waitpid(pid_, nullptr, 0) < 0 && errno == EINTR) {
            }
        }
        if (stdout_fd_ >= 0) ::close(stdout_fd_);
    }

    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    bool started() const { return pid_ > 0; }
    pid_t pid() const { return pid_; }

    // False when the pipe is gone.
    bool write_stdin(std::string_view text) {
        while (!text.empty() && stdin_fd_ >= 0) {
            ssize_t n = ::write(stdin_fd_, text.data(), text.size());
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) return false;
            text.remove_prefix(static_cast<std::size_t>(n));
        }
        return text.empty();
    }
    bool write_line(const std::string& line) { return write_stdin(line + "\n"); }

    void close_stdin() {
        if (stdin_fd_ >= 0) ::close(stdin_fd_);
        stdin_fd_ = -1;
    }

    // Everything printed so far.
    const std::string& output() {
        drain(0);
        return output_;
    }

    // Every complete line printed so far.
    const std::vector<std::string>& lines() {
        drain(0);
        return lines_;
    }

    int count(const std::string& line) {
        drain(0);
        int n = 0;
        for (const auto& l : lines_) n += l == line;
        return n;
    }

    // Waits until the output holds `text`; false on time-out or end of output.
    bool wait_for(const std::string& text, Millis timeout = default_timeout) {
        return wait_until([&] { return output_.find(text) != std::string::npos; }, timeout);
    }

    // Waits until the `times`-th line (counting from the first line printed)
    // that satisfies `match` has arrived, and returns it.
    std::optional<std::string> wait_for_line(const std::function<bool(const std::string&)>& match, Millis timeout,
                                             int times = 1) {
        std::optional<std::string> found;
        wait_until(
            [&] {
                int n = 0;
                for (const auto& l : lines_)
                    if (match(l) && ++n == times) {
                        found = l;
                        return true;
                    }
                return false;
            },
            timeout);
        return found;
    }
    std::optional<std::string> wait_for_line(const std::string& exact, int times = 1, Millis timeout = default_timeout) {
        return wait_for_line([&](const std::string& l) { return l == exact; }, timeout, times);
    }
    std::optional<std::string> wait_for_line(const std::string& exact, Millis timeout) {
        return wait_for_line(exact, 1, timeout);
    }

    // Collects output for a while, e.g. to show that a line did not come.
    void read_for(Millis span) {
        wait_until([] { return false; }, span);
    }

    // The exit status (or 128 + signal) once the child has ended, without waiting.
    std::optional<int> exit_status() {
        if (!exit_status_ && pid_ > 0) {
            int status = 0;
            if (::waitpid(pid_, &status, WNOHANG) == pid_)
                exit_status_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        }
        return exit_status_;
    }

    // Waits for the child to end, collecting its output meanwhile; its exit
    // status, or nothing if it still runs after `timeout`.
    std::optional<int> wait_exit(Millis timeout = default_timeout) {
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        while (!exit_status()) {
            if (std::chrono::steady_clock::now() >= deadline) return std::nullopt;
            drain(5);
        }
        while (drain(100)) {
        }
        return exit_status_;
    }

    void terminate() {
        if (pid_ > 0 && !exit_status_) ::kill(pid_, SIGTERM);
        wait_exit();
    }

private:
    static std::vector<std::string> with_path(const std::string& path, const std::vector<std::string>& args) {
        std::vector<std::string> argv{path};
        argv.insert(argv.end(), args.begin(), args.end());
        return argv;
    }

    template <class Done>
    bool wait_until(Done done, Millis timeout) {
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        for (;;) {
            drain(0);
            if (done()) return true;
            const auto left = std::chrono::duration_cast<Millis>(deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0) return false;
            if (!drain(static_cast<int>(left.count() < 50 ? left.count() : 50)) && output_ended_) {
                drain(0);
                return done();
            }
        }
    }

    // Reads what is there, waiting up to timeout_ms for something; false once
    // the output has ended or nothing came.
    bool drain(int timeout_ms) {
        if (stdout_fd_ < 0 || output_ended_) return false;
        pollfd p{stdout_fd_, POLLIN, 0};
        int r = ::poll(&p, 1, timeout_ms);
        if (r <= 0) return false;
        bool got = false;
        char buffer[4096];
        for (;;) {
            ssize_t n = ::read(stdout_fd_, buffer, sizeof buffer);
            if (n > 0) {
                got = true;
                output_.append(buffer, static_cast<std::size_t>(n));
                continue;
            }
            if (n == 0) output_ended_ = true;
            break;
        }
        std::size_t nl;
        while ((nl = output_.find('\n', line_start_)) != std::string::npos) {
            lines_.push_back(output_.substr(line_start_, nl - line_start_));
            line_start_ = nl + 1;
        }
        return got;
    }

    pid_t pid_ = -1;
    int stdin_fd_ = -1;
    int stdout_fd_ = -1;
    bool output_ended_ = false;
    std::string output_;
    std::size_t line_start_ = 0;
    std::vector<std::string> lines_;
    std::optional<int> exit_status_;
};

// A TCP port that was free a moment ago.
inline std::uint16_t free_tcp_port() {
    net::startup();
    net::Socket s = net::tcp_socket();
    std::optional<std::uint16_t> port;
    if (s != net::invalid_socket && net::bind_any(s, 0)) port = net::local_port(s);
    net::close_socket(s);
    return port.value_or(0);
}
