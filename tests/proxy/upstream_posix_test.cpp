// The sniffer's way to its real host and the end of a session, in process:
// a connect that gets no answer is given up after the time-out, a caller that
// hangs up meanwhile ends the attempt at once, and every session end is
// logged with its reason.
#include <gtest/gtest.h>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <string>
#include <thread>

#include "platform/net_connect.h"
#include "proxy/proxy.h"
#include "proxy_wire.h"
#include "support/log_capture.h"

namespace {

using namespace std::chrono_literals;

std::uint16_t port_of(net::Socket s) { return net::local_port(s).value_or(0); }

// A loopback listener that never answers another SYN: its accept queue
// (backlog 0 holds one connection) is full and nobody accepts.
struct SilentHost {
    net::Socket listener = net::tcp_socket();
    net::Socket queued = net::invalid_socket;
    std::uint16_t port = 0;
    // True only if the constructor's probe stayed unanswered; the tests that need a silent host
    // skip themselves otherwise.
    bool silent = false;

    SilentHost() {
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (::bind(listener, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(listener, 0) != 0) return;
        port = port_of(listener);
        // This connection takes the queue's one place, so it has to be made before the probe.
        queued = net::connect_loopback(port);
        // Probe: a further connect must stay pending.
        net::Connecting probe = net::start_connect({0x7f000001, port});
        // Pending right after the start says little, as a normal connect may need a moment too;
        // only one still pending after 300 ms counts as unanswered.
        silent = probe.state == net::ConnectState::Pending &&
                 net::wait_connect(probe.socket, net::invalid_socket, 300000).state == net::ConnectState::Pending;
        net::close_socket(probe.socket);
    }
    ~SilentHost() {
        net::close_socket(queued);
        net::close_socket(listener);
    }
};

struct UpstreamTest : ::testing::Test {
    Logger logger;
    LogCapture log{logger};
    // Port 0 lets the system pick a free one, so tests running side by side don't collide; port_of
    // finds out which.
    net::Socket listener = net::open_listener("", 0);
    ~UpstreamTest() override { net::close_socket(listener); }

