// The host run as systemd runs a Type=notify service with a watchdog:
// $NOTIFY_SOCKET names a datagram socket (here an abstract one, bound by the
// test) and $WATCHDOG_USEC the time-out. The host says READY=1 once it
// listens, pings WATCHDOG=1 from its loop even with nothing to do, and says
// STOPPING=1 when it quits.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cstddef>
#include <cstring>
#include <optional>
#include <string>

#include "support/process.h"

namespace {

using namespace std::chrono_literals;

struct NotifySocket {
    NotifySocket() {
        fd = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        sockaddr_un a{};
        a.sun_family = AF_UNIX;
        std::memcpy(a.sun_path, name.data(), name.size());
        a.sun_path[0] = '\0';  // abstract: '@' as the variable writes it
        const auto size = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + name.size());
        bound = ::bind(fd, reinterpret_cast<const sockaddr*>(&a), size) == 0;
    }
    ~NotifySocket() { ::close(fd); }
    std::optional<std::string> next(std::chrono::milliseconds limit) const {
        timeval t{0, static_cast<suseconds_t>(std::chrono::microseconds(limit).count())};
        ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &t, sizeof t);
        char buffer[256];
        const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
        if (n < 0) return std::nullopt;
        return std::string(buffer, static_cast<std::size_t>(n));
    }
    std::string name = "@ovalhub-e2e-notify-" + std::to_string(::getpid());
    int fd = -1;
    bool bound = false;
};

TEST(ServiceManager, ReadyOnceListeningWatchdogWhileIdleStoppingOnQuit) {
    NotifySocket manager;
    ASSERT_TRUE(manager.bound);
    kit::StartOptions options;
    // A 0.6 s watchdog: a ping every 0.3 s, the idle loop waking every 0.15 s.
    options.env = {"NOTIFY_SOCKET=" + manager.name, "WATCHDOG_USEC=600000"};
    const kit::Listening started = start_host({}, options);
    ASSERT_TRUE(started.child && started.child->started());
    ChildProcess& host = *started.child;
    ASSERT_TRUE(host.wait_for("listening on port"));

    EXPECT_EQ(manager.next(2000ms), "READY=1");
    // No car, no session: the host is idle and still pings, well inside the time-out.
    const auto from = std::chrono::steady_clock::now();
    for (int i = 0; i < 3; ++i) EXPECT_EQ(manager.next(600ms), "WATCHDOG=1") << i;
    EXPECT_LT(std::chrono::steady_clock::now() - from, 1500ms);

    host.write_line("quit");
    std::optional<std::string> last;
    while (auto datagram = manager.next(3000ms)) {
        last = datagram;
        if (*datagram != "WATCHDOG=1") break;
    }
    EXPECT_EQ(last, "STOPPING=1");
    EXPECT_EQ(host.wait_exit(), 0);
}

}  // namespace
