/*
 * Starts programs with fork and exec and follows them until they end. spawn prepares pipes,
 * arguments and environment and returns bare descriptors, which ChildProcess then owns. Its waits
 * run through drain, which moves what the pipe holds into output_ and cuts it into lines_, so
 * everything happens on the calling thread. A child can be reaped only once, so exit_status_ keeps
 * the result, and signal, kill and stop look at it before they touch the pid. start_listening
 * builds on this to find a port the child can really bind.
 */
#include "child_process.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <thread>

namespace kit {

namespace {

// Loops because write may take only part of the text. A descriptor of -1 gives false when there is
// text to write, while empty text succeeds on any descriptor.
bool write_all(int fd, std::string_view text) {
    while (!text.empty() && fd >= 0) {
        const ssize_t n = ::write(fd, text.data(), text.size());
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        text.remove_prefix(static_cast<std::size_t>(n));
    }
    return text.empty();
}

// Resetting to -1 makes a second call harmless; the old number may by then belong to another open
// file.
void close_fd(int& fd) {
    if (fd >= 0) ::close(fd);
    fd = -1;
}

std::vector<std::string> with_path(const std::string& path, const std::vector<std::string>& args) {
    std::vector<std::string> argv{path};
    argv.insert(argv.end(), args.begin(), args.end());
    return argv;
}

}  // namespace

// A failed pipe, open or fork gives pid -1. A program that cannot be executed does not: the pid is
// real, and the child writes the reason to its output and ends with 127.
Spawned spawn(const std::vector<std::string>& argv, const StartOptions& options) {
    Spawned spawned;
    if (argv.empty()) return spawned;
    // Writing to a child that has ended must not kill the caller.
    ::signal(SIGPIPE, SIG_IGN);
    // Close-on-exec everywhere: a later child must not hold this one's pipes
    // open (dup2 clears the flag on the copies the child keeps).
    int in[2] = {-1, -1};
    int out[2] = {-1, -1};
    const bool to_file = !options.output_file.empty();
    if (options.pipe_stdin && ::pipe2(in, O_CLOEXEC) != 0) return spawned;
    const int null_in = options.pipe_stdin ? -1 : ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    if (to_file) {
        // One open file serves both streams through dup2, so they share a write position and do
        // not overwrite each other. out[0] stays -1, which leaves the caller nothing to read.
        out[1] = ::open(options.output_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    } else if (::pipe2(out, O_CLOEXEC) != 0) {
        out[0] = out[1] = -1;
    }
    auto close_all = [&] {
        for (int* fd : {&in[0], &in[1], &out[0], &out[1]}) close_fd(*fd);
        if (null_in >= 0) ::close(null_in);
    };
    if (out[1] < 0 || (!options.pipe_stdin && null_in < 0)) {
        close_all();
        return spawned;
    }
    // Everything the child needs is built before fork: after it, only
    // async-signal-safe calls until exec.
    std::vector<std::string> owned = argv;
    // These pointers lead into the strings of `owned`, which must not change before exec. The list
    // has to end with a null pointer.
    std::vector<char*> args;
    for (auto& a : owned) args.push_back(a.data());
    args.push_back(nullptr);
    // The environment: the caller's, less what `env` replaces, then `env`.
    std::vector<std::string> env_owned;
    for (char** e = environ; *e != nullptr; ++e) {
        const std::string entry = *e;
        // The name keeps its '=' so that only whole names match: for "FOO=1" it is "FOO=", which
        // "FOO=2" replaces and "FOOBAR=2" does not.
        const std::string name = entry.substr(0, entry.find('=') + 1);
        bool replaced = false;
        for (const std::string& extra : options.env) replaced = replaced || extra.rfind(name, 0) == 0;
        if (!replaced) env_owned.push_back(entry);
    }
    env_owned.insert(env_owned.end(), options.env.begin(), options.env.end());
    std::vector<char*> envp;
    for (auto& e : env_owned) envp.push_back(e.data());
    envp.push_back(nullptr);
    const std::string cannot = owned[0] + ": cannot be started: ";
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::dup2(options.pipe_stdin ? in[0] : null_in, STDIN_FILENO);
        ::dup2(out[1], STDOUT_FILENO);
        ::dup2(out[1], STDERR_FILENO);
        // Exec returns only when it failed. Standard error already leads to the output pipe or
        // file, so the message below reaches whoever reads the child's output.
        if (options.search_path)
            ::execvpe(args[0], args.data(), envp.data());
        else
            ::execve(args[0], args.data(), envp.data());
        const char* why = std::strerror(errno);
        write_all(STDERR_FILENO, cannot);
        write_all(STDERR_FILENO, why);
        write_all(STDERR_FILENO, "\n");
        ::_exit(127);
    }
    close_fd(in[0]);
    // The parent must give up its copy of the write end, or reading the pipe would never reach its
    // end after the child exits.
    close_fd(out[1]);
    if (null_in >= 0) ::close(null_in);
    if (pid < 0) {
        close_all();
        return spawned;
    }
    spawned.pid = pid;
    spawned.stdin_fd = in[1];
    spawned.output_fd = out[0];
    return spawned;
}

// Three results: nothing while the child runs, its raw wait status once it has ended, and -1 when
// waitpid fails. The raw status still has to go through exit_code.
std::optional<int> try_wait(pid_t pid) {
    // waitpid takes 0 and negative numbers as groups of children, so such a pid could reap one
    // that belongs to someone else.
    if (pid <= 0) return -1;
    int status = 0;
    pid_t r;
    while ((r = ::waitpid(pid, &status, WNOHANG)) < 0 && errno == EINTR) {
    }
    if (r == 0) return std::nullopt;
    return r == pid ? status : -1;
}

// Polls every 5 ms, since waitpid has no time limit of its own. The status is tried before the
// clock, so a timeout of zero still gets one look.
std::optional<int> wait_status(pid_t pid, Millis timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        if (const auto status = try_wait(pid)) return status;
        if (std::chrono::steady_clock::now() >= deadline) return std::nullopt;
        std::this_thread::sleep_for(Millis(5));
    }
}

