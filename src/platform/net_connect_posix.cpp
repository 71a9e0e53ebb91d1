/*
 * Resolves a name to one IPv4 address and connects to it without blocking. The endpoint from the
 * lookup goes to start_connect, and a socket it leaves Pending goes to wait_connect, which can be
 * called again until the state changes. Addresses and ports stay in host order and are swapped
 * only at the socket calls. Failures come back as text from errno or the resolver.
 */
#include "platform/net_connect.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>
#include <cerrno>
#include <cstring>

namespace net {

std::string endpoint_text(const Ipv4Endpoint& e) {
    const std::uint32_t a = e.address;
    return std::to_string(a >> 24) + "." + std::to_string((a >> 16) & 255) + "." + std::to_string((a >> 8) & 255) +
           "." + std::to_string(a & 255) + ":" + std::to_string(e.port);
}

Lookup resolve_ipv4(const std::string& host, int port) {
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* list = nullptr;
    const int rc = ::getaddrinfo(host.c_str(), std::to_string(port).c_str(), &hints, &list);
    // EAI_SYSTEM means the cause is in errno; the other codes have texts of their own.
    if (rc != 0) return {std::nullopt, rc == EAI_SYSTEM ? std::strerror(errno) : ::gai_strerror(rc)};
    Lookup found;
    if (list == nullptr || list->ai_addr == nullptr || list->ai_family != AF_INET) {
        found.error = "no IPv4 address";
    } else {
        const auto* in = reinterpret_cast<const sockaddr_in*>(list->ai_addr);
        found.endpoint = Ipv4Endpoint{ntohl(in->sin_addr.s_addr), ntohs(in->sin_port)};
    }
    ::freeaddrinfo(list);
    return found;
}

std::optional<Ipv4Endpoint> peer_endpoint(Socket s) {
    sockaddr_in addr{};
    socklen_t len = sizeof addr;
    if (::getpeername(s, reinterpret_cast<sockaddr*>(&addr), &len) != 0 || addr.sin_family != AF_INET)
        return std::nullopt;
    return Ipv4Endpoint{ntohl(addr.sin_addr.s_addr), ntohs(addr.sin_port)};
}

Connecting start_connect(const Ipv4Endpoint& to) {
    Connecting c;
    c.socket = tcp_socket();
    // The state is still Failed from its default here, and a socket that was created stays in the
    // result for the caller to close.
    if (c.socket == invalid_socket || !set_nonblocking(c.socket)) {
        c.error = std::strerror(errno);
        return c;
    }
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(to.address);
    addr.sin_port = htons(to.port);
    if (::connect(c.socket, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) == 0) {
        c.state = ConnectState::Connected;
    } else if (errno == EINPROGRESS || errno == EINTR) {
        // An interrupted connect carries on in the background, so EINTR is waited for like
        // EINPROGRESS.
        c.state = ConnectState::Pending;
    } else {
        c.error = std::strerror(errno);
    }
    return c;
}

ConnectProgress wait_connect(Socket connecting, Socket watch, std::int64_t timeout_us) {
    pollfd fds[2] = {{connecting, POLLOUT, 0}, {watch, POLLIN, 0}};
    timespec ts{};
    ts.tv_sec = static_cast<time_t>(timeout_us / 1000000);
    // The rest below a second, in ns: 1500000 us gives 1 s and 500000000 ns.
    ts.tv_nsec = static_cast<long>((timeout_us % 1000000) * 1000);
    const int rc = ::ppoll(fds, watch == invalid_socket ? 1 : 2, timeout_us >= 0 ? &ts : nullptr, nullptr);
    // A signal can end the wait early with Pending, so a caller with a deadline must keep its own
    // clock.
    if (rc < 0) return {errno == EINTR ? ConnectState::Pending : ConnectState::Failed, std::strerror(errno)};
    // Looked at before the watched socket, so the connect's outcome wins when both are ready.
    // Readiness tells only that the attempt ended; SO_ERROR tells how, with 0 for success.
    if (fds[0].revents != 0) {
        int err = 0;
        socklen_t len = sizeof err;
        if (::getsockopt(connecting, SOL_SOCKET, SO_ERROR, &err, &len) != 0) err = errno;
        if (err == 0) return {ConnectState::Connected, {}};
        return {ConnectState::Failed, std::strerror(err)};
    }
    if (watch != invalid_socket && fds[1].revents != 0) return {ConnectState::Watched, {}};
    return {ConnectState::Pending, {}};
}

}  // namespace net
