// Starts a program as a child process with pipes on its standard input and
// output (standard error goes to the same pipe as output), reads its output
// line by line with time limits, and kills it when the object goes away.
// POSIX only: fork and exec.
#pragma once

#include <poll.h>
#include <signal.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

class ChildProcess {
public:
    using Millis = std::chrono::milliseconds;

    ChildProcess(const std::string& path, const std::vector<std::string>& args) {
        int in[2];
        int out[2];
        if (::pipe(in) != 0) throw std::runtime_error("pipe failed");
        if (::pipe(out) != 0) {
            ::close(in[0]);
            ::close(in[1]);
            throw std::runtime_error("pipe failed");
        }
        // Everything the child needs is built before fork: after it, only
        // async-signal-safe calls until exec.
        std::vector<std::string> owned;
        owned.push_back(path);
        owned.insert(owned.end(), args.begin(), args.end());
        std::vector<char*> argv;
        for (auto& a : owned) argv.push_back(a.data());
        argv.push_back(nullptr);

        pid_ = ::fork();
        if (pid_ < 0) {
            for (int fd : {in[0], in[1], out[0], out[1]}) ::close(fd);
            throw std::runtime_error("fork failed");
        }
        if (pid_ == 0) {
            ::dup2(in[0], STDIN_FILENO);
            ::dup2(out[1], STDOUT_FILENO);
            ::dup2(out[1], STDERR_FILENO);
            for (int fd : {in[0], in[1], out[0], out[1]}) ::close(fd);
            ::execv(argv[0], argv.data());
            ::_exit(127);
        }
        ::close(in[0]);
        ::close(out[1]);
        stdin_fd_ = in[1];
        stdout_fd_ = out[0];
    }

    ~ChildProcess() {
        close_stdin();
        if (pid_ > 0 && !exit_status_) {
            ::kill(pid_, SIGKILL);
            int status = 0;
            while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
            }
        }
        if (stdout_fd_ >= 0) ::close(stdout_fd_);
    }

    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    pid_t pid() const { return pid_; }

    // Writes text to the child's standard input; false when the pipe is gone.
    bool write_stdin(std::string_view text) {
        while (!text.empty() && stdin_fd_ >= 0) {
            ssize_t n = ::write(stdin_fd_, text.data(), text.size());
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) return false;
            text.remove_prefix(static_cast<std::size_t>(n));
        }
        return text.empty();
    }

    void close_stdin() {
        if (stdin_fd_ >= 0) ::close(stdin_fd_);
        stdin_fd_ = -1;
    }

    // Next output line (without its line feed), or nothing when none is
    // complete within `timeout` or the output has ended.
    std::optional<std::string> read_line(Millis timeout) {
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        for (;;) {
            if (auto nl = pending_.find('\n'); nl != std::string::npos) {
                std::string line = pending_.substr(0, nl);
                pending_.erase(0, nl + 1);
                lines_.push_back(line);
                return line;
            }
            if (stdout_fd_ < 0 || output_ended_) return std::nullopt;
            const auto left = std::chrono::duration_cast<Millis>(deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0) return std::nullopt;
            pollfd pfd{stdout_fd_, POLLIN, 0};
            int r = ::poll(&pfd, 1, static_cast<int>(left.count()));
            if (r < 0 && errno == EINTR) continue;
            if (r <= 0) return std::nullopt;
            char buffer[4096];
            ssize_t n = ::read(stdout_fd_, buffer, sizeof buffer);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) {
                output_ended_ = true;
                continue;
            }
            pending_.append(buffer, static_cast<std::size_t>(n));
        }
    }

    // Reads lines until one satisfies `match`; that line, or nothing on time-out
    // or end of output.
    std::optional<std::string> wait_for_line(const std::function<bool(const std::string&)>& match, Millis timeout) {
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        for (;;) {
            const auto left = std::chrono::duration_cast<Millis>(deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0) return std::nullopt;
            auto line = read_line(left);
            if (!line) return std::nullopt;
            if (match(*line)) return line;
        }
    }

    std::optional<std::string> wait_for_line(const std::string& exact, Millis timeout) {
        return wait_for_line([&](const std::string& l) { return l == exact; }, timeout);
    }

    // Every line read so far, in order.
    const std::vector<std::string>& lines() const { return lines_; }

    // Waits for the child to end; its exit status (or 128 + signal), or nothing
    // if it is still running after `timeout`.
    std::optional<int> wait_exit(Millis timeout) {
        if (exit_status_) return exit_status_;
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        for (;;) {
            int status = 0;
            pid_t r = ::waitpid(pid_, &status, WNOHANG);
            if (r == pid_) {
                exit_status_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
                return exit_status_;
            }
            if (std::chrono::steady_clock::now() >= deadline) return std::nullopt;
            ::usleep(5000);
        }
    }

private:
    pid_t pid_ = -1;
    int stdin_fd_ = -1;
    int stdout_fd_ = -1;
    bool output_ended_ = false;
    std::string pending_;
    std::vector<std::string> lines_;
    std::optional<int> exit_status_;
};
