#include "platform/net.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>
#include <cerrno>
#include <csignal>

#include <algorithm>
#include <atomic>
#include <cstring>

#ifdef __linux__
#include <sys/epoll.h>
#endif

namespace net {

const Socket invalid_socket = -1;

namespace {

bool would_block(int err) { return err == EAGAIN || err == EWOULDBLOCK; }

// Sockets closed so far. A closed socket's number comes back with the next
// socket, so a wait set that keeps sockets registered between waits starts
// afresh whenever this has moved.
std::atomic<std::uint64_t> closes{0};

void poll_readable(std::span<const Socket> sockets, std::int64_t timeout_us, std::vector<bool>& ready) {
    // poll instead of select: no FD_SETSIZE limit on descriptor numbers.
    std::vector<pollfd> fds(sockets.size());
    for (std::size_t i = 0; i < sockets.size(); ++i) fds[i] = pollfd{sockets[i], POLLIN, 0};
    timespec ts{};
    timespec* tsp = nullptr;
    if (timeout_us >= 0) {
        ts.tv_sec = static_cast<time_t>(timeout_us / 1000000);
        ts.tv_nsec = static_cast<long>((timeout_us % 1000000) * 1000);
        tsp = &ts;
    }
    int rc = ::ppoll(fds.data(), fds.size(), tsp, nullptr);
    if (rc <= 0) return;
    for (std::size_t i = 0; i < fds.size(); ++i) ready[i] = (fds[i].revents & (POLLIN | POLLHUP | POLLERR)) != 0;
}

#ifdef __linux__
// The host waits on nearly the same sockets on every pass. poll hands the
// kernel the whole list each time, and the kernel hooks into and out of every
// socket's wait queue, so each wait costs as much as the sockets watched. An
// epoll set keeps them registered between waits: a wait then costs what is
// ready. Each Poller has its own set, which follows the list it is
// given; after any close it is rebuilt, since a registered number may now
// belong to another socket.
class WaitSet {
public:
    WaitSet() = default;
    WaitSet(const WaitSet&) = delete;
    WaitSet& operator=(const WaitSet&) = delete;
    ~WaitSet() {
        if (epoll_ >= 0) ::close(epoll_);
    }

    // False when no epoll set can be had; the caller polls instead.
    bool wait(std::span<const Socket> sockets, std::int64_t timeout_us, std::vector<bool>& ready) {
        const std::uint64_t seen = closes.load();
        if (epoll_ < 0 || seen != closes_seen_) rebuild(seen);
        if (epoll_ < 0) return false;
        // The loop asks for the same list pass after pass.
        if (!same_list_ || !std::equal(sockets.begin(), sockets.end(), last_.begin(), last_.end())) {
            same_list_ = follow(sockets);  // when one failed, try again next time
            last_.assign(sockets.begin(), sockets.end());
        }

        events_.resize(std::max<std::size_t>(registered_.size(), 1));
        const int max_events = static_cast<int>(std::min<std::size_t>(events_.size(), 1024));
        int n;
#if defined(__GLIBC__) && (__GLIBC__ > 2 || (__GLIBC__ == 2 && __GLIBC_MINOR__ >= 35))
        timespec ts{};
        if (timeout_us >= 0) {
            ts.tv_sec = static_cast<time_t>(timeout_us / 1000000);
            ts.tv_nsec = static_cast<long>((timeout_us % 1000000) * 1000);
        }
        n = precise_ ? ::epoll_pwait2(epoll_, events_.data(), max_events, timeout_us >= 0 ? &ts : nullptr, nullptr)
                     : -1;
        if (n < 0 && errno == ENOSYS) precise_ = false;
        if (!precise_) n = ::epoll_wait(epoll_, events_.data(), max_events, whole_ms(timeout_us));
#else
        n = ::epoll_wait(epoll_, events_.data(), max_events, whole_ms(timeout_us));
#endif
        if (n <= 0) return true;
        auto fired = [&](int fd) -> std::uint8_t& { return fired_[static_cast<std::size_t>(fd)]; };
        for (int i = 0; i < n; ++i)
            if ((events_[i].events & (EPOLLIN | EPOLLHUP | EPOLLERR)) != 0) fired(events_[i].data.fd) = 1;
        for (std::size_t i = 0; i < sockets.size(); ++i)
            if (sockets[i] >= 0 && fired(sockets[i]) != 0) ready[i] = true;
        for (int i = 0; i < n; ++i) fired(events_[i].data.fd) = 0;
        return true;
    }

private:
    // Rounded up, so the wait never ends before its time (which would spin).
    static int whole_ms(std::int64_t timeout_us) {
        if (timeout_us < 0) return -1;
        return static_cast<int>(std::min<std::int64_t>((timeout_us + 999) / 1000, 1 << 30));
    }