// An exit with 3 gives 3, an end by SIGTERM (15) gives 143 and one by SIGKILL (9) gives 137, as
// shells report it.
int exit_code(int wait_status) {
    if (WIFEXITED(wait_status)) return WEXITSTATUS(wait_status);
    if (WIFSIGNALED(wait_status)) return 128 + WTERMSIG(wait_status);
    return -1;
}

// Each step runs only when the one before left no status, so SIGKILL can come as late as twice
// `grace`. The pid must be that of a child not yet reaped, because kill takes zero and negative
// numbers as process groups.
int stop(pid_t pid, int& stdin_fd, const std::string& quit_line, Millis grace) {
    std::optional<int> status;
    // When the line cannot be written, for instance because stdin_fd is already -1, the first wait
    // is skipped and SIGTERM follows at once.
    if (!quit_line.empty() && write_all(stdin_fd, quit_line + "\n")) status = wait_status(pid, grace);
    if (!status) {
        ::kill(pid, SIGTERM);
        status = wait_status(pid, grace);
    }
    if (!status) {
        ::kill(pid, SIGKILL);
        int raw = 0;
        while (::waitpid(pid, &raw, 0) < 0 && errno == EINTR) {
        }
        status = raw;
    }
    close_fd(stdin_fd);
    return *status;
}

// ---------------------------------------------------------------- ChildProcess

ChildProcess::ChildProcess(const std::vector<std::string>& argv, const StartOptions& options) {
    const Spawned s = spawn(argv, options);
    pid_ = s.pid;
    stdin_fd_ = s.stdin_fd;
    stdout_fd_ = s.output_fd;
    // drain reads until the pipe is empty and would hang on the last read without this. The flag
    // is on our end only; the child's writes still block when the pipe is full.
    if (stdout_fd_ >= 0) ::fcntl(stdout_fd_, F_SETFL, ::fcntl(stdout_fd_, F_GETFL) | O_NONBLOCK);
}

ChildProcess::ChildProcess(const std::string& path, const std::vector<std::string>& args)
    : ChildProcess(with_path(path, args)) {}

