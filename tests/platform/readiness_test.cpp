// Readiness waits over changing sets of sockets: the wait keeps sockets
// registered from one call to the next, so it must follow the list it is
// given and must not mistake a new socket for a closed one with its number.
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <vector>

#include "platform/net.h"

namespace {

constexpr std::int64_t long_wait_us = 2000000;

// A listener on a free loopback port and connected pairs from it.
struct Loopback {
    net::Socket listener = net::invalid_socket;
    std::uint16_t port = 0;

    Loopback() {
        net::startup();
        listener = net::tcp_socket();
        if (listener == net::invalid_socket || !net::bind_any(listener, 0) || !net::listen_on(listener, 8)) return;
        port = net::local_port(listener).value_or(0);
    }
    ~Loopback() { net::close_socket(listener); }

    // Client end and accepted end of one connection.
    std::pair<net::Socket, net::Socket> connect_pair() const {
        const net::Socket client = net::connect_loopback(port);
        auto accepted = net::accept_one(listener);
        return {client, accepted ? accepted->socket : net::invalid_socket};
    }
};

void send_byte(net::Socket s) {
    const std::array<std::uint8_t, 1> b{7};
    ASSERT_EQ(net::send(s, b).status, net::IoStatus::Ok);
}

TEST(Readiness, NewSocketUnderAClosedOnesNumberIsWaitedFor) {
    Loopback lo;
    ASSERT_NE(lo.port, 0);
    auto [client1, server1] = lo.connect_pair();
    ASSERT_NE(server1, net::invalid_socket);
    const std::array<net::Socket, 1> first{server1};
    EXPECT_FALSE(net::wait_readable(first, 0)[0]);  // registered, nothing there

    net::close_socket(server1);
    net::close_socket(client1);
    auto [client2, server2] = lo.connect_pair();
    ASSERT_NE(server2, net::invalid_socket);
    // Usually the same number again; the wait must see the new socket's data.
    send_byte(client2);
    const std::array<net::Socket, 1> second{server2};
    EXPECT_TRUE(net::wait_readable(second, long_wait_us)[0]);
    net::close_socket(server2);
    net::close_socket(client2);
}

TEST(Readiness, FlagsFollowTheListOfEachWait) {
    Loopback lo;
    ASSERT_NE(lo.port, 0);
    auto [ca, a] = lo.connect_pair();
    auto [cb, b] = lo.connect_pair();
    ASSERT_NE(a, net::invalid_socket);
    ASSERT_NE(b, net::invalid_socket);

    const std::array<net::Socket, 2> both{a, b};
    EXPECT_EQ(net::wait_readable(both, 0), (std::vector<bool>{false, false}));

    send_byte(ca);
    EXPECT_EQ(net::wait_readable(both, long_wait_us), (std::vector<bool>{true, false}));
    // a left out: its data must not show up as b's, and b is still watched.
    const std::array<net::Socket, 1> only_b{b};
    EXPECT_EQ(net::wait_readable(only_b, 0), (std::vector<bool>{false}));
    send_byte(cb);
    EXPECT_EQ(net::wait_readable(only_b, long_wait_us), (std::vector<bool>{true}));
    // a taken back in, and listed twice.
    const std::array<net::Socket, 3> mixed{b, a, a};
    EXPECT_EQ(net::wait_readable(mixed, long_wait_us), (std::vector<bool>{true, true, true}));

    for (net::Socket s : {a, b, ca, cb}) net::close_socket(s);
}

TEST(Readiness, PeerCloseCountsAsReadable) {
    Loopback lo;
    ASSERT_NE(lo.port, 0);
    auto [client, server] = lo.connect_pair();
    ASSERT_NE(server, net::invalid_socket);
    const std::array<net::Socket, 1> s{server};
    EXPECT_FALSE(net::wait_readable(s, 0)[0]);
    net::close_socket(client);
    EXPECT_TRUE(net::wait_readable(s, long_wait_us)[0]);
    std::array<std::uint8_t, 16> buffer{};
    EXPECT_EQ(net::receive(server, buffer).status, net::IoStatus::Closed);
    net::close_socket(server);
}

}  // namespace
