// The console of the running host: lines typed on standard input reach the
// interpreter, and the end of input leaves the host serving its cars.
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>

#include "platform/net.h"

namespace {

// A port that was free a moment ago.
std::uint16_t free_port() {
    net::startup();
    const net::Socket s = net::tcp_socket();
    EXPECT_NE(s, net::invalid_socket);
    EXPECT_TRUE(net::bind_any(s, 0));
    const auto port = net::local_port(s);
    net::close_socket(s);
    return port.value_or(0);
}

// The host binary with its standard input and output on pipes.
class HostProcess {
public:
    explicit HostProcess(std::uint16_t port) {
        int in[2];
        int out[2];
        if (pipe(in) != 0 || pipe(out) != 0) return;
        pid_ = fork();
        if (pid_ == 0) {
            dup2(in[0], STDIN_FILENO);
            dup2(out[1], STDOUT_FILENO);
            close(in[0]);
            close(in[1]);
            close(out[0]);
            close(out[1]);
            const std::string port_text = std::to_string(port);
            execl(OVALHUB_BINARY, "ovalhub", "-p", port_text.c_str(), static_cast<char*>(nullptr));
            _exit(127);
        }
        close(in[0]);
        close(out[1]);
        stdin_ = in[1];
        stdout_ = out[0];
    }

    ~HostProcess() {
        close_stdin();
        if (stdout_ >= 0) close(stdout_);
        if (pid_ > 0 && !reaped_) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
    }

    bool started() const { return pid_ > 0 && stdin_ >= 0; }

    void type(const std::string& text) {
        ASSERT_EQ(write(stdin_, text.data(), text.size()), static_cast<ssize_t>(text.size()));
    }

    void close_stdin() {
        if (stdin_ >= 0) close(stdin_);
        stdin_ = -1;
    }

    // Reads standard output until `text` has appeared; false when the output
    // ends or nothing new comes for a long while (a hung host).
    bool wait_for_output(const std::string& text) {
        while (output.find(text) == std::string::npos)
            if (!read_some()) return false;
        return true;
    }

    // Waits for the process to end; its exit status, or -1.
    int wait_exit() {
        while (read_some()) {
        }
        int status = 0;
        if (waitpid(pid_, &status, 0) != pid_) return -1;
        reaped_ = true;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

    bool running() {
        if (reaped_) return false;
        int status = 0;
        if (waitpid(pid_, &status, WNOHANG) == 0) return true;
        reaped_ = true;
        return false;
    }

    void terminate() {
        kill(pid_, SIGTERM);
        waitpid(pid_, nullptr, 0);
        reaped_ = true;
    }

    std::string output;

private:
    bool read_some() {
        pollfd p{stdout_, POLLIN, 0};
        if (poll(&p, 1, 20000) <= 0) return false;
        char buffer[4096];
        const ssize_t n = read(stdout_, buffer, sizeof buffer);
        if (n <= 0) return false;
        output.append(buffer, static_cast<std::size_t>(n));
        return true;
    }

    pid_t pid_ = -1;
    int stdin_ = -1;
    int stdout_ = -1;
    bool reaped_ = false;
};

TEST(ConsoleProcess, TypedLinesRunAndQuitEndsWithStatusZero) {
    HostProcess host(free_port());
    ASSERT_TRUE(host.started());
    ASSERT_TRUE(host.wait_for_output("type 'help'\n")) << host.output;
    host.type("\n   \nHELP\nhelp\nautogreen off\nquit now\nautogreen on\n");
    EXPECT_EQ(host.wait_exit(), 0);
    EXPECT_NE(host.output.find("unknown command (help)\ncommands:\n  list"), std::string::npos) << host.output;
    EXPECT_NE(host.output.find("  quit\nautogreen off\n"), std::string::npos) << host.output;
    // Nothing after quit is run, and quit itself prints nothing.
    EXPECT_TRUE(host.output.ends_with("autogreen off\n")) << host.output;
}

TEST(ConsoleProcess, EndOfInputLeavesTheHostServingCars) {
    const std::uint16_t port = free_port();
    HostProcess host(port);
    ASSERT_TRUE(host.started());
    ASSERT_TRUE(host.wait_for_output("type 'help'\n")) << host.output;
    host.type("finishmsg off");  // a last line without its line feed
    host.close_stdin();
    ASSERT_TRUE(host.wait_for_output("finishmsg off\n")) << host.output;

    // The loop still accepts a client after the console is gone.
    const net::Socket client = net::connect_loopback(port);
    ASSERT_NE(client, net::invalid_socket);
    EXPECT_TRUE(host.wait_for_output("-> car 2\n")) << host.output;
    EXPECT_TRUE(host.running());
    net::close_socket(client);
    host.terminate();
}

}  // namespace