// Closing standard input gives no grace: a child that still runs is killed right after and reaped,
// so it does not stay behind as a zombie.
ChildProcess::~ChildProcess() {
    close_stdin();
    if (pid_ > 0 && !exit_status()) kill();
    close_fd(stdout_fd_);
}

bool ChildProcess::write_stdin(std::string_view text) { return write_all(stdin_fd_, text); }

void ChildProcess::close_stdin() { close_fd(stdin_fd_); }

// The new owner gets the pipe back in blocking mode. Setting output_ended_ makes later waits judge
// by what was collected before and return early. The result is -1 when there was no pipe.
int ChildProcess::take_output_fd() {
    const int fd = stdout_fd_;
    if (fd >= 0) ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    stdout_fd_ = -1;
    output_ended_ = true;
    return fd;
}

const std::string& ChildProcess::output() {
    drain(0);
    return output_;
}

// The reference is to the live list: any later call that drains may add to it and move its
// elements.
const std::vector<std::string>& ChildProcess::lines() {
    drain(0);
    return lines_;
}

int ChildProcess::count(const std::string& line) {
    drain(0);
    int n = 0;
    for (const auto& l : lines_) n += l == line;
    return n;
}

// Searches from the first byte, so text printed before the call counts, and so does a prompt
// without a line end, which wait_for_line would not see.
bool ChildProcess::wait_for(const std::string& text, Millis timeout) {
    return wait_until([&] { return output_.find(text) != std::string::npos; }, timeout);
}

// Every pass starts again at the first line, so `match` sees the same line many times and must not
// depend on being called once. With times 2 and the lines "ok", "no", "ok" the third is returned.
std::optional<std::string> ChildProcess::wait_for_line(const std::function<bool(const std::string&)>& match,
                                                       Millis timeout, int times) {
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

std::optional<std::string> ChildProcess::wait_for_line(const std::string& exact, int times, Millis timeout) {
    return wait_for_line([&](const std::string& l) { return l == exact; }, timeout, times);
}

// The condition never holds, so this ends with the time span, or sooner when the output ends.
void ChildProcess::read_for(Millis span) {
    wait_until([] { return false; }, span);
}

// The first result is kept because a second waitpid on a reaped pid fails. For a child that was
// never started there is no value at all, and wait_exit then runs to its timeout.
std::optional<int> ChildProcess::exit_status() {
    if (!exit_status_ && pid_ > 0)
        if (const auto status = try_wait(pid_)) exit_status_ = *status < 0 ? -1 : exit_code(*status);
    return exit_status_;
}

// Output is collected during the wait because a child blocked on a full pipe would never get to
// its exit.
std::optional<int> ChildProcess::wait_exit(Millis timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!exit_status()) {
        if (std::chrono::steady_clock::now() >= deadline) return std::nullopt;
        if (!drain(5) && output_ended_) std::this_thread::sleep_for(Millis(5));
    }
    // The pipe can hold output after the exit. A process the child left behind may keep it open,
    // so 100 ms of silence ends the reading as well as the end of output does.
    while (drain(100)) {
    }
    return exit_status_;
}

// Once a child is reaped the system may give its number to another process, so the status is
// checked before each signal.
void ChildProcess::signal(int sig) {
    if (pid_ > 0 && !exit_status()) ::kill(pid_, sig);
}

// The wait has the default limit, so a child that ignores SIGTERM can still be running on return.
void ChildProcess::terminate() {
    signal(SIGTERM);
    wait_exit();
}

void ChildProcess::kill() {
    if (pid_ <= 0 || exit_status()) return;
    ::kill(pid_, SIGKILL);
    int raw = 0;
    while (::waitpid(pid_, &raw, 0) < 0 && errno == EINTR) {
    }
    exit_status_ = exit_code(raw);
}

// The pipe to the child's input is closed through the reference to stdin_fd_, so later writes
// return false. Output is not read here; the next output() or lines() fetches it.
int ChildProcess::stop(const std::string& quit_line, Millis grace) {
    if (pid_ <= 0) return -1;
    if (exit_status()) return *exit_status_;
    exit_status_ = exit_code(kit::stop(pid_, stdin_fd_, quit_line, grace));
    return *exit_status_;
}

