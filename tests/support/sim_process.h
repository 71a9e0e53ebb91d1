// A built program run as a child process (POSIX fork/exec) for the end-to-end
// tests: a pipe on its standard input for console lines, its standard output
// and error collected as text without blocking, so a test can follow two
// programs at once. The child is killed when the object goes.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/net.h"

namespace sim_test {

class Program {
public:
    explicit Program(const std::vector<std::string>& argv) {
        int in[2], out[2];
        if (::pipe(in) != 0) return;
        if (::pipe(out) != 0) {
            ::close(in[0]);
            ::close(in[1]);
            return;
        }
        // Built before fork: only async-signal-safe calls in the child.
        std::vector<char*> args;
        for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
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
        stdin_ = in[1];
        stdout_ = out[0];
        ::fcntl(stdout_, F_SETFL, ::fcntl(stdout_, F_GETFL) | O_NONBLOCK);
        ::signal(SIGPIPE, SIG_IGN);  // a child that is gone must not kill the test
    }

    ~Program() {
        if (stdin_ >= 0) ::close(stdin_);
        if (pid_ > 0 && !status_) {
            ::kill(pid_, SIGKILL);
            while (::waitpid(pid_, nullptr, 0) < 0 && errno == EINTR) {
            }
        }
        if (stdout_ >= 0) ::close(stdout_);
    }

    Program(const Program&) = delete;
    Program& operator=(const Program&) = delete;

    bool started() const { return pid_ > 0; }

    void write_line(const std::string& line) {
        const std::string text = line + "\n";
        std::size_t done = 0;
        while (stdin_ >= 0 && done < text.size()) {
            const ssize_t n = ::write(stdin_, text.data() + done, text.size() - done);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) return;
            done += static_cast<std::size_t>(n);
        }
    }

    // Everything the child has printed so far; reads what is waiting, never blocks.
    const std::string& output() {
        char buffer[4096];
        for (;;) {
            if (stdout_ < 0) break;
            const ssize_t n = ::read(stdout_, buffer, sizeof buffer);
            if (n > 0) {
                text_.append(buffer, static_cast<std::size_t>(n));
                continue;
            }
            if (n < 0 && errno == EINTR) continue;
            break;  // nothing waiting, or the end of the output
        }
        return text_;
    }

    // The exit status (128 + signal when killed) once the child has ended.
    std::optional<int> exit_status() {
        if (!status_ && pid_ > 0) {
            int status = 0;
            if (::waitpid(pid_, &status, WNOHANG) == pid_)
                status_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        }
        if (status_) output();
        return status_;
    }

    std::optional<int> wait_exit(std::chrono::milliseconds timeout) {
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        while (!exit_status() && std::chrono::steady_clock::now() < deadline) {
            output();
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return exit_status();
    }

private:
    pid_t pid_ = -1;
    int stdin_ = -1;
    int stdout_ = -1;
    std::string text_;
    std::optional<int> status_;
};

// A TCP port that was free a moment ago.
inline std::uint16_t free_port() {
    net::startup();
    const net::Socket s = net::tcp_socket();
    std::optional<std::uint16_t> port;
    if (s != net::invalid_socket && net::bind_any(s, 0)) port = net::local_port(s);
    net::close_socket(s);
    return port.value_or(0);
}

}  // namespace sim_test
