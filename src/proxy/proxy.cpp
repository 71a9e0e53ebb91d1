#include "proxy/proxy.h"

#include <array>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <optional>
#include <vector>

#include "platform/net_connect.h"

namespace {

// Capture records carry wall-clock time, as any capture does.
std::int64_t wall_time_us() {
    return std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

struct Read {
    Bytes chunk;
    net::IoStatus end = net::IoStatus::WouldBlock;  // Closed or Failed when the side is finished
};

// Drains what one side has sent, in 4096-byte steps, up to the per-pass bound.
// The end of the stream or a failure marks the side dead only after the bytes
// before it were taken, so they are still forwarded in this pass.
Read read_side(LinkEndpoint& side) {
    Read read;
    std::array<std::uint8_t, 4096> step;
    while (read.chunk.size() < max_relay_read_per_pass) {
        const auto result = net::receive(side.socket, step);
        if (result.status == net::IoStatus::Ok) {
            read.chunk.insert(read.chunk.end(), step.begin(), step.begin() + static_cast<std::ptrdiff_t>(result.bytes));
            continue;
        }
        if (result.status != net::IoStatus::WouldBlock) {
            side.dead = true;  // closed or failed
            read.end = result.status;
        }
        break;
    }
    return read;
}

void note_end(ProxySession& s, bool caller, const std::string& why) {
    if (!s.end_reason.empty()) return;
    s.end_reason = why;
    s.caller_ended = caller;
}

// Decode first, then forward the very same bytes.
void pass_on(ProxySession& s, bool from_caller) {
    LinkEndpoint& from = from_caller ? s.client : s.host;
    LinkEndpoint& to = from_caller ? s.host : s.client;
    TrafficDecoder& decoder = from_caller ? s.to_host : s.to_client;
    const Read read = read_side(from);
    if (!read.chunk.empty()) {
        if (s.capture)
            s.capture->data(from_caller ? pcap::Side::Caller : pcap::Side::Upstream, read.chunk, wall_time_us());
        decoder.feed(read.chunk);
        to.output.insert(to.output.end(), read.chunk.begin(), read.chunk.end());
    }
    // A receive fails on a connection the peer reset (or one the system gave up on).
    if (from.dead)
        note_end(s, from_caller,
                 std::string(from_caller ? "caller" : "upstream") +
                     (read.end == net::IoStatus::Closed ? " closed" : " reset"));
}

// Writes what the socket takes of a side's output. The relay forwards raw
// bytes, so the side's own telnet filter never has answers to put first.
void flush_output(LinkEndpoint& side) {
    if (side.output.empty()) return;
    if (!side.dead && !net::send_pending(side.socket, side.output)) side.dead = true;
    if (side.output.size() > max_pending_output) drop(side, DropReason::OutputBacklog);
}

void flush_side(ProxySession& s, bool caller) {
    LinkEndpoint& side = caller ? s.client : s.host;
    const bool was_dead = side.dead;
    flush_output(side);
    if (was_dead || !side.dead) return;
    const char* who = caller ? "caller" : "upstream";
    if (side.output.size() > max_pending_output)
        note_end(s, caller,
                 std::string("backlog over the limit: ") + std::to_string(side.output.size()) +
                     " bytes waiting for the " + who);
    else
        note_end(s, caller, std::string("sending to the ") + who + " failed");
}

std::string lookup_text(const std::string& host, int port) { return host + " port " + std::to_string(port); }

// Connects to `to` without blocking the program for longer than the time-out,
// watching the caller meanwhile: what it sends is kept in `early` (with the
// time each chunk came), and its hang-up gives the attempt up. Returns the
// connected socket, or invalid_socket after logging why not.
struct EarlyChunk {
    std::int64_t time_us;
    Bytes bytes;
};

net::Socket connect_upstream(const SnifferSetup& setup, const net::Ipv4Endpoint& to, LinkEndpoint& caller,
                             std::vector<EarlyChunk>& early) {
    const std::string where =
        lookup_text(setup.upstream_host, setup.upstream_port) + " (" + net::endpoint_text(to) + ")";
    net::Connecting c = net::start_connect(to);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::microseconds(setup.connect_timeout_us);
    std::size_t early_bytes = 0;
    while (c.state == net::ConnectState::Pending) {
        const auto left =
            std::chrono::duration_cast<std::chrono::microseconds>(deadline - std::chrono::steady_clock::now()).count();
        if (left <= 0) {
            c.error = "no answer within " + std::to_string(setup.connect_timeout_us / 1000) + " ms";
            c.state = net::ConnectState::Failed;
            break;
        }
        // A caller that floods before the host answers is left to its socket buffer.
        const net::Socket watch =
            early_bytes < max_pending_output && !caller.dead ? caller.socket : net::invalid_socket;
        const net::ConnectProgress p = net::wait_connect(c.socket, watch, left);
        c.state = p.state;
        c.error = p.error;
        if (c.state != net::ConnectState::Watched) continue;
        Read read = read_side(caller);
        if (!read.chunk.empty()) {
            early_bytes += read.chunk.size();
            early.push_back({wall_time_us(), std::move(read.chunk)});
        }
        // A caller that sent something before hanging up still has it delivered.
        if (caller.dead && early_bytes == 0) {
            net::close_socket(c.socket);
            setup.log->print(0, "proxy: caller hung up while connecting to %s", where.c_str());
            return net::invalid_socket;
        }
        c.state = net::ConnectState::Pending;
    }
    if (c.state == net::ConnectState::Connected) return c.socket;
    net::close_socket(c.socket);
    setup.log->print(0, "proxy: cannot connect upstream");
    setup.log->print(0, "proxy: connect to %s failed: %s", where.c_str(), c.error.c_str());
    return net::invalid_socket;
}

// The upstream host's address now, or nothing after logging why not.
std::optional<net::Ipv4Endpoint> resolve_upstream(const SnifferSetup& setup) {
    const net::Lookup lookup = net::resolve_ipv4(setup.upstream_host, setup.upstream_port);
    if (lookup.endpoint) return lookup.endpoint;
    setup.log->print(0, "proxy: cannot connect upstream");
    setup.log->print(0, "proxy: cannot resolve %s: %s", lookup_text(setup.upstream_host, setup.upstream_port).c_str(),
                     lookup.error.c_str());
    return std::nullopt;
}

// A caller and the upstream host it was connected to.
struct ConnectedPair {
    net::Socket caller;
    net::Socket upstream;
    net::Ipv4Endpoint upstream_endpoint;
    std::int64_t accepted_at;  // wall-clock microseconds
};

// Starts the session's stream in the capture file; the sessions' first
// sequence numbers take 16 ranges in turn.
void start_capture(std::optional<pcap::TcpStream>& capture, pcap::Writer& writer, const ConnectedPair& pair) {
    const auto from = net::peer_endpoint(pair.caller).value_or(net::Ipv4Endpoint{});
    static std::uint32_t sessions = 0;
    capture.emplace(writer, pcap::Endpoint{from.address, from.port},
                    pcap::Endpoint{pair.upstream_endpoint.address, pair.upstream_endpoint.port}, pair.accepted_at,
                    0x10000000u + 0x01000000u * (sessions++ % 16));
}

// Relays a connected pair until the session ends, after what the caller sent
// while the connect was pending (`early`) and its hang-up then, if it hung up.
// Bytes still waiting for a side go with the session.
void relay_connected(const SnifferSetup& setup, const ConnectedPair& pair, bool caller_gone,
                     const std::vector<EarlyChunk>& early) {
    ProxySession session(pair.caller, pair.upstream, setup.telnet, setup.telnet_dosbox, *setup.log);
    session.stop = setup.stop;
    std::optional<pcap::TcpStream> capture;
    if (setup.capture) {
        start_capture(capture, *setup.capture, pair);
        session.capture = &*capture;
    }
    for (const EarlyChunk& c : early) {
        if (capture) capture->data(pcap::Side::Caller, c.bytes, c.time_us);
        session.to_host.feed(c.bytes);
        session.host.output.insert(session.host.output.end(), c.bytes.begin(), c.bytes.end());
    }
    if (caller_gone) {
        session.client.dead = true;
        note_end(session, true, "caller closed");
        flush_side(session, false);
    }
    relay_session(session);
    if (capture) capture->close(session.caller_ended ? pcap::Side::Caller : pcap::Side::Upstream, wall_time_us());
    setup.log->print(0, "proxy: session ending: %s", session.end_reason.c_str());
}

}  // namespace

ProxySession::ProxySession(net::Socket client_socket, net::Socket host_socket, bool telnet, bool telnet_dosbox,
                           Logger& log_in)
    : log(log_in), to_host("C->H", telnet, log_in), to_client("H->C", telnet, log_in) {
    // DOSBox's modem sends the game's bytes undoubled; the host's side is telnet.
    to_host.filter.dosbox = telnet_dosbox;
    client.socket = client_socket;
    host.socket = host_socket;
}

void relay_pass(ProxySession& s) {
    const std::array<net::Socket, 2> sockets{s.client.socket, s.host.socket};
    const std::vector<bool> ready = net::wait_readable(sockets, relay_wait_us);
    if (ready[0]) pass_on(s, true);
    if (ready[1]) pass_on(s, false);
    flush_side(s, true);
    flush_side(s, false);
}

void relay_session(ProxySession& s) {
    while (!s.client.dead && !s.host.dead) {
        if (s.stop && s.stop()) {
            note_end(s, false, "the sniffer is stopping");
            return;
        }
        relay_pass(s);
    }
}

void serve_next_client(net::Socket listener, const SnifferSetup& setup) {
    const std::array<net::Socket, 2> listening{listener, setup.wake};
    const std::size_t watched = setup.wake == net::invalid_socket ? 1 : 2;
    const std::vector<bool> ready = net::wait_readable(std::span<const net::Socket>(listening.data(), watched), -1);
    if (setup.stop && setup.stop()) return;
    if (!ready[0]) return;
    auto accepted = net::accept_one(listener);
    if (!accepted) return;
    const std::int64_t accepted_at = wall_time_us();

    // Looked up for every caller, so that a real host whose address changes is still found.
    const std::optional<net::Ipv4Endpoint> to = resolve_upstream(setup);
    if (!to) {
        net::close_socket(accepted->socket);
        return;
    }
    LinkEndpoint caller;
    caller.socket = accepted->socket;
    net::set_nonblocking(accepted->socket);
    std::vector<EarlyChunk> early;
    const net::Socket upstream = connect_upstream(setup, *to, caller, early);
    if (upstream == net::invalid_socket) {
        net::close_socket(accepted->socket);
        return;
    }
    net::set_nodelay(accepted->socket);
    net::set_nodelay(upstream);
    setup.log->print(0, "proxy: session started");
    setup.log->print(0, "proxy: caller %s, upstream %s", accepted->peer.c_str(), net::endpoint_text(*to).c_str());
    relay_connected(setup, ConnectedPair{accepted->socket, upstream, *to, accepted_at}, caller.dead, early);
    net::close_socket(accepted->socket);
    net::close_socket(upstream);
    setup.log->print(0, "proxy: session ended");
}

int run_proxy(const ProxyConfig& c, Logger& log) {
    // A name that does not resolve now is a mistake on the command line,
    // better told at once than when the first game calls.
    const net::Lookup lookup = net::resolve_ipv4(c.upstream_host, c.upstream_port);
    if (!lookup.endpoint) {
        log.print(0, "proxy: cannot resolve upstream host %s: %s", c.upstream_host.c_str(), lookup.error.c_str());
        return 1;
    }
    std::FILE* capture_file = nullptr;
    if (!c.pcap_path.empty()) {
        capture_file = std::fopen(c.pcap_path.c_str(), "wb");
        if (!capture_file) {
            log.print(0, "proxy: cannot create capture file %s: %s", c.pcap_path.c_str(), std::strerror(errno));
            return 1;
        }
    }
    std::string reason;
    const net::Socket listener = net::open_listener(c.listen_address, c.listen_port, &reason);
    if (listener == net::invalid_socket) {
        // The line as it always was, then the system's reason.
        log.print(0, "cannot listen on port %d%s: %s", c.listen_port,
                  c.listen_address.empty() ? "" : (" at " + c.listen_address).c_str(), reason.c_str());
        if (capture_file) std::fclose(capture_file);
        return 1;
    }
    log.print(0, "proxy: listening on %d, forwarding to %s:%d", c.listen_port, c.upstream_host.c_str(),
              c.upstream_port);
    std::optional<pcap::Writer> writer;
    if (capture_file) {
        writer.emplace(capture_file, c.pcap_max_bytes, &log, c.pcap_path);
        log.print(0, "proxy: writing capture to %s", c.pcap_path.c_str());
    }
    SnifferSetup setup{c.upstream_host, c.upstream_port, c.telnet, upstream_connect_timeout_us,
                       writer ? &*writer : nullptr};
    setup.telnet_dosbox = c.telnet_dosbox;
    setup.log = &log;
    setup.stop = c.stop;
    setup.wake = c.wake;
    bool told_capture_failed = false;
    while (!(c.stop && c.stop())) {
        serve_next_client(listener, setup);
        if (writer && writer->failed() && !told_capture_failed) {
            log.print(0, "proxy: writing the capture file %s failed; it ends here", c.pcap_path.c_str());
            told_capture_failed = true;
        }
    }
    net::close_socket(listener);
    if (capture_file) std::fclose(capture_file);
    log.print(0, "proxy: stopped");
    return 0;
}
