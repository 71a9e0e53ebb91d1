// The sniffer as a whole program: a fake real host listens here, the built
// binary relays to it, and the test plays the game clients.
#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/log.h"
#include "platform/net.h"
#include "protocol/layouts.h"
#include "proxy_wire.h"
#include "support/process.h"

namespace {

using namespace std::chrono_literals;

constexpr std::int64_t patience_us = 5000000;

struct Socket {
    net::Socket s = net::invalid_socket;
    Socket() = default;
    explicit Socket(net::Socket raw) : s(raw) {
        if (s != net::invalid_socket) net::set_nonblocking(s);
    }
    Socket(Socket&& o) noexcept : s(o.s) { o.s = net::invalid_socket; }
    Socket& operator=(Socket&& o) noexcept {
        std::swap(s, o.s);
        return *this;
    }
    ~Socket() { close(); }
    void close() {
        net::close_socket(s);
        s = net::invalid_socket;
    }
    bool ok() const { return s != net::invalid_socket; }
};

bool readable(net::Socket s, std::int64_t timeout_us) {
    const std::array<net::Socket, 1> set{s};
    return net::wait_readable(set, timeout_us)[0];
}

Socket accept_within(net::Socket listener, std::int64_t timeout_us) {
    if (!readable(listener, timeout_us)) return Socket();
    auto a = net::accept_one(listener);
    return a ? Socket(a->socket) : Socket();
}

void send_all(const Socket& to, const Bytes& data) {
    std::size_t sent = 0;
    for (int tries = 0; sent < data.size() && tries < 5000; ++tries) {
        const auto r = net::send(to.s, std::span(data).subspan(sent));
        if (r.status == net::IoStatus::Ok)
            sent += r.bytes;
        else if (r.status == net::IoStatus::WouldBlock)
            std::this_thread::sleep_for(1ms);
        else
            break;
    }
    ASSERT_EQ(sent, data.size());
}

// Reads until `n` bytes came, the peer closed or the patience ran out.
Bytes receive_bytes(const Socket& from, std::size_t n) {
    Bytes got;
    std::array<std::uint8_t, 4096> buf;
    while (got.size() < n && readable(from.s, patience_us)) {
        const auto r = net::receive(from.s, buf);
        if (r.status == net::IoStatus::Ok)
            got.insert(got.end(), buf.begin(), buf.begin() + static_cast<std::ptrdiff_t>(r.bytes));
        else if (r.status != net::IoStatus::WouldBlock)
            break;
    }
    return got;
}

// True when the peer has closed the connection (after any bytes still in flight).
bool closed_by_peer(const Socket& s) {
    std::array<std::uint8_t, 4096> buf;
    while (readable(s.s, patience_us)) {
        const auto r = net::receive(s.s, buf);
        if (r.status == net::IoStatus::Closed || r.status == net::IoStatus::Failed) return true;
    }
    return false;
}

std::vector<std::string> sniffer_args(std::uint16_t listen_port, const std::string& upstream, bool telnet = false) {
    std::vector<std::string> args{OVALHUB_BINARY, "--proxy",  upstream, "-p", std::to_string(listen_port),
                                  "--listen",     "127.0.0.1"};
    if (telnet) args.push_back("--telnet");
    return args;
}

// The hex dump printed after `line`: one log line that spans `rows` lines of output.
std::string dump_after(ChildProcess& p, const std::string& line, std::size_t rows) {
    const auto& l = p.lines();
    for (std::size_t i = 0; i < l.size(); ++i) {
        if (l[i] != line) continue;
        std::string dump;
        for (std::size_t r = 1; r <= rows && i + r < l.size(); ++r) dump += (r > 1 ? "\n" : "") + l[i + r];
        return dump;
    }
    return {};
}

std::string last_row(const std::string& dump) { return dump.substr(dump.rfind('\n') + 1); }

Bytes hello_payload() {
    Bytes p(hello_layout::length);
    for (std::size_t i = 0; i < p.size(); ++i) p[i] = static_cast<std::uint8_t>('A' + i % 26);
    p[5] = 255;  // doubled on the wire in telnet mode
    p[6] = 16;   // a sync byte inside a packet is not escaped
    return p;
}

TEST(ProxyProgram, RelaysOneClientAtATimeEachWithAFreshSession) {
    Socket upstream(net::open_listener("", 0));
    ASSERT_TRUE(upstream.ok());
    const std::uint16_t up_port = net::local_port(upstream.s).value_or(0);
    const kit::Listening started = start_sniffer("127.0.0.1:" + std::to_string(up_port));
    ASSERT_TRUE(started.child) << "cannot start " << OVALHUB_BINARY;
    ChildProcess& proxy = *started.child;
    const std::uint16_t port = started.port;
    ASSERT_TRUE(proxy.wait_for_line("proxy: listening on " + std::to_string(port) +
                                    ", forwarding to 127.0.0.1:" + std::to_string(up_port)));

    Socket first(net::connect_loopback(port));
    ASSERT_TRUE(first.ok());
    ASSERT_TRUE(proxy.wait_for_line("proxy: session started"));
    Socket first_up = accept_within(upstream.s, patience_us);
    ASSERT_TRUE(first_up.ok());

    const Bytes hello = hello_payload();
    const Bytes from_game = wire::concat({wire::message_frames(1001, hello, 0), wire::text("trailing bytes")});
    const Bytes from_host = wire::concat({wire::text("banner"), wire::message_frames(1001, hello, 0)});
    send_all(first, from_game);
    send_all(first_up, from_host);
    EXPECT_TRUE(receive_bytes(first_up, from_game.size()) == from_game);
    EXPECT_TRUE(receive_bytes(first, from_host.size()) == from_host);
    ASSERT_TRUE(proxy.wait_for_line("C->H MESSAGE HELLO (1001) len 69"));
    ASSERT_TRUE(proxy.wait_for_line("H->C MESSAGE HELLO (1001) len 69"));
    ASSERT_TRUE(proxy.wait_for_line(last_row(hex_dump(hello)), 2));  // both dumps are in
    EXPECT_EQ(dump_after(proxy, "C->H MESSAGE HELLO (1001) len 69", 5), hex_dump(hello));

    // A second caller waits in the backlog while the first is relayed; what it
    // sends meanwhile is kept for its own session. It repeats the first
    // caller's message with the same sequence number, which only a fresh
    // decoder prints again.
    Socket second(net::connect_loopback(port));
    ASSERT_TRUE(second.ok());
    const Bytes early = wire::concat({wire::text("second caller"), wire::message_frames(1001, hello, 0)});
    send_all(second, early);
    EXPECT_FALSE(readable(upstream.s, 300000)) << "second caller connected upstream during the first session";
    EXPECT_EQ(proxy.count("proxy: session started"), 1);

    first.close();
    EXPECT_TRUE(proxy.wait_for_line("proxy: session ended"));
    EXPECT_TRUE(closed_by_peer(first_up));

    ASSERT_TRUE(proxy.wait_for_line("proxy: session started", 2));
    Socket second_up = accept_within(upstream.s, patience_us);
    ASSERT_TRUE(second_up.ok());
    EXPECT_TRUE(receive_bytes(second_up, early.size()) == early);
    EXPECT_TRUE(proxy.wait_for_line("C->H MESSAGE HELLO (1001) len 69", 2));

    // The real host hangs up: both connections close.
    second_up.close();
    EXPECT_TRUE(proxy.wait_for_line("proxy: session ended", 2));
    EXPECT_TRUE(closed_by_peer(second));
    EXPECT_EQ(proxy.count("proxy: cannot connect upstream"), 0);
}

TEST(ProxyProgram, TelnetNegotiationPassesThroughAndIsLeftOutOfTheLog) {
    Socket upstream(net::open_listener("", 0));
    ASSERT_TRUE(upstream.ok());
    const std::uint16_t up_port = net::local_port(upstream.s).value_or(0);
    const kit::Listening started = start_sniffer("127.0.0.1:" + std::to_string(up_port), {"--telnet"});
    ASSERT_TRUE(started.child) << "cannot start " << OVALHUB_BINARY;
    ChildProcess& proxy = *started.child;
    const std::uint16_t port = started.port;
    ASSERT_TRUE(proxy.wait_for_line("proxy: listening on " + std::to_string(port) +
                                    ", forwarding to 127.0.0.1:" + std::to_string(up_port)));
    Socket game(net::connect_loopback(port));
    ASSERT_TRUE(proxy.wait_for_line("proxy: session started"));
    Socket host = accept_within(upstream.s, patience_us);
    ASSERT_TRUE(host.ok());

    const Bytes hello = hello_payload();
    const Bytes frames = wire::telnet_escaped(wire::message_frames(1001, hello, 7));
    // DOSBox-style negotiation with a subnegotiation and a command inside the
    // frames' byte stream, cut where the relay may read it in pieces.
    const Bytes will_do{255, 251, 3, 255, 253, 0, 255, 250, 24, 0, 255, 255, 255, 240, 255, 241};
    const Bytes from_game = wire::concat({will_do, Bytes(frames.begin(), frames.begin() + 30), Bytes{255, 241},
                                          Bytes(frames.begin() + 30, frames.end()), Bytes{255, 255}});
    const Bytes from_host{255, 253, 3, 255, 251, 0, 255, 254, 1, 255, 255, 10};
    send_all(game, from_game);
    send_all(host, from_host);
    EXPECT_TRUE(receive_bytes(host, from_game.size()) == from_game);
    EXPECT_TRUE(receive_bytes(game, from_host.size()) == from_host);

    ASSERT_TRUE(proxy.wait_for_line("C->H MESSAGE HELLO (1001) len 69"));
    ASSERT_TRUE(proxy.wait_for_line(last_row(hex_dump(hello))));
    EXPECT_EQ(dump_after(proxy, "C->H MESSAGE HELLO (1001) len 69", 5), hex_dump(hello));
    // The proxy answers no negotiation itself: nothing else reaches either end.
    EXPECT_FALSE(readable(game.s, 300000));
    EXPECT_FALSE(readable(host.s, 0));
}

TEST(ProxyProgram, UnreachableUpstreamDropsTheCallerAndKeepsListening) {
    const std::uint16_t up_port = free_tcp_port();  // nothing listens there yet
    const kit::Listening started = start_sniffer("127.0.0.1:" + std::to_string(up_port));
    ASSERT_TRUE(started.child) << "cannot start " << OVALHUB_BINARY;
    ChildProcess& proxy = *started.child;
    const std::uint16_t port = started.port;
    ASSERT_TRUE(proxy.wait_for_line("proxy: listening on " + std::to_string(port) +
                                    ", forwarding to 127.0.0.1:" + std::to_string(up_port)));
    for (int caller = 1; caller <= 2; ++caller) {
        Socket game(net::connect_loopback(port));
        ASSERT_TRUE(game.ok());
        EXPECT_TRUE(proxy.wait_for_line("proxy: cannot connect upstream", caller));
        EXPECT_TRUE(proxy.wait_for_line("proxy: connect to 127.0.0.1 port " + std::to_string(up_port) +
                                            " (127.0.0.1:" + std::to_string(up_port) + ") failed: Connection refused",
                                        caller));
        EXPECT_TRUE(closed_by_peer(game));
    }
    EXPECT_EQ(proxy.count("proxy: session started"), 0);

    // Once the real host is up, the next caller is served normally.
    Socket upstream(net::open_listener("", up_port));
    ASSERT_TRUE(upstream.ok());
    Socket game(net::connect_loopback(port));
    ASSERT_TRUE(proxy.wait_for_line("proxy: session started"));
    Socket host = accept_within(upstream.s, patience_us);
    ASSERT_TRUE(host.ok());
    const Bytes hi = wire::text("hello again");
    send_all(game, hi);
    EXPECT_TRUE(receive_bytes(host, hi.size()) == hi);
}

TEST(ProxyProgram, StartupLines) {
    // Without a port the real host is reached on port 23.
    {
        const kit::Listening started = start_sniffer("127.0.0.1");
        ASSERT_TRUE(started.child) << "cannot start " << OVALHUB_BINARY;
        EXPECT_TRUE(started.child->wait_for_line("proxy: listening on " + std::to_string(started.port) +
                                                 ", forwarding to 127.0.0.1:23"));
    }
    // An upstream name that does not resolve is refused at start-up. A label
    // longer than 63 characters fails in the resolver itself, without a query.
    {
        const std::string no_host = std::string(64, 'x') + ".invalid";
        ChildProcess proxy(sniffer_args(2323, no_host + ":2323"));
        EXPECT_EQ(proxy.wait_exit(), std::optional<int>(1));
        ASSERT_EQ(proxy.lines().size(), 1u) << proxy.output();
        EXPECT_EQ(proxy.lines()[0].rfind("proxy: cannot resolve upstream host " + no_host + ": ", 0), 0u)
            << proxy.lines()[0];
    }
    // A listening port already taken ends the program with status 1.
    Socket taken(net::open_listener("", 0));
    const std::uint16_t busy = net::local_port(taken.s).value_or(0);
    ChildProcess proxy(sniffer_args(busy, "127.0.0.1:1"));
    EXPECT_EQ(proxy.wait_exit(), std::optional<int>(1));
    EXPECT_EQ(proxy.lines(), std::vector<std::string>{"cannot listen on port " + std::to_string(busy) +
                                                      " at 127.0.0.1: Address already in use"});
}

}  // namespace