    // The time-out is in microseconds: 400000 is the 400 ms that the log line reports.
    SnifferSetup setup_for(std::uint16_t port, std::int64_t timeout_us) {
        SnifferSetup setup{"127.0.0.1", port, false, timeout_us, nullptr};
        setup.log = &logger;
        return setup;
    }
    // A close makes the socket readable, so the wait ends as soon as it comes. A reset (Failed)
    // counts as well as an orderly close, but data still unread would make this false.
    bool closed_by_peer(net::Socket s) {
        std::array<std::uint8_t, 64> buf;
        const std::array<net::Socket, 1> set{s};
        if (!net::wait_readable(set, 2000000)[0]) return false;
        const auto r = net::receive(s, buf);
        return r.status == net::IoStatus::Closed || r.status == net::IoStatus::Failed;
    }
};

TEST_F(UpstreamTest, ConnectWithoutAnswerIsGivenUpAfterTheTimeOut) {
    SilentHost host;
    if (!host.silent) GTEST_SKIP() << "this system answers connects beyond a full backlog";
    // The caller can connect before serve_next_client runs, because the kernel holds the finished
    // connection in the listener's queue; no second thread is needed.
    const net::Socket caller = net::connect_loopback(port_of(listener));
    const auto start = std::chrono::steady_clock::now();
    serve_next_client(listener, setup_for(host.port, 400000));
    const auto took = std::chrono::steady_clock::now() - start;
    const std::string where =
        "127.0.0.1 port " + std::to_string(host.port) + " (127.0.0.1:" + std::to_string(host.port) + ")";
    EXPECT_EQ(log.lines, (std::vector<std::string>{"proxy: cannot connect upstream",
                                                   "proxy: connect to " + where + " failed: no answer within 400 ms"}));
    // Only a lower bound: a busy machine may take longer, but returning before the time-out would
    // be wrong.
    EXPECT_GE(took, 400ms);
    EXPECT_TRUE(closed_by_peer(caller));
    net::close_socket(caller);
}

TEST_F(UpstreamTest, CallerHangingUpEndsAPendingConnectAtOnce) {
    SilentHost host;
    if (!host.silent) GTEST_SKIP() << "this system answers connects beyond a full backlog";
    const net::Socket caller = net::connect_loopback(port_of(listener));
    // Closed before the call, so the hang-up needs no second thread and no timing.
    net::close_socket(caller);
    const auto start = std::chrono::steady_clock::now();
    serve_next_client(listener, setup_for(host.port, upstream_connect_timeout_us));
    EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
    // A hang-up logs this single line, without the "cannot connect upstream" pair of a failed
    // connect.
    ASSERT_EQ(log.lines.size(), 1u);
    EXPECT_EQ(log.lines[0].rfind("proxy: caller hung up while connecting to 127.0.0.1 port ", 0), 0u) << log.lines[0];
}

TEST_F(UpstreamTest, RefusedConnectNamesHostPortAndReason) {
    // Opening and closing a listener yields a port that was free a moment ago, so the connect is
    // refused rather than left waiting.
    const net::Socket closed_port = net::open_listener("", 0);
    const std::uint16_t port = port_of(closed_port);
    net::close_socket(closed_port);
    const net::Socket caller = net::connect_loopback(port_of(listener));
    serve_next_client(listener, setup_for(port, upstream_connect_timeout_us));
    EXPECT_EQ(log.lines,
              (std::vector<std::string>{"proxy: cannot connect upstream",
                                        "proxy: connect to 127.0.0.1 port " + std::to_string(port) +
                                            " (127.0.0.1:" + std::to_string(port) + ") failed: Connection refused"}));
    net::close_socket(caller);
}

// Each way a session can end, through serve_next_client: the reason line
// comes right before "proxy: session ended", and the caller's address right
// after "proxy: session started".
TEST_F(UpstreamTest, SessionEndsAreLoggedWithTheirReason) {
    enum class End { CallerCloses, HostCloses, HostResets, HostStopsReading };
    struct Row {
        End end;
        const char* reason;
    };
    const Row rows[] = {
        {End::CallerCloses, "caller closed"},
        {End::HostCloses, "upstream closed"},
        {End::HostResets, "upstream reset"},
        {End::HostStopsReading, "backlog over the limit: "},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.reason);
        log.lines.clear();
        const net::Socket real_host = net::open_listener("", 0);
        const net::Socket caller = net::connect_loopback(port_of(listener));
        net::set_nonblocking(caller);
        net::Socket upstream_side = net::invalid_socket;
        // The test plays both ends from another thread while the relay runs here.
        std::thread ends([&] {
            const std::array<net::Socket, 1> l{real_host};
            if (!net::wait_readable(l, 5000000)[0]) return;
            auto a = net::accept_one(real_host);
            if (!a) return;
            upstream_side = a->socket;
            // The relay is up before either end goes: a byte from the host
            // reaches the caller. Accepted is not yet connected for the
            // sniffer, which may still be waiting on its connect, and a
            // caller gone then is a hang-up while connecting.
            const Bytes hello(1, 7);
            const std::array<net::Socket, 1> c{caller};
            std::array<std::uint8_t, 1> got{};
            if (net::send(upstream_side, hello).status != net::IoStatus::Ok || !net::wait_readable(c, 5000000)[0] ||
                net::receive(caller, got).status != net::IoStatus::Ok) {
                ADD_FAILURE() << "no byte from the host reached the caller";
                net::close_socket(upstream_side);  // ends the relay
                upstream_side = net::invalid_socket;
                return;
            }
            if (r.end == End::CallerCloses) {
                net::close_socket(caller);
            } else if (r.end == End::HostCloses) {
                net::close_socket(upstream_side);
            } else if (r.end == End::HostResets) {
                const linger hard{1, 0};
                ::setsockopt(upstream_side, SOL_SOCKET, SO_LINGER, &hard, sizeof hard);
                net::close_socket(upstream_side);
            } else {
                // Until the sniffer gives up and closes the caller.
                const Bytes chunk(65536, 7);
                for (int i = 0; i < 20000; ++i) {
                    const auto status = net::send(caller, chunk).status;
                    if (status == net::IoStatus::Closed || status == net::IoStatus::Failed) break;
                    if (status == net::IoStatus::WouldBlock) std::this_thread::sleep_for(1ms);
                }
            }
        });
        serve_next_client(listener, setup_for(port_of(real_host), upstream_connect_timeout_us));
        ends.join();
        ASSERT_GE(log.lines.size(), 4u);
        EXPECT_EQ(log.lines[0], "proxy: session started");
        EXPECT_EQ(log.lines[1].rfind("proxy: caller 127.0.0.1:", 0), 0u) << log.lines[1];
        EXPECT_NE(log.lines[1].find(", upstream 127.0.0.1:" + std::to_string(port_of(real_host))), std::string::npos);
        EXPECT_EQ(log.lines[log.lines.size() - 2].rfind(std::string("proxy: session ending: ") + r.reason, 0), 0u)
            << log.lines[log.lines.size() - 2];
        EXPECT_EQ(log.lines.back(), "proxy: session ended");
        if (r.end != End::CallerCloses) net::close_socket(caller);
        if (r.end == End::CallerCloses || r.end == End::HostStopsReading) net::close_socket(upstream_side);
        net::close_socket(real_host);
    }
}

}  // namespace
