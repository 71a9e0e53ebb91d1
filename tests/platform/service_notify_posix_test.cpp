// The service manager's notifications as systemd receives them: datagrams on
// a socket named by a path or an abstract name, the watchdog pinged at half
// its time-out, and what is not a usable socket or watchdog told nothing.
#include "platform/service_notify.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstddef>
#include <cstring>
#include <optional>
#include <string>

namespace {

constexpr std::int64_t s = 1000000000;

// A datagram socket bound as systemd binds its own; `name` a path or "@abstract".
struct Manager {
    explicit Manager(const std::string& name) : name(name) {
        fd = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        sockaddr_un a{};
        a.sun_family = AF_UNIX;
        std::memcpy(a.sun_path, name.data(), name.size());
        if (name[0] == '@') a.sun_path[0] = '\0';
        const auto size = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + name.size());
        bound = ::bind(fd, reinterpret_cast<const sockaddr*>(&a), size) == 0;
    }
    ~Manager() {
        ::close(fd);
        if (name[0] == '/') ::unlink(name.c_str());
    }
    // The next datagram, or none within a short while.
    std::optional<std::string> next() const {
        timeval limit{0, 200000};
        ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
        char buffer[256];
        const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
        if (n < 0) return std::nullopt;
        return std::string(buffer, static_cast<std::size_t>(n));
    }
    std::string name;
    int fd = -1;
    bool bound = false;
};

std::string unique_name(const char* prefix) {
    return std::string(prefix) + "ovalhub-notify-test-" + std::to_string(::getpid());
}

TEST(ServiceNotify, ReadyWatchdogAndStoppingReachAPathOrAnAbstractSocket) {
    for (const std::string& name : {"/tmp/" + unique_name(""), unique_name("@")}) {
        Manager manager(name);
        ASSERT_TRUE(manager.bound) << name;
        ServiceNotifier notifier(name, "2000000");  // a 2 s watchdog: a ping every second
        ASSERT_TRUE(notifier.active());
        EXPECT_EQ(notifier.ping_interval_ns(), 1 * s);
        EXPECT_TRUE(notifier.ready());
        EXPECT_EQ(manager.next(), "READY=1") << name;
        notifier.ping(100 * s);
        notifier.ping(100 * s + s / 2);  // not due yet
        notifier.ping(101 * s);
        EXPECT_EQ(manager.next(), "WATCHDOG=1");
        EXPECT_EQ(manager.next(), "WATCHDOG=1");
        EXPECT_TRUE(notifier.stopping());
        EXPECT_EQ(manager.next(), "STOPPING=1");
        EXPECT_EQ(manager.next(), std::nullopt);
    }
}

TEST(ServiceNotify, NothingUsableMeansNothingTold) {
    struct Case {
        std::string socket;
        std::string watchdog_usec;
        bool active;
        std::int64_t ping_interval_ns;
    };
    const Case cases[] = {
        {"", "", false, 0},
        {"relative/path", "30000000", false, 0},  // systemd gives a path or an abstract name only
        {"@", "", false, 0},
        {"/" + std::string(200, 'x'), "", false, 0},  // longer than a socket address holds
        {"/run/systemd/notify", "", true, 0},
        {"/run/systemd/notify", "30000000", true, 15 * s},
        {"/run/systemd/notify", "0", true, 0},
        {"/run/systemd/notify", "-5", true, 0},
        {"/run/systemd/notify", "30s", true, 0},
        {"/run/systemd/notify", "9999999999999999999999", true, 0},
    };
    for (const Case& c : cases) {
        ServiceNotifier notifier(c.socket, c.watchdog_usec);
        EXPECT_EQ(notifier.active(), c.active) << c.socket << " " << c.watchdog_usec;
        EXPECT_EQ(notifier.ping_interval_ns(), c.ping_interval_ns) << c.socket << " " << c.watchdog_usec;
    }
    ServiceNotifier none;
    EXPECT_FALSE(none.ready());
}

}  // namespace
