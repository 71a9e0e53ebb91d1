// Name lookup and a connect that does not block, with the system's reason
// text when either fails; the sniffer's upstream link uses them so that an
// unreachable or silent real host costs a bounded wait and a clear log line.
// net_connect_posix.cpp and net_connect_win32.cpp implement it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "platform/net.h"

namespace net {

// An IPv4 address and port, both in host byte order.
struct Ipv4Endpoint {
    std::uint32_t address = 0;
    std::uint16_t port = 0;
    bool operator==(const Ipv4Endpoint&) const = default;
};

// "a.b.c.d:port"
std::string endpoint_text(const Ipv4Endpoint& e);

// IPv4 lookup (stream sockets); the first address, or the resolver's reason.
struct Lookup {
    std::optional<Ipv4Endpoint> endpoint;
    std::string error;
};
Lookup resolve_ipv4(const std::string& host, int port);

// The address of the other end of a connected socket.
std::optional<Ipv4Endpoint> peer_endpoint(Socket s);

enum class ConnectState {
    Connected,  // the connection is up
    Pending,    // still waiting for the other end
    Failed,     // refused, unreachable, ...: see `error`
    Watched,    // the watched socket became readable first
};

struct Connecting {
    Socket socket = invalid_socket;  // non-blocking; the caller closes it
    ConnectState state = ConnectState::Failed;
    std::string error;
};

// Creates a non-blocking socket and starts connecting it; never waits.
Connecting start_connect(const Ipv4Endpoint& to);

// Waits up to `timeout_us` for a pending connect to end, or for `watch`
// (invalid_socket: nothing) to become readable. Returns Pending when the time
// ran out, with the socket still connecting.
struct ConnectProgress {
    ConnectState state = ConnectState::Pending;
    std::string error;
};
ConnectProgress wait_connect(Socket connecting, Socket watch, std::int64_t timeout_us);

}  // namespace net