    void rebuild(std::uint64_t seen) {
        if (epoll_ >= 0) ::close(epoll_);
        epoll_ = ::epoll_create1(EPOLL_CLOEXEC);
        closes_seen_ = seen;
        for (Socket s : registered_) in_set_[static_cast<std::size_t>(s)] = 0;
        registered_.clear();
        same_list_ = false;
    }

    // Registers what is asked for and not yet in the set, drops what is no
    // longer asked for. False when a socket could not be registered.
    bool follow(std::span<const Socket> sockets) {
        ++pass_;
        bool all_in = true;
        for (Socket s : sockets) {
            if (s < 0) continue;  // poll ignores these too
            const auto at = static_cast<std::size_t>(s);
            if (at >= wanted_.size()) {
                wanted_.resize(at + 1, 0);
                in_set_.resize(at + 1, 0);
                fired_.resize(at + 1, 0);
            }
            wanted_[at] = pass_;
            if (in_set_[at]) continue;
            epoll_event ev{};
            ev.events = EPOLLIN;
            ev.data.fd = s;
            if (::epoll_ctl(epoll_, EPOLL_CTL_ADD, s, &ev) == 0 || errno == EEXIST) {
                in_set_[at] = 1;
                registered_.push_back(s);
            } else {
                all_in = false;
            }
        }
        std::erase_if(registered_, [&](Socket s) {
            const auto at = static_cast<std::size_t>(s);
            if (wanted_[at] == pass_) return false;
            ::epoll_ctl(epoll_, EPOLL_CTL_DEL, s, nullptr);
            in_set_[at] = 0;
            return true;
        });
        return all_in;
    }

