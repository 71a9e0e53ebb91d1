// Windows Sockets 2.2 behind net.h.
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <winsock2.h>
#include <ws2tcpip.h>
// windows.h after the sockets' headers (or it brings the old ones), and
// before the headers that use its types.
#include <windows.h>

#include <timeapi.h>

#include <algorithm>
#include <climits>

#include "platform/net.h"

namespace net {

const Socket invalid_socket = INVALID_SOCKET;

namespace {

// Winsock counts buffer lengths in an int.
int io_length(std::size_t size) { return static_cast<int>(std::min<std::size_t>(size, INT_MAX)); }

std::string dotted(const in_addr& address) {
    const std::uint32_t a = ntohl(address.s_addr);
    return std::to_string(a >> 24) + "." + std::to_string((a >> 16) & 255) + "." + std::to_string((a >> 8) & 255) +
           "." + std::to_string(a & 255);
}

void sleep_us(std::int64_t timeout_us) {
    if (timeout_us >= 0) ::Sleep(static_cast<DWORD>(std::min<std::int64_t>((timeout_us + 999) / 1000, INFINITE - 1)));
}

}  // namespace

void startup() {
    WSADATA data;
    ::WSAStartup(MAKEWORD(2, 2), &data);  // a failure shows in the first socket call
    // select() rounds its time-out up to the system timer's period, 15.6 ms
    // unless someone asks for better; the host loop sleeps until its next
    // tick is due (every 33 ms) and must wake on time.
    static const bool fine_timer = ::timeBeginPeriod(1) == TIMERR_NOERROR;
    (void)fine_timer;
}

Socket tcp_socket() { return ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP); }

void close_socket(Socket s) {
    if (s != invalid_socket) ::closesocket(s);
}

std::string last_error_text() {
    const int err = ::WSAGetLastError();
    char text[256] = {};
    const DWORD n = ::FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
                                     static_cast<DWORD>(err), 0, text, sizeof text, nullptr);
    std::string words(text, n);
    // The system's sentence ends in a full stop and a line break; the line it joins has its own end.
    while (!words.empty() &&
           (words.back() == '\n' || words.back() == '\r' || words.back() == '.' || words.back() == ' '))
        words.pop_back();
    if (words.empty()) return "Winsock error " + std::to_string(err);
    return words;
}

bool set_reuse_address(Socket) {
    // Winsock's SO_REUSEADDR means something else than on POSIX: it lets a
    // second program bind a port that is already listening, and the two then
    // share the callers at random. A Windows listener can be rebound over
    // connections in TIME_WAIT without any option, which is all the POSIX
    // option is for, so nothing is set here and a second host on the same
    // port fails to bind, as it should.
    return true;
}

bool bind_ipv4(Socket s, std::uint32_t address, std::uint16_t port) {
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(address);
    addr.sin_port = htons(port);
    return ::bind(s, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) == 0;
}

bool bind_any(Socket s, std::uint16_t port) { return bind_ipv4(s, INADDR_ANY, port); }

bool listen_on(Socket s, int backlog) { return ::listen(s, backlog) == 0; }

bool set_nonblocking(Socket s) {
    u_long on = 1;
    return ::ioctlsocket(s, FIONBIO, &on) == 0;
}

bool set_nodelay(Socket s) {
    BOOL on = TRUE;
    return ::setsockopt(s, IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&on), sizeof on) == 0;
}

std::optional<std::uint16_t> local_port(Socket s) {
    sockaddr_in addr{};
    int len = sizeof addr;
    if (::getsockname(s, reinterpret_cast<sockaddr*>(&addr), &len) != 0) return std::nullopt;
    return ntohs(addr.sin_port);
}

AcceptResult accept_next(Socket listener) {
    sockaddr_in addr{};
    int len = sizeof addr;
    const SOCKET s = ::accept(listener, reinterpret_cast<sockaddr*>(&addr), &len);
    if (s == INVALID_SOCKET) {
        const int err = ::WSAGetLastError();
        if (err == WSAEWOULDBLOCK || err == WSAECONNRESET || err == WSAEINTR)
            return {AcceptStatus::None, std::nullopt, {}};
        if (err == WSAEMFILE || err == WSAENOBUFS)
            return {AcceptStatus::OutOfResources, std::nullopt,
                    err == WSAEMFILE ? "too many open sockets" : "no buffer space"};
        return {AcceptStatus::Failed, std::nullopt, "Winsock error " + std::to_string(err)};
    }
    return {
        AcceptStatus::Accepted, Accepted{s, dotted(addr.sin_addr) + ":" + std::to_string(ntohs(addr.sin_port))}, {}};
}

std::optional<Accepted> accept_one(Socket listener) { return accept_next(listener).accepted; }

