// The socket layer on loopback, the same checks on every platform: what the
// host loop and the relay rely on (would-block, closed, readiness, peer text).
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/net.h"

namespace {

using std::chrono::milliseconds;
using std::chrono::steady_clock;

// A listener on a free port, a client connected to it and the accepted end,
// closed again at the end of the test.
class LoopbackPair : public ::testing::Test {
protected:
    void SetUp() override {
        net::startup();
        listener = net::open_listener("", 0);
        ASSERT_NE(listener, net::invalid_socket);
        port = net::local_port(listener).value_or(0);
        ASSERT_NE(port, 0);
        client = net::connect_loopback(port);
        ASSERT_NE(client, net::invalid_socket);
        ASSERT_TRUE(readable(listener, 2000));
        auto accepted = net::accept_one(listener);
        ASSERT_TRUE(accepted.has_value());
        server = accepted->socket;
        peer = accepted->peer;
        ASSERT_TRUE(net::set_nonblocking(server));
        ASSERT_TRUE(net::set_nodelay(server));
    }

    void TearDown() override {
        for (net::Socket s : {server, client, listener}) net::close_socket(s);
    }

    static bool readable(net::Socket s, int timeout_ms) {
        return net::wait_readable(std::span(&s, 1), std::int64_t{timeout_ms} * 1000).at(0);
    }

    // Everything that arrives on `s` within the time limit, until `wanted` bytes.
    static std::string receive_text(net::Socket s, std::size_t wanted) {
        std::string text;
        std::uint8_t buffer[256];
        const auto deadline = steady_clock::now() + milliseconds(2000);
        while (text.size() < wanted && steady_clock::now() < deadline) {
            if (!readable(s, 100)) continue;
            const net::IoResult r = net::receive(s, buffer);
            if (r.status != net::IoStatus::Ok) break;
            text.append(reinterpret_cast<const char*>(buffer), r.bytes);
        }
        return text;
    }