    int epoll_ = -1;
    std::uint64_t closes_seen_ = 0;
    std::uint64_t pass_ = 0;
    bool precise_ = true;                // epoll_pwait2 is there (kernel 5.11 on)
    bool same_list_ = false;             // the set holds exactly last_
    std::vector<Socket> last_;           // the list of the last wait
    std::vector<Socket> registered_;     // in the set now
    std::vector<std::uint64_t> wanted_;  // by socket number: the last wait that asked for it
    std::vector<std::uint8_t> in_set_;   // by socket number
    std::vector<std::uint8_t> fired_;    // by socket number, during one wait
    std::vector<epoll_event> events_;
};
#endif

}  // namespace

void startup() {
    // A send to a peer that has gone raises SIGPIPE by default; the send itself
    // already reports the failure, so the signal is of no use to us.
    std::signal(SIGPIPE, SIG_IGN);
}

Socket tcp_socket() { return ::socket(AF_INET, SOCK_STREAM, 0); }

void close_socket(Socket s) {
    if (s == invalid_socket) return;
    ::close(s);
    closes.fetch_add(1);
}

std::string last_error_text() { return std::strerror(errno); }

bool set_reuse_address(Socket s) {
    int one = 1;
    return ::setsockopt(s, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one) == 0;
}

bool bind_ipv4(Socket s, std::uint32_t address, std::uint16_t port) {
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(address);
    addr.sin_port = htons(port);
    return ::bind(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
}

bool bind_any(Socket s, std::uint16_t port) { return bind_ipv4(s, INADDR_ANY, port); }

bool listen_on(Socket s, int backlog) { return ::listen(s, backlog) == 0; }

bool set_nonblocking(Socket s) {
    int flags = ::fcntl(s, F_GETFL, 0);
    return flags >= 0 && ::fcntl(s, F_SETFL, flags | O_NONBLOCK) == 0;
}

bool set_nodelay(Socket s) {
    int one = 1;
    return ::setsockopt(s, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one) == 0;
}

std::optional<std::uint16_t> local_port(Socket s) {
    sockaddr_in addr{};
    socklen_t len = sizeof addr;
    if (::getsockname(s, reinterpret_cast<sockaddr*>(&addr), &len) != 0) return std::nullopt;
    return ntohs(addr.sin_port);
}

AcceptResult accept_next(Socket listener) {
    sockaddr_in addr{};
    socklen_t len = sizeof addr;
    int s = ::accept(listener, reinterpret_cast<sockaddr*>(&addr), &len);
    if (s < 0) {
        const int err = errno;
        if (would_block(err) || err == EINTR || err == ECONNABORTED) return {AcceptStatus::None, std::nullopt, {}};
        const bool exhausted = err == EMFILE || err == ENFILE || err == ENOBUFS || err == ENOMEM;
        return {exhausted ? AcceptStatus::OutOfResources : AcceptStatus::Failed, std::nullopt, std::strerror(err)};
    }
    char ip[INET_ADDRSTRLEN] = {};
    ::inet_ntop(AF_INET, &addr.sin_addr, ip, sizeof ip);
    return {AcceptStatus::Accepted, Accepted{s, std::string(ip) + ":" + std::to_string(ntohs(addr.sin_port))}, {}};
}

std::optional<Accepted> accept_one(Socket listener) { return accept_next(listener).accepted; }

IoResult receive(Socket s, std::span<std::uint8_t> buffer) {
    ssize_t n = ::recv(s, buffer.data(), buffer.size(), 0);
    if (n > 0) return {IoStatus::Ok, static_cast<std::size_t>(n)};
    if (n == 0) return {IoStatus::Closed, 0};
    if (would_block(errno)) return {IoStatus::WouldBlock, 0};
    if (errno == EINTR) return {IoStatus::WouldBlock, 0};
    return {IoStatus::Failed, 0};
}

IoResult send(Socket s, std::span<const std::uint8_t> data) {
    // The count goes through as 32 bits, as on the Winsock side.
    auto len =
        static_cast<std::size_t>(static_cast<std::uint32_t>(data.size() > 0x7fffffffu ? 0x7fffffffu : data.size()));
    ssize_t n = ::send(s, data.data(), len, MSG_NOSIGNAL);
    if (n > 0) return {IoStatus::Ok, static_cast<std::size_t>(n)};
    if (n == 0) return {IoStatus::Closed, 0};
    if (would_block(errno) || errno == EINTR) return {IoStatus::WouldBlock, 0};
    return {IoStatus::Failed, 0};
}

std::vector<bool> wait_readable(std::span<const Socket> sockets, std::int64_t timeout_us) {
    std::vector<bool> ready(sockets.size(), false);
    poll_readable(sockets, timeout_us, ready);
    return ready;
}

struct Poller::State {
#ifdef __linux__
    WaitSet set;
#endif
};

Poller::Poller() : state_(new State) {}
Poller::~Poller() { delete state_; }

std::vector<bool> Poller::wait(std::span<const Socket> sockets, std::int64_t timeout_us) {
    std::vector<bool> ready(sockets.size(), false);
#ifdef __linux__
    if (state_->set.wait(sockets, timeout_us, ready)) return ready;
#endif
    poll_readable(sockets, timeout_us, ready);
    return ready;
}

Socket connect_first_ipv4(const std::string& host, int port) {
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* list = nullptr;
    std::string service = std::to_string(port);
    if (::getaddrinfo(host.c_str(), service.c_str(), &hints, &list) != 0 || list == nullptr) return invalid_socket;
    Socket s = ::socket(list->ai_family, list->ai_socktype, list->ai_protocol);
    if (s != invalid_socket && ::connect(s, list->ai_addr, list->ai_addrlen) != 0) {
        ::close(s);
        s = invalid_socket;
    }
    ::freeaddrinfo(list);
    return s;
}

bool socket_pair(Socket (&pair)[2]) {
    return ::socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0, pair) == 0;
}

Socket connect_loopback(std::uint16_t port) {
    Socket s = tcp_socket();
    if (s == invalid_socket) return s;
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(port);
    if (::connect(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        ::close(s);
        return invalid_socket;
    }
    return s;
}

}  // namespace net
