// The service manager's notification socket: systemd runs a Type=notify unit
// with $NOTIFY_SOCKET naming a datagram socket, to which the program sends
// "READY=1" once it serves, "WATCHDOG=1" while it is well (when the unit has
// WatchdogSec=, systemd says how often in $WATCHDOG_USEC and restarts a
// program that stays silent longer) and "STOPPING=1" on its way out. A few
// lines of protocol, no library. Without the variable, and on Windows, there
// is nothing to tell and every call does nothing.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

class ServiceNotifier {
public:
    // From $NOTIFY_SOCKET, $WATCHDOG_USEC and $WATCHDOG_PID.
    static ServiceNotifier from_environment();
    // `socket_name`: a path, or an abstract name written with a leading '@';
    // empty: no service manager. `watchdog_usec`: as systemd writes it, empty
    // when the unit has no watchdog.
    ServiceNotifier(const std::string& socket_name, const std::string& watchdog_usec);
    ServiceNotifier() = default;
    ~ServiceNotifier();
    ServiceNotifier(ServiceNotifier&& other) noexcept;
    ServiceNotifier& operator=(ServiceNotifier&& other) noexcept;
    ServiceNotifier(const ServiceNotifier&) = delete;
    ServiceNotifier& operator=(const ServiceNotifier&) = delete;

    bool active() const { return fd_ >= 0; }
    // How often the watchdog wants a ping, in ns (half its time-out, as
    // systemd advises); 0 without a watchdog.
    std::int64_t ping_interval_ns() const { return ping_interval_ns_; }

    // One datagram of "NAME=value" lines; false when it could not be sent.
    bool send(std::string_view state);
    bool ready() { return send("READY=1"); }
    bool stopping() { return send("STOPPING=1"); }
    // WATCHDOG=1 when the last ping is ping_interval_ns() old by `now_ns`
    // (any monotonic clock, the caller's); nothing without a watchdog.
    void ping(std::int64_t now_ns);

private:
    void close();

    int fd_ = -1;
    std::string address_;  // the sockaddr_un's path bytes ('\0' first for an abstract name)
    std::int64_t ping_interval_ns_ = 0;
    std::int64_t last_ping_ns_ = 0;
    bool pinged_ = false;
};