// The condition is tested before the clock, so a timeout of zero still judges what has already
// arrived.
bool ChildProcess::wait_until(const std::function<bool()>& done, Millis timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        drain(0);
        if (done()) return true;
        const auto left = std::chrono::duration_cast<Millis>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) return false;
        // In silence 120 ms are waited as 50, 50 and 20; data that arrives ends a slice early.
        const int slice = static_cast<int>(left.count() < 50 ? left.count() : 50);
        // After the end of output nothing new can satisfy the condition, so the answer is given
        // without waiting out the timeout.
        if (!drain(slice) && output_ended_) {
            drain(0);
            return done();
        }
    }
}

// Reads what is there, waiting up to timeout_ms for something; false once
// the output has ended or nothing came.
bool ChildProcess::drain(int timeout_ms) {
    if (stdout_fd_ < 0 || output_ended_) return false;
    pollfd p{stdout_fd_, POLLIN, 0};
    // poll also returns when the other end is closed, though only POLLIN is asked for; the read
    // below then gives 0, which marks the end.
    if (::poll(&p, 1, timeout_ms) <= 0) return false;
    bool got = false;
    char buffer[4096];
    for (;;) {
        const ssize_t n = ::read(stdout_fd_, buffer, sizeof buffer);
        if (n > 0) {
            got = true;
            output_.append(buffer, static_cast<std::size_t>(n));
            continue;
        }
        if (n == 0) output_ended_ = true;
        if (n < 0 && errno == EINTR) continue;
        break;
    }
    std::size_t nl;
    // line_start_ is where the unfinished line begins. After "ab\ncd" lines_ has "ab" and
    // line_start_ is 3; when "e\n" arrives, "cde" is added and it becomes 7. A last line without a
    // newline stays out of lines_.
    while ((nl = output_.find('\n', line_start_)) != std::string::npos) {
        lines_.push_back(output_.substr(line_start_, nl - line_start_));
        line_start_ = nl + 1;
    }
    return got;
}

// ---------------------------------------------------------------- ports

std::uint16_t free_tcp_port() {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return 0;
    // The port stays 0, which lets the system choose one at bind; getsockname then reads the
    // choice back.
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    std::uint16_t port = 0;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) == 0)
        port = ntohs(a.sin_port);
    ::close(fd);
    return port;
}

bool reports_port_taken(const std::string& output, std::uint16_t port) {
    const std::string line = "cannot listen on port " + std::to_string(port);
    for (std::size_t at = output.find(line); at != std::string::npos; at = output.find(line, at + 1)) {
        // The text counts only at the start of a line, and what follows the number is checked
        // below: for port 80, "cannot listen on port 8080" does not match.
        if (at != 0 && output[at - 1] != '\n') continue;
        const std::size_t end = at + line.size();
        if (end == output.size() || output[end] == '\n' || output.compare(end, 4, " at ") == 0 ||
            output.compare(end, 2, ": ") == 0)
            return true;
    }
    return false;
}

Listening start_listening(const std::function<std::vector<std::string>(std::uint16_t)>& argv_for,
                          const std::function<std::string(std::uint16_t)>& ready_for, Millis timeout, int attempts,
                          const StartOptions& options) {
    Listening started;
    // With attempts below 1 no child is created and the pointer stays null.
    for (int attempt = 0; attempt < attempts; ++attempt) {
        started.port = free_tcp_port();
        started.child = std::make_unique<ChildProcess>(argv_for(started.port), options);
        const std::string ready = ready_for(started.port);
        const std::uint16_t port = started.port;
        // Waiting for either line lets a taken port show at once instead of after the whole
        // timeout.
        const auto line = started.child->wait_for_line(
            [&](const std::string& l) { return l.rfind(ready, 0) == 0 || reports_port_taken(l, port); }, timeout);
        // Only a taken port leads to another attempt; a time-out or an early end of the child
        // leaves the loop with that child.
        if (!line || !reports_port_taken(*line, port)) break;
        // Taken between the pick and the bind: once more on another port.
        started.child->wait_exit();
    }
    return started;
}

}  // namespace kit
