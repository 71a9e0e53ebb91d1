#include "proxy/proxy.h"

#include <array>
#include <vector>

#include "host/host_loop.h"
#include "host/log.h"
#include "host/options.h"

namespace {

// Drains what one side has sent, in 4096-byte steps, up to the per-pass bound.
// The end of the stream or a failure marks the side dead only after the bytes
// before it were taken, so they are still forwarded in this pass.
Bytes read_side(LinkEndpoint& side) {
    Bytes chunk;
    std::array<std::uint8_t, 4096> step;
    while (chunk.size() < max_relay_read_per_pass) {
        const auto result = net::receive(side.socket, step);
        if (result.status == net::IoStatus::Ok) {
            chunk.insert(chunk.end(), step.begin(), step.begin() + static_cast<std::ptrdiff_t>(result.bytes));
            continue;
        }
        if (result.status != net::IoStatus::WouldBlock) side.dead = true;  // closed or failed
        break;
    }
    return chunk;
}

// Decode first, then forward the very same bytes.
void pass_on(LinkEndpoint& from, TrafficDecoder& decoder, LinkEndpoint& to) {
    const Bytes chunk = read_side(from);
    if (chunk.empty()) return;
    decoder.feed(chunk);
    to.output.insert(to.output.end(), chunk.begin(), chunk.end());
}

}  // namespace

ProxySession::ProxySession(net::Socket client_socket, net::Socket host_socket, bool telnet, bool telnet_dosbox)
    : to_host("C->H", telnet), to_client("H->C", telnet) {
    // DOSBox's modem sends the game's bytes undoubled; the host's side is telnet.
    to_host.filter.dosbox = telnet_dosbox;
    client.socket = client_socket;
    host.socket = host_socket;
}

void relay_pass(ProxySession& s) {
    const std::array<net::Socket, 2> sockets{s.client.socket, s.host.socket};
    const std::vector<bool> ready = net::wait_readable(sockets, relay_wait_us);
    if (ready[0]) pass_on(s.client, s.to_host, s.host);
    if (ready[1]) pass_on(s.host, s.to_client, s.client);
    flush_output(s.client);
    flush_output(s.host);
}

void relay_session(ProxySession& s) {
    while (!s.client.dead && !s.host.dead) relay_pass(s);
}

void serve_next_client(net::Socket listener, const std::string& upstream_host, int upstream_port, bool telnet,
                       bool telnet_dosbox) {
    const std::array<net::Socket, 1> listening{listener};
    net::wait_readable(listening, -1);
    auto accepted = net::accept_one(listener);
    if (!accepted) return;

    // Blocking lookup and connect: further callers wait in the backlog meanwhile.
    const net::Socket upstream = net::connect_first_ipv4(upstream_host, upstream_port);
    if (upstream == net::invalid_socket) {
        log_print(0, "proxy: cannot connect upstream");
        net::close_socket(accepted->socket);
        return;
    }
    net::set_nonblocking(accepted->socket);
    net::set_nonblocking(upstream);
    net::set_nodelay(accepted->socket);
    net::set_nodelay(upstream);
    log_print(0, "proxy: session started");
    {
        ProxySession session(accepted->socket, upstream, telnet, telnet_dosbox);
        relay_session(session);
        // Bytes still waiting for a side go with the session.
    }
    net::close_socket(accepted->socket);
    net::close_socket(upstream);
    log_print(0, "proxy: session ended");
}

int run_proxy() {
    const Options& o = options();
    const net::Socket listener = open_listener(o.port);
    if (listener == net::invalid_socket) {
        log_print(0, "cannot listen on port %d", o.port);
        return 1;
    }
    log_print(0, "proxy: listening on %d, forwarding to %s:%d", o.port, o.proxy_host.c_str(), o.proxy_port);
    for (;;) serve_next_client(listener, o.proxy_host, o.proxy_port, o.telnet, o.telnet_dosbox);
}
