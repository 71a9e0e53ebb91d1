#include "platform/net.h"

#include <arpa/inet.h>
#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

namespace net {

const Socket invalid_socket = -1;

namespace {

bool would_block(int err) { return err == EAGAIN || err == EWOULDBLOCK; }

}  // namespace

void startup() {
    // A send to a peer that has gone raises SIGPIPE by default; the send itself
    // already reports the failure, so the signal is of no use to us.
    std::signal(SIGPIPE, SIG_IGN);
}

Socket tcp_socket() { return ::socket(AF_INET, SOCK_STREAM, 0); }

void close_socket(Socket s) {
    if (s != invalid_socket) ::close(s);
}

bool set_reuse_address(Socket s) {
    int one = 1;
    return ::setsockopt(s, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one) == 0;
}

bool bind_any(Socket s, std::uint16_t port) {
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_ANY);
    addr.sin_port = htons(port);
    return ::bind(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
}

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

std::optional<Accepted> accept_one(Socket listener) {
    sockaddr_in addr{};
    socklen_t len = sizeof addr;
    int s = ::accept(listener, reinterpret_cast<sockaddr*>(&addr), &len);
    if (s < 0) return std::nullopt;
    char ip[INET_ADDRSTRLEN] = {};
    ::inet_ntop(AF_INET, &addr.sin_addr, ip, sizeof ip);
    return Accepted{s, std::string(ip) + ":" + std::to_string(ntohs(addr.sin_port))};
}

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
    auto len = static_cast<std::size_t>(static_cast<std::uint32_t>(data.size() > 0x7fffffffu ? 0x7fffffffu : data.size()));
    ssize_t n = ::send(s, data.data(), len, MSG_NOSIGNAL);
    if (n > 0) return {IoStatus::Ok, static_cast<std::size_t>(n)};
    if (n == 0) return {IoStatus::Closed, 0};
    if (would_block(errno) || errno == EINTR) return {IoStatus::WouldBlock, 0};
    return {IoStatus::Failed, 0};
}

std::vector<bool> wait_readable(std::span<const Socket> sockets, std::int64_t timeout_us) {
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
    std::vector<bool> ready(sockets.size(), false);
    if (rc <= 0) return ready;
    for (std::size_t i = 0; i < fds.size(); ++i)
        ready[i] = (fds[i].revents & (POLLIN | POLLHUP | POLLERR)) != 0;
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
