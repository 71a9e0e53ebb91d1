// Thin socket layer: every socket call of the program goes through here, so the
// loop and the relay see small result codes (would-block, closed, failed) and
// never errno or WSAGetLastError. net_posix.cpp and net_win32.cpp (Winsock 2.2)
// implement it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace net {

#ifdef _WIN32
using Socket = std::uintptr_t;
#else
using Socket = int;
#endif
extern const Socket invalid_socket;

// Initialises the platform's socket library (Winsock 2.2; nothing on POSIX).
// Also makes sure a send to a vanished peer can never kill the process.
void startup();

enum class IoStatus { Ok, WouldBlock, Closed, Failed };

struct IoResult {
    IoStatus status;
    std::size_t bytes;  // valid when status is Ok
};

Socket tcp_socket();  // IPv4 stream socket, invalid_socket on failure
void close_socket(Socket s);
bool set_reuse_address(Socket s);
bool bind_any(Socket s, std::uint16_t port);                          // 0.0.0.0:port
bool bind_ipv4(Socket s, std::uint32_t address, std::uint16_t port);  // address in host order
bool listen_on(Socket s, int backlog);
bool set_nonblocking(Socket s);
bool set_nodelay(Socket s);
std::optional<std::uint16_t> local_port(Socket s);

struct Accepted {
    Socket socket;
    std::string peer;  // "a.b.c.d:port"
};
// Accepts one pending connection; nothing when none is pending or accept fails.
std::optional<Accepted> accept_one(Socket listener);

enum class AcceptStatus {
    Accepted,
    None,            // nothing pending (or the caller left before it was taken)
    OutOfResources,  // descriptors or buffers ran out: the caller stays pending
    Failed,
};
struct AcceptResult {
    AcceptStatus status;
    std::optional<Accepted> accepted;  // set when status is Accepted
    std::string reason;                // the system's words, when out of resources or failed
};
// accept_one that tells why nothing was accepted.
AcceptResult accept_next(Socket listener);

IoResult receive(Socket s, std::span<std::uint8_t> buffer);
IoResult send(Socket s, std::span<const std::uint8_t> data);

// Waits until at least one of `sockets` is readable or `timeout_us` passed
// (negative: no limit). Returns one flag per socket, in order.
std::vector<bool> wait_readable(std::span<const Socket> sockets, std::int64_t timeout_us);

// The same wait for a loop that asks about nearly the same sockets on every
// pass: on Linux an epoll set kept between waits, so a wait costs what is
// ready rather than what is watched. One per loop, used by its thread only.
class Poller {
public:
    Poller();
    ~Poller();
    Poller(const Poller&) = delete;
    Poller& operator=(const Poller&) = delete;
    std::vector<bool> wait(std::span<const Socket> sockets, std::int64_t timeout_us);

private:
    struct State;
    State* state_;
};

// Writes what the socket takes of `pending` and erases that from its front;
// false when the connection failed or closed.
bool send_pending(Socket s, std::vector<std::uint8_t>& pending);

// A dotted IPv4 address ("127.0.0.1": four numbers 0 to 255, no leading
// zeros) in host order; nothing for anything else.
std::optional<std::uint32_t> parse_ipv4(const std::string& text);

// A listening IPv4 socket on `address` (empty: every address), non-blocking;
// invalid_socket when the address is not an IPv4 address or the port cannot
// be had there, and then `reason` (when given) says why in the system's
// words ("Address already in use").
Socket open_listener(const std::string& address, std::int32_t port, std::string* reason = nullptr);

// The system's words for why the last socket call of this thread failed.
std::string last_error_text();

// Blocking IPv4 lookup and connect to the first address only; the socket is
// left in blocking mode. invalid_socket on any failure.
Socket connect_first_ipv4(const std::string& host, int port);

// Two connected, non-blocking stream sockets, for a thread to wake the
// loop's wait (a local pair on POSIX, a loopback TCP pair on Windows); false
// when none can be had.
bool socket_pair(Socket (&pair)[2]);

// Blocking connect to 127.0.0.1:port, for tools and tests.
Socket connect_loopback(std::uint16_t port);

}  // namespace net
