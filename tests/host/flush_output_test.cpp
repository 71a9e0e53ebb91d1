// The host writing a car's output: the telnet layer's answers leave before
// the packets queued ahead of them.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <span>
#include <thread>

#include "host/connection.h"
#include "link/frame.h"
#include "platform/net.h"

namespace {

// A connected pair of loopback sockets: `host_side` as the host holds it
// (non-blocking), `client` blocking.
struct SocketPair {
    SocketPair() {
        net::startup();
        net::Socket listener = net::open_listener("", 0);
        if (listener == net::invalid_socket) return;
        auto port = net::local_port(listener);
        if (port) client = net::connect_loopback(*port);
        for (int i = 0; i < 200 && host_side == net::invalid_socket; ++i) {
            if (auto a = net::accept_one(listener)) {
                host_side = a->socket;
                net::set_nonblocking(host_side);
            } else {
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            }
        }
        net::close_socket(listener);
    }
    ~SocketPair() {
        net::close_socket(client);
        net::close_socket(host_side);
    }
    // Reads exactly n bytes from the client side, or fewer on failure.
    Bytes read_client(std::size_t n) {
        Bytes got;
        std::array<std::uint8_t, 256> buf{};
        while (got.size() < n) {
            auto ready = net::wait_readable(std::span(&client, 1), 2000000);
            if (!ready[0]) break;
            auto r = net::receive(client, std::span(buf).first(std::min(buf.size(), n - got.size())));
            if (r.status != net::IoStatus::Ok) break;
            got.insert(got.end(), buf.begin(), buf.begin() + static_cast<std::ptrdiff_t>(r.bytes));
        }
        return got;
    }
    net::Socket client = net::invalid_socket;
    net::Socket host_side = net::invalid_socket;
};

TEST(FlushOutput, TelnetAnswersLeaveAheadOfQueuedPackets) {
    SocketPair pair;
    ASSERT_NE(pair.host_side, net::invalid_socket);
    LinkEndpoint ep;
    ep.socket = pair.host_side;
    ep.filter.enabled = true;
    AckPacket ack{6, 1, 2, 3, 0, 0};
    send_packet(ep, ack);  // queued first
    const Bytes negotiation{255, 253, 0};
    ep.filter.decode(negotiation.data(), negotiation.size());  // answer arrives later
    flush_output(ep);
    EXPECT_FALSE(ep.dead);
    EXPECT_TRUE(ep.output.empty());
    EXPECT_TRUE(ep.filter.replies.empty());
    EXPECT_EQ(pair.read_client(12), (Bytes{255, 251, 0, 16, 16, 6, 1, 2, 3, 16, 13, 16}));
}

}  // namespace