IoResult receive(Socket s, std::span<std::uint8_t> buffer) {
    const int n = ::recv(s, reinterpret_cast<char*>(buffer.data()), io_length(buffer.size()), 0);
    if (n > 0) return {IoStatus::Ok, static_cast<std::size_t>(n)};
    if (n == 0) return {IoStatus::Closed, 0};
    if (::WSAGetLastError() == WSAEWOULDBLOCK) return {IoStatus::WouldBlock, 0};
    return {IoStatus::Failed, 0};
}

IoResult send(Socket s, std::span<const std::uint8_t> data) {
    const int n = ::send(s, reinterpret_cast<const char*>(data.data()), io_length(data.size()), 0);
    if (n > 0) return {IoStatus::Ok, static_cast<std::size_t>(n)};
    if (n == 0) return {IoStatus::Closed, 0};
    if (::WSAGetLastError() == WSAEWOULDBLOCK) return {IoStatus::WouldBlock, 0};
    return {IoStatus::Failed, 0};
}

std::vector<bool> wait_readable(std::span<const Socket> sockets, std::int64_t timeout_us) {
    // A Winsock set holds FD_SETSIZE (64) sockets; any beyond are not watched
    // and come back not ready.
    std::vector<bool> ready(sockets.size(), false);
    const std::size_t watched = std::min<std::size_t>(sockets.size(), FD_SETSIZE);
    if (watched == 0) {
        // select() refuses empty sets instead of sleeping.
        sleep_us(timeout_us);
        return ready;
    }
    fd_set readable;
    FD_ZERO(&readable);
    for (std::size_t i = 0; i < watched; ++i) FD_SET(sockets[i], &readable);
    timeval tv{};
    timeval* tvp = nullptr;
    if (timeout_us >= 0) {
        tv.tv_sec = static_cast<long>(std::min<std::int64_t>(timeout_us / 1000000, LONG_MAX));
        tv.tv_usec = static_cast<long>(timeout_us % 1000000);
        tvp = &tv;
    }
    const int rc = ::select(0, &readable, nullptr, nullptr, tvp);
    if (rc == SOCKET_ERROR) {
        // Keep a failing wait from turning the caller's loop into a busy spin.
        sleep_us(timeout_us);
        return ready;
    }
    for (std::size_t i = 0; i < watched; ++i) ready[i] = FD_ISSET(sockets[i], &readable) != 0;
    return ready;
}

Socket connect_first_ipv4(const std::string& host, int port) {
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* list = nullptr;
    const std::string service = std::to_string(port);
    if (::getaddrinfo(host.c_str(), service.c_str(), &hints, &list) != 0 || list == nullptr) return invalid_socket;
    Socket s = ::socket(list->ai_family, list->ai_socktype, list->ai_protocol);
    if (s != invalid_socket && ::connect(s, list->ai_addr, static_cast<int>(list->ai_addrlen)) != 0) {
        ::closesocket(s);
        s = invalid_socket;
    }
    ::freeaddrinfo(list);
    return s;
}

bool socket_pair(Socket (&pair)[2]) {
    // A listener on the loopback address and port 0 for the moment of the
    // connect: nothing outside the machine can reach it, so no firewall asks.
    Socket listener = tcp_socket();
    if (listener == invalid_socket) return false;
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    int length = sizeof addr;
    Socket a = invalid_socket;
    Socket b = invalid_socket;
    if (::bind(listener, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) == 0 && ::listen(listener, 1) == 0 &&
        ::getsockname(listener, reinterpret_cast<sockaddr*>(&addr), &length) == 0) {
        a = tcp_socket();
        if (a != invalid_socket && ::connect(a, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) == 0)
            b = ::accept(listener, nullptr, nullptr);
    }
    ::closesocket(listener);
    // Another local program could have connected to the listener first: the
    // accepted socket must be the one whose peer is our own connecting end.
    sockaddr_in mine{};
    sockaddr_in peer{};
    int mine_length = sizeof mine;
    int peer_length = sizeof peer;
    const bool ours = b != invalid_socket && ::getsockname(a, reinterpret_cast<sockaddr*>(&mine), &mine_length) == 0 &&
                      ::getpeername(b, reinterpret_cast<sockaddr*>(&peer), &peer_length) == 0 &&
                      mine.sin_port == peer.sin_port && mine.sin_addr.s_addr == peer.sin_addr.s_addr;
    if (!ours || !set_nonblocking(a) || !set_nonblocking(b)) {
        close_socket(a);
        close_socket(b);
        return false;
    }
    set_nodelay(b);
    pair[0] = a;
    pair[1] = b;
    return true;
}

Socket connect_loopback(std::uint16_t port) {
    Socket s = tcp_socket();
    if (s == invalid_socket) return s;
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(port);
    if (::connect(s, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0) {
        ::closesocket(s);
        return invalid_socket;
    }
    return s;
}

struct Poller::State {};

Poller::Poller() : state_(nullptr) {}
Poller::~Poller() = default;

std::vector<bool> Poller::wait(std::span<const Socket> sockets, std::int64_t timeout_us) {
    return wait_readable(sockets, timeout_us);
}

}  // namespace net