    static net::IoResult send_text(net::Socket s, const std::string& text) {
        return net::send(s, std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
    }

    net::Socket listener = net::invalid_socket;
    net::Socket client = net::invalid_socket;
    net::Socket server = net::invalid_socket;
    std::uint16_t port = 0;
    std::string peer;
};

TEST_F(LoopbackPair, AcceptNamesThePeerAndFindsNothingMorePending) {
    // The client's own end, seen from the host: 127.0.0.1 and its port, plain decimal.
    const std::uint16_t client_port = net::local_port(client).value_or(0);
    EXPECT_EQ(peer, "127.0.0.1:" + std::to_string(client_port));
    // The listener is non-blocking: with no caller waiting, accept comes back empty.
    EXPECT_FALSE(net::accept_one(listener).has_value());
}

TEST_F(LoopbackPair, BytesBothWaysThenWouldBlockThenClosed) {
    std::uint8_t buffer[64];
    EXPECT_EQ(net::receive(server, buffer).status, net::IoStatus::WouldBlock);
    EXPECT_FALSE(readable(server, 0));

    const net::IoResult sent = send_text(client, "HELLO");
    ASSERT_EQ(sent.status, net::IoStatus::Ok);
    EXPECT_EQ(sent.bytes, 5u);
    EXPECT_EQ(receive_text(server, 5), "HELLO");
    EXPECT_EQ(net::receive(server, buffer).status, net::IoStatus::WouldBlock);

    ASSERT_EQ(send_text(server, "back").status, net::IoStatus::Ok);
    EXPECT_EQ(receive_text(client, 4), "back");

    // The peer's close makes the socket readable, and the receive then says so.
    net::close_socket(client);
    client = net::invalid_socket;
    ASSERT_TRUE(readable(server, 2000));
    EXPECT_EQ(net::receive(server, buffer).status, net::IoStatus::Closed);
}

TEST_F(LoopbackPair, ReadinessIsReportedPerSocketInOrder) {
    ASSERT_EQ(send_text(server, "x").status, net::IoStatus::Ok);
    const std::vector<net::Socket> sockets = {listener, server, client};
    std::vector<bool> ready;
    const auto deadline = steady_clock::now() + milliseconds(2000);
    do {
        ready = net::wait_readable(sockets, 100000);
    } while (!ready.at(2) && steady_clock::now() < deadline);
    EXPECT_EQ(ready, (std::vector<bool>{false, false, true}));
}

TEST_F(LoopbackPair, SendToAPeerThatDoesNotReadEndsInWouldBlock) {
    // The flush of a stalled car relies on this: the send neither blocks nor fails.
    const std::vector<std::uint8_t> chunk(65536, 0x55);
    net::IoResult r{net::IoStatus::Ok, 0};
    std::size_t total = 0;
    for (int i = 0; i < 1024 && r.status == net::IoStatus::Ok; ++i) {
        r = net::send(server, chunk);
        total += r.status == net::IoStatus::Ok ? r.bytes : 0;
    }
    EXPECT_EQ(r.status, net::IoStatus::WouldBlock) << total << " bytes taken";
    EXPECT_GT(total, 0u);
}

TEST(NetWait, WaitsForTheTimeOutWhenNothingIsReady) {
    // Also with no socket at all, which Winsock's select refuses outright:
    // the wait must still last, or the caller's loop spins.
    net::startup();
    const net::Socket listener = net::open_listener("", 0);
    ASSERT_NE(listener, net::invalid_socket);
    for (const std::vector<net::Socket>& sockets : {std::vector<net::Socket>{listener}, std::vector<net::Socket>{}}) {
        const auto start = steady_clock::now();
        const std::vector<bool> ready = net::wait_readable(sockets, 30000);
        EXPECT_GE(steady_clock::now() - start, milliseconds(25)) << sockets.size() << " sockets";
        EXPECT_EQ(ready, std::vector<bool>(sockets.size(), false));
    }
    net::close_socket(listener);
}

TEST(NetListen, ASecondListenerOnAPortInUseFails) {
    net::startup();
    const net::Socket first = net::open_listener("", 0);
    ASSERT_NE(first, net::invalid_socket);
    const std::uint16_t port = net::local_port(first).value_or(0);
    std::string reason;
    const net::Socket second = net::open_listener("", port, &reason);
    EXPECT_EQ(second, net::invalid_socket) << "two listeners on port " << port;
    // The system's words, whatever the platform calls it.
    EXPECT_FALSE(reason.empty());
    EXPECT_NE(reason.back(), '\n');
    net::close_socket(second);
    net::close_socket(first);
    // What is no IPv4 address or no port never reaches the system.
    EXPECT_EQ(net::open_listener("localhost", 0, &reason), net::invalid_socket);
    EXPECT_EQ(reason, "not an IPv4 address");
    EXPECT_EQ(net::open_listener("", 65536 + port, &reason), net::invalid_socket);
    EXPECT_EQ(reason, "no such port");
}

TEST(NetListen, Ipv4AddressesAreReadStrictly) {
    const std::vector<std::pair<std::string, std::optional<std::uint32_t>>> cases = {
        {"127.0.0.1", 0x7f000001u},
        {"0.0.0.0", 0u},
        {"255.255.255.255", 0xffffffffu},
        {"10.20.30.40", 0x0a141e28u},
        {"256.0.0.1", std::nullopt},
        {"1.2.3", std::nullopt},
        {"1.2.3.4.5", std::nullopt},
        {"1.2.3.4 ", std::nullopt},
        {"01.2.3.4", std::nullopt},  // octal to some readers
        {"1..2.3", std::nullopt},
        {"0x7f.0.0.1", std::nullopt},
        {"1.2.3.0004", std::nullopt},
        {"localhost", std::nullopt},
        {"::1", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& [text, expected] : cases) EXPECT_EQ(net::parse_ipv4(text), expected) << text;
}

TEST(NetListen, OnOneAddressOnly) {
    net::startup();
    EXPECT_EQ(net::open_listener("localhost", 0), net::invalid_socket);
    const net::Socket listener = net::open_listener("127.0.0.1", 0);
    ASSERT_NE(listener, net::invalid_socket);
    const std::uint16_t port = net::local_port(listener).value_or(0);
    const net::Socket client = net::connect_first_ipv4("127.0.0.1", port);
    EXPECT_NE(client, net::invalid_socket);
    // Another address of this machine: the listener is not there.
    EXPECT_EQ(net::connect_first_ipv4("127.0.0.2", port), net::invalid_socket);
    net::close_socket(client);
    net::close_socket(listener);
}

TEST(NetConnect, FirstAddressByNameOrNumberAndARefusedPort) {
    net::startup();
    const net::Socket listener = net::open_listener("", 0);
    ASSERT_NE(listener, net::invalid_socket);
    const std::uint16_t port = net::local_port(listener).value_or(0);
    for (const char* host : {"127.0.0.1", "localhost"}) {
        const net::Socket s = net::connect_first_ipv4(host, port);
        EXPECT_NE(s, net::invalid_socket) << host;
        net::close_socket(s);
    }
    net::close_socket(listener);
    // Nobody listens there any more.
    EXPECT_EQ(net::connect_first_ipv4("127.0.0.1", port), net::invalid_socket);
}

}  // namespace
