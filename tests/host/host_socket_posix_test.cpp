// The built host on a real socket: a client sends a framed first block and
// gets its ACK back.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <optional>
#include <string>

#include "link/frame.h"
#include "platform/net.h"
#include "support/host_fixture.h"
#include "support/process.h"

namespace {

using namespace std::chrono_literals;

bool starts_with(const std::string& s, const std::string& prefix) { return s.rfind(prefix, 0) == 0; }

TEST(HostSocket, AcknowledgesAFramedFirstBlock) {
    net::startup();
    const kit::Listening started = start_host({"--first-car", "2", "-v"});
    ASSERT_TRUE(started.child && started.child->wait_for("type 'help'", 0s)) << "host did not start";
    ChildProcess* host = started.child.get();
    const std::uint16_t port = started.port;

    net::Socket client = net::connect_loopback(port);
    ASSERT_NE(client, net::invalid_socket);
    EXPECT_TRUE(host->wait_for_line(
        [](const std::string& l) { return starts_with(l, "connection from 127.0.0.1:") && l.ends_with(" -> car 2"); },
        10s));

    // An empty HELLO as the first block, tick byte 0x5A, sequence 0.
    Bytes first = make_packet({4, 0x5A, 0, 0, 0, 0, 0, 0xE9, 0x03});
    Bytes wire{16, 16};
    wire.insert(wire.end(), first.begin(), first.end());
    wire.push_back(16);
    std::span<const std::uint8_t> left(wire);
    while (!left.empty()) {
        auto r = net::send(client, left);
        ASSERT_EQ(r.status, net::IoStatus::Ok);
        left = left.subspan(r.bytes);
    }

    FrameScanner scanner;
    std::optional<Bytes> ack;
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    std::array<std::uint8_t, 4096> buf{};
    while (!ack && std::chrono::steady_clock::now() < deadline) {
        if (!net::wait_readable(std::span(&client, 1), 100000)[0]) continue;
        auto r = net::receive(client, buf);
        ASSERT_EQ(r.status, net::IoStatus::Ok) << "host closed the connection";
        scanner.feed(std::span(buf).first(r.bytes), [&](std::span<const std::uint8_t> p) {
            if (p[0] == 6) ack = Bytes(p.begin(), p.end());  // NULL packets arrive too
        });
    }
    net::close_socket(client);
    ASSERT_TRUE(ack) << "no ACK within 10 s";
    EXPECT_EQ((*ack)[1], 0x5A);  // tick echoed
    EXPECT_EQ((*ack)[2], 0);     // sequence echoed
    EXPECT_EQ((*ack)[3], 1);     // the message is complete: next block 1
    EXPECT_TRUE(host->wait_for_line("[car 2] <- HELLO (1001) len 0", 10s));
}

}  // namespace
