// Windows Sockets 2.2 behind net_connect.h.
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <winsock2.h>
#include <ws2tcpip.h>
// windows.h after the sockets' headers (or it brings the old ones).
#include <windows.h>

#include "platform/net_connect.h"

namespace net {

namespace {

// The system's text for a Winsock error code, without its line end.
std::string error_text(int code) {
    char text[256] = {};
    // No arguments are passed, so inserts such as %1 must be ignored. The call returns the
    // characters written, 0 when it finds no text; the result is then "error " and the number.
    const DWORD n = ::FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
                                     static_cast<DWORD>(code), 0, text, sizeof text, nullptr);
    std::string s(text, n);
    while (!s.empty() && (s.back() == '\n' || s.back() == '\r' || s.back() == ' ' || s.back() == '.')) s.pop_back();
    return s.empty() ? "error " + std::to_string(code) : s;
}

}  // namespace

std::string endpoint_text(const Ipv4Endpoint& e) {
    const std::uint32_t a = e.address;
    return std::to_string(a >> 24) + "." + std::to_string((a >> 16) & 255) + "." + std::to_string((a >> 8) & 255) +
           "." + std::to_string(a & 255) + ":" + std::to_string(e.port);
}

// Blocks until the resolver answers. The result holds either an endpoint or an error, and entries
// after the first are ignored.
Lookup resolve_ipv4(const std::string& host, int port) {
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* list = nullptr;
    const int rc = ::getaddrinfo(host.c_str(), std::to_string(port).c_str(), &hints, &list);
    // Winsock's getaddrinfo returns a Winsock error code, so error_text can read it directly.
    if (rc != 0) return {std::nullopt, error_text(rc)};
    Lookup found;
    if (list == nullptr || list->ai_addr == nullptr || list->ai_family != AF_INET) {
        found.error = "no IPv4 address";
    } else {
        const auto* in = reinterpret_cast<const sockaddr_in*>(list->ai_addr);
        // Copied out by value, because freeaddrinfo releases the memory `in` points into.
        found.endpoint = Ipv4Endpoint{ntohl(in->sin_addr.s_addr), ntohs(in->sin_port)};
    }
    ::freeaddrinfo(list);
    return found;
}

std::optional<Ipv4Endpoint> peer_endpoint(Socket s) {
    sockaddr_in addr{};
    int len = sizeof addr;
    if (::getpeername(s, reinterpret_cast<sockaddr*>(&addr), &len) != 0 || addr.sin_family != AF_INET)
        return std::nullopt;
    return Ipv4Endpoint{ntohl(addr.sin_addr.s_addr), ntohs(addr.sin_port)};
}

// The state starts as Failed, so the failing paths fill in only the error. The socket is not
// closed here even when the connect fails.
Connecting start_connect(const Ipv4Endpoint& to) {
    Connecting c;
    c.socket = tcp_socket();
    if (c.socket == invalid_socket || !set_nonblocking(c.socket)) {
        c.error = error_text(::WSAGetLastError());
        return c;
    }
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(to.address);
    addr.sin_port = htons(to.port);
    if (::connect(c.socket, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) == 0) {
        c.state = ConnectState::Connected;
    } else if (const int err = ::WSAGetLastError(); err == WSAEWOULDBLOCK || err == WSAEINPROGRESS) {
        // WSAEWOULDBLOCK is Winsock's usual answer to a non-blocking connect that has begun;
        // wait_connect finds out how it ends.
        c.state = ConnectState::Pending;
    } else {
        c.error = error_text(err);
    }
    return c;
}

ConnectProgress wait_connect(Socket connecting, Socket watch, std::int64_t timeout_us) {
    // select rather than WSAPoll: older WSAPoll does not report a refused connect.
    fd_set writable, failed, readable;
    FD_ZERO(&writable);
    FD_ZERO(&failed);
    FD_ZERO(&readable);
    FD_SET(connecting, &writable);
    // Winsock reports a failed connect in this set and not as writable; without it a refusal would
    // look like a timeout.
    FD_SET(connecting, &failed);
    if (watch != invalid_socket) FD_SET(watch, &readable);
    timeval tv{};
    tv.tv_sec = static_cast<long>(timeout_us / 1000000);
    // The rest below a second stays in us: 2500000 gives 2 s and 500000 us.
    tv.tv_usec = static_cast<long>(timeout_us % 1000000);
    // Winsock ignores the first argument. select leaves only the ready sockets in the sets, so
    // after a timeout every test below fails and Pending is returned. A negative timeout waits
    // without limit.
    const int rc = ::select(0, &readable, &writable, &failed, timeout_us >= 0 ? &tv : nullptr);
    if (rc == SOCKET_ERROR) return {ConnectState::Failed, error_text(::WSAGetLastError())};
    if (FD_ISSET(connecting, &failed)) {
        int err = 0;
        int len = sizeof err;
        ::getsockopt(connecting, SOL_SOCKET, SO_ERROR, reinterpret_cast<char*>(&err), &len);
        // Should SO_ERROR read 0, a refusal is reported, so that a Failed state never carries the
        // text for success.
        return {ConnectState::Failed, error_text(err != 0 ? err : WSAECONNREFUSED)};
    }
    // Tested before the watched socket: when both are ready, the finished connect is what the
    // caller hears of.
    if (FD_ISSET(connecting, &writable)) return {ConnectState::Connected, {}};
    if (watch != invalid_socket && FD_ISSET(watch, &readable)) return {ConnectState::Watched, {}};
    return {ConnectState::Pending, {}};
}

}  // namespace net
