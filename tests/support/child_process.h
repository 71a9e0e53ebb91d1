// Starts one of the built programs with pipes on its standard input and
// output, for end-to-end tests (POSIX). The child is killed on destruction.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

class ChildProcess {
public:
    explicit ChildProcess(const std::vector<std::string>& argv) {
        int in_pipe[2], out_pipe[2];
        if (::pipe(in_pipe) != 0 || ::pipe(out_pipe) != 0) return;
        pid_ = ::fork();
        if (pid_ == 0) {
            ::dup2(in_pipe[0], 0);
            ::dup2(out_pipe[1], 1);
            ::dup2(out_pipe[1], 2);
            ::close(in_pipe[1]);
            ::close(out_pipe[0]);
            std::vector<char*> args;
            for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
            args.push_back(nullptr);
            ::execv(args[0], args.data());
            ::_exit(127);
        }
        ::close(in_pipe[0]);
        ::close(out_pipe[1]);
        stdin_fd_ = in_pipe[1];
        stdout_fd_ = out_pipe[0];
        ::fcntl(stdout_fd_, F_SETFL, ::fcntl(stdout_fd_, F_GETFL) | O_NONBLOCK);
        ::signal(SIGPIPE, SIG_IGN);
    }

    ~ChildProcess() {
        close_stdin();
        if (stdout_fd_ >= 0) ::close(stdout_fd_);
        if (pid_ > 0 && !exit_status_) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
    }

    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    bool started() const { return pid_ > 0; }

    void write_line(const std::string& line) {
        std::string text = line + "\n";
        if (stdin_fd_ >= 0) [[maybe_unused]] auto n = ::write(stdin_fd_, text.data(), text.size());
    }

    void close_stdin() {
        if (stdin_fd_ >= 0) ::close(stdin_fd_);
        stdin_fd_ = -1;
    }

    // Everything the child has printed so far.
    const std::string& output() {
        drain(0);
        return output_;
    }

    // Waits until the output holds `text` (true) or the time is up (false).
    bool wait_for(const std::string& text, std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
        auto deadline = std::chrono::steady_clock::now() + timeout;
        while (output_.find(text) == std::string::npos) {
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0) return false;
            if (!drain(static_cast<int>(left.count() < 50 ? left.count() : 50)) && exited()) {
                drain(0);
                return output_.find(text) != std::string::npos;
            }
        }
        return true;
    }

    // Waits for the child to end; its exit status, or nothing on time-out.
    std::optional<int> wait_exit(std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
        auto deadline = std::chrono::steady_clock::now() + timeout;
        while (!exited()) {
            if (std::chrono::steady_clock::now() > deadline) return std::nullopt;
            drain(20);
        }
        drain(0);
        return exit_status_;
    }

private:
    // Reads what is there, waiting up to timeout_ms for something; false at end of output.
    bool drain(int timeout_ms) {
        if (stdout_fd_ < 0) return false;
        pollfd p{stdout_fd_, POLLIN, 0};
        if (::poll(&p, 1, timeout_ms) <= 0) return true;
        char buf[4096];
        for (;;) {
            ssize_t n = ::read(stdout_fd_, buf, sizeof buf);
            if (n > 0) {
                output_.append(buf, static_cast<std::size_t>(n));
                continue;
            }
            return n != 0;
        }
    }

    bool exited() {
        if (exit_status_) return true;
        int status = 0;
        if (pid_ > 0 && ::waitpid(pid_, &status, WNOHANG) == pid_) {
            exit_status_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
            return true;
        }
        return false;
    }

    pid_t pid_ = -1;
    int stdin_fd_ = -1;
    int stdout_fd_ = -1;
    std::string output_;
    std::optional<int> exit_status_;
};

// A TCP port that was free a moment ago.
std::uint16_t free_tcp_port();
