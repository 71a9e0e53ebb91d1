#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <utility>

#include "platform/service_notify.h"

namespace {

std::string environment(const char* name) {
    const char* value = std::getenv(name);
    return value != nullptr ? value : "";
}

// A whole positive number of at most 18 digits; 0 for anything else.
std::int64_t positive_number(const std::string& text) {
    if (text.empty() || text.size() > 18 || text.find_first_not_of("0123456789") != std::string::npos) return 0;
    return std::strtoll(text.c_str(), nullptr, 10);
}

}  // namespace

ServiceNotifier ServiceNotifier::from_environment() {
    std::string watchdog = environment("WATCHDOG_USEC");
    // A watchdog meant for another process (ours handed the variables on) is not ours.
    const std::string pid = environment("WATCHDOG_PID");
    if (!pid.empty() && positive_number(pid) != static_cast<std::int64_t>(::getpid())) watchdog.clear();
    return ServiceNotifier(environment("NOTIFY_SOCKET"), watchdog);
}

ServiceNotifier::ServiceNotifier(const std::string& socket_name, const std::string& watchdog_usec) {
    // Only a path or an abstract name; sun_path holds 107 bytes and a terminator.
    if (socket_name.size() < 2 || (socket_name[0] != '/' && socket_name[0] != '@') ||
        socket_name.size() >= sizeof(sockaddr_un::sun_path))
        return;
    fd_ = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd_ < 0) return;
    address_ = socket_name;
    if (address_[0] == '@') address_[0] = '\0';
    ping_interval_ns_ = positive_number(watchdog_usec) * 1000 / 2;
}

ServiceNotifier::~ServiceNotifier() { close(); }

ServiceNotifier::ServiceNotifier(ServiceNotifier&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)),
      address_(std::move(other.address_)),
      ping_interval_ns_(other.ping_interval_ns_),
      last_ping_ns_(other.last_ping_ns_),
      pinged_(other.pinged_) {}

ServiceNotifier& ServiceNotifier::operator=(ServiceNotifier&& other) noexcept {
    if (this != &other) {
        close();
        fd_ = std::exchange(other.fd_, -1);
        address_ = std::move(other.address_);
        ping_interval_ns_ = other.ping_interval_ns_;
        last_ping_ns_ = other.last_ping_ns_;
        pinged_ = other.pinged_;
    }
    return *this;
}

void ServiceNotifier::close() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
}

bool ServiceNotifier::send(std::string_view state) {
    if (fd_ < 0) return false;
    sockaddr_un to{};
    to.sun_family = AF_UNIX;
    std::memcpy(to.sun_path, address_.data(), address_.size());
    // An abstract name is its bytes exactly; a path ends at its terminator.
    const std::size_t length = address_.size() + (address_[0] == '\0' ? 0 : 1);
    const auto size = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + length);
    // Never waits: a ping lost to a full queue is better than a loop held up.
    const ssize_t sent = ::sendto(fd_, state.data(), state.size(), MSG_NOSIGNAL | MSG_DONTWAIT,
                                  reinterpret_cast<const sockaddr*>(&to), size);
    return sent == static_cast<ssize_t>(state.size());
}

void ServiceNotifier::ping(std::int64_t now_ns) {
    if (ping_interval_ns_ <= 0 || fd_ < 0) return;
    if (pinged_ && now_ns - last_ping_ns_ < ping_interval_ns_) return;
    pinged_ = true;
    last_ping_ns_ = now_ns;
    send("WATCHDOG=1");
}
