// Sniffer mode: relays one game client at a time to a real host and logs the
// decoded traffic of both directions. Every byte is forwarded as it was
// received (telnet commands and doubled 255s included); the decoders only
// watch. Single-threaded: waiting, accepting, the blocking upstream connect,
// the relay and the decoding all run on the caller's thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

#include "link/endpoint.h"
#include "platform/log.h"
#include "platform/net.h"
#include "proxy/pcap_writer.h"
#include "proxy/traffic_decoder.h"

// A relay pass waits at most this long, so output a socket could not take is
// retried at least this often.
constexpr std::int64_t relay_wait_us = 20000;
// What one pass reads from one side at most: a flooding side must not keep
// the relay from serving the other. The rest is read on the next pass.
constexpr std::size_t max_relay_read_per_pass = 65536;
// How long the real host may take to answer a connect.
constexpr std::int64_t upstream_connect_timeout_us = 10000000;

// One relayed client, built fresh for every caller so that no telnet state,
// partial packet or partial message carries over between sessions. The
// endpoints' own telnet filters are never fed: the relay forwards raw bytes.
struct ProxySession {
    ProxySession(net::Socket client_socket, net::Socket host_socket, bool telnet, bool telnet_dosbox, Logger& log);

    Logger& log;

    LinkEndpoint client;       // output: bytes from the host, waiting for the client
    LinkEndpoint host;         // output: bytes from the client, waiting for the host
    TrafficDecoder to_host;    // what the client sends
    TrafficDecoder to_client;  // what the host sends

    // Why the session ends ("caller closed", "upstream reset", ...): the
    // first side found dead, set in the pass that found it.
    std::string end_reason;
    bool caller_ended = false;  // that side was the caller
    // Capture of this session, when the sniffer writes one; chunks are
    // recorded as read, before they are forwarded.
    pcap::TcpStream* capture = nullptr;
    // The sniffer is asked to stop: the session ends at the next pass.
    std::function<bool()> stop{};
};

// One pass: waits up to relay_wait_us for either socket, reads each readable
// side, hands the chunk to its decoder and then to the other side's output,
// and flushes the client, then the host.
void relay_pass(ProxySession& session);

// Runs passes until either side is dead. Closes nothing.
void relay_session(ProxySession& session);

struct SnifferSetup {
    std::string upstream_host;
    int upstream_port = 0;
    bool telnet = false;
    std::int64_t connect_timeout_us = upstream_connect_timeout_us;
    pcap::Writer* capture = nullptr;  // none: no capture file
    bool telnet_dosbox = false;       // the caller's side speaks telnet as DOSBox's modem does
    Logger* log = nullptr;            // where the sniffer's lines go (required)
    // The operator asked to stop (quit, Ctrl+C, SIGTERM); none: never. Asked
    // while waiting for a caller whenever `wake` (none: not watched) is
    // readable, and on every relay pass.
    std::function<bool()> stop{};
    net::Socket wake = net::invalid_socket;
};

// Waits (no time limit) for the next caller on `listener`, looks the upstream
// host up again (it may have moved), connects to it and relays until the
// session ends, then closes both sockets. Returns after the session, or when
// the accept, the lookup or the connect fails, or the caller hangs up first.
void serve_next_client(net::Socket listener, const SnifferSetup& setup);

// What sniffer mode is started with.
struct ProxyConfig {
    int listen_port = 0;
    std::string listen_address;  // an IPv4 address; empty: every address
    std::string upstream_host;
    int upstream_port = 0;
    bool telnet = false;
    bool telnet_dosbox = false;  // the caller's side speaks telnet as DOSBox's modem does
    std::string pcap_path;       // capture file, empty for none
    std::uint64_t pcap_max_bytes = pcap::default_max_bytes;
    std::function<bool()> stop{};            // as SnifferSetup's
    net::Socket wake = net::invalid_socket;  // as SnifferSetup's
};

// Entry of sniffer mode. Returns 1 when the upstream host name does not
// resolve, the capture file cannot be created or the listening socket cannot
// be opened; 0 once `stop` says so (a session in progress ends first, its
// capture closed).
int run_proxy(const ProxyConfig& config, Logger& log);
