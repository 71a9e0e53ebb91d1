/*
 * Pushes bytes through a ProxySession over real loopback TCP connections and compares what leaves
 * the relay with what went in. The fixture makes two socket pairs, keeps the outer ends for the
 * test and hands the inner ends to the session that start() builds. Test and relay share one
 * thread: a test queues bytes on an outer socket, runs relay_pass or relay_session, then drains
 * the other outer socket, so a blocking call there would hang it. Lines logged on the way land in
 * `log`, where tests count them.
 */
#include "proxy/proxy.h"

#include <gtest/gtest.h>

#include <array>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "protocol/layouts.h"
#include "proxy_wire.h"
#include "support/log_capture.h"

namespace {

// Two connected loopback sockets, both non-blocking: `outer` is the test's
// end (playing the game or the real host), `inner` the relay's.
struct SocketPair {
    net::Socket outer = net::invalid_socket;
    net::Socket inner = net::invalid_socket;
};

// Connecting before accepting works on one thread because the kernel completes the handshake while
// the connection waits in the listener's queue. The wait is capped at two seconds, and a failed
// accept leaves `inner` invalid, which SetUp reports.
SocketPair loopback_pair() {
    SocketPair pair;
    const net::Socket listener = net::open_listener("", 0);
    const auto port = net::local_port(listener);
    if (listener == net::invalid_socket || !port) return pair;
    pair.outer = net::connect_loopback(*port);
    const std::array<net::Socket, 1> waiting{listener};
    net::wait_readable(waiting, 2000000);
    if (auto accepted = net::accept_one(listener)) pair.inner = accepted->socket;
    net::close_socket(listener);
    net::set_nonblocking(pair.outer);
    net::set_nonblocking(pair.inner);
    return pair;
}

Bytes random_bytes(std::size_t n, unsigned seed) {
    std::mt19937 gen(seed);
    Bytes out(n);
    for (auto& b : out) b = static_cast<std::uint8_t>(gen());
    return out;
}

// Appends whatever `s` holds right now.
void read_now(net::Socket s, Bytes& into) {
    std::array<std::uint8_t, 4096> buf;
    // WouldBlock, an orderly close and an error all end the loop alike, so a caller can judge only
    // by the bytes gathered.
    for (;;) {
        const auto r = net::receive(s, buf);
        if (r.status != net::IoStatus::Ok) return;
        into.insert(into.end(), buf.begin(), buf.begin() + static_cast<std::ptrdiff_t>(r.bytes));
    }
}

// Sends from `data[sent]` on what the socket takes now.
void send_now(net::Socket s, const Bytes& data, std::size_t& sent) {
    // `sent` belongs to the caller and outlives the call: if 4 of 10 bytes were taken, it stands
    // at 4 and the next call offers the last 6.
    while (sent < data.size()) {
        const auto r = net::send(s, std::span(data).subspan(sent));
        if (r.status != net::IoStatus::Ok) return;
        sent += r.bytes;
    }
}

struct RelayTest : ::testing::Test {
    Logger logger;
    LogCapture log{logger};
    SocketPair client = loopback_pair();
    SocketPair host = loopback_pair();
    // Declared last and so destroyed first, while the logger it was given still exists.
    std::unique_ptr<ProxySession> session;

    void SetUp() override {
        ASSERT_NE(client.inner, net::invalid_socket);
        ASSERT_NE(host.inner, net::invalid_socket);
    }
    // Tests with several rows also call this by hand before making new pairs. Setting each handle
    // to invalid keeps the later automatic call from closing a number that the system has since
    // given to another socket.
    void TearDown() override {
        for (net::Socket* s : {&client.outer, &client.inner, &host.outer, &host.inner}) close(*s);
    }
    static void close(net::Socket& s) {
        net::close_socket(s);
        s = net::invalid_socket;
    }

    void start(bool telnet, bool dosbox = false) {
        session = std::make_unique<ProxySession>(client.inner, host.inner, telnet, dosbox, logger);
    }

    struct Received {
        Bytes by_host;
        Bytes by_client;
    };
    // The game sends `from_client` while the real host sends `from_host`, both
    // through the relay, until everything has arrived (or the passes run out).
    Received exchange(const Bytes& from_client, const Bytes& from_host, int max_passes = 5000) {
        Received got;
        std::size_t sent_c = 0, sent_h = 0;
        for (int pass = 0; pass < max_passes; ++pass) {
            send_now(client.outer, from_client, sent_c);
            send_now(host.outer, from_host, sent_h);
            relay_pass(*session);
            read_now(host.outer, got.by_host);
            read_now(client.outer, got.by_client);
            // Using >= rather than == also ends the loop when the relay sends too much; the
            // caller's comparison then fails. An empty `from_host` meets its half of the condition
            // from the start.
            if (got.by_host.size() >= from_client.size() && got.by_client.size() >= from_host.size()) break;
        }
        return got;
    }

    int count_lines(const std::string& line) const {
        int n = 0;
        for (const auto& l : log.lines) n += l == line;
        return n;
    }
};

TEST_F(RelayTest, ForwardsEveryByteUnchangedAndDecodesOnTheSide) {
    struct Row {
        const char* what;
        bool telnet;
        bool dosbox;
    };
    for (const Row r : {Row{"plain", false, false}, Row{"telnet", true, false}, Row{"telnet=dosbox", true, true}}) {
        SCOPED_TRACE(r.what);
        // New pairs for each row, so bytes left in the kernel buffers of one mode can't turn up in
        // the next.
        TearDown();
        client = loopback_pair();
        host = loopback_pair();
        log.lines.clear();
        start(r.telnet, r.dosbox);

        Bytes hello(hello_layout::length, 0x41);
        // 255 is telnet's command byte: an escaped stream carries it doubled, yet the dump must
        // show it once.
        hello[10] = 255;
        hello[11] = 16;
        const Bytes frames = wire::message_frames(1001, hello, 0);
        const Bytes on_wire = r.telnet ? wire::telnet_escaped(frames) : frames;
        // Negotiation from both ends, which the relay must pass on rather than answer.
        const Bytes negotiation{255, 251, 3, 255, 253, 0, 255, 250, 24, 1, 255, 240};
        // DOSBox's modem sends the game's 255s undoubled and no negotiation.
        const Bytes from_client = r.dosbox ? wire::concat({frames, random_bytes(300000, 1), frames})
                                           : wire::concat({negotiation, on_wire, random_bytes(300000, 1), on_wire});
        // The host's stream is escaped in the DOSBox row too; only the client's side differs
        // there. Its single copy of the message sits behind 5000 random bytes, so the decoder has
        // to find the frame start on its own.
        const Bytes from_host = wire::concat({random_bytes(5000, 2), negotiation, on_wire, random_bytes(200000, 3)});

        const Received got = exchange(from_client, from_host);
        EXPECT_TRUE(got.by_host == from_client) << "client to host: " << got.by_host.size() << " bytes";
        EXPECT_TRUE(got.by_client == from_host) << "host to client: " << got.by_client.size() << " bytes";
        // The relay adds nothing of its own, not even telnet answers.
        for (int i = 0; i < 3; ++i) relay_pass(*session);
        Bytes extra_c, extra_h;
        read_now(client.outer, extra_c);
        read_now(host.outer, extra_h);
        EXPECT_TRUE(extra_c.empty() && extra_h.empty());
        EXPECT_FALSE(session->client.dead || session->host.dead);

        // The second copy from the client repeats the completed message: printed once.
        EXPECT_EQ(count_lines("C->H MESSAGE HELLO (1001) len 69"), 1);
        EXPECT_EQ(count_lines("H->C MESSAGE HELLO (1001) len 69"), 1);
        EXPECT_EQ(count_lines(hex_dump(hello)), 2);
    }
}

TEST_F(RelayTest, SplitPacketIsForwardedAsItComesAndLoggedOnce) {
    start(false);
    // Ten payload bytes fit one frame, and a cut after 20 bytes leaves it incomplete: the bytes
    // must go out at once, while the log line has to wait for the rest.
    const Bytes frames = wire::message_frames(1009, Bytes(10, 7), 0);
    const Bytes first(frames.begin(), frames.begin() + 20);
    const Bytes rest(frames.begin() + 20, frames.end());
    EXPECT_TRUE(exchange(first, {}).by_host == first);
    EXPECT_TRUE(log.lines.empty());
    EXPECT_TRUE(exchange(rest, {}).by_host == rest);
    EXPECT_EQ(count_lines("C->H MESSAGE COMMAND (1009) len 10"), 1);
}

TEST_F(RelayTest, OnePassReadsABoundedAmountFromEachSide) {
    start(false);
    // Fill the client's direction with more than one pass may take.
    const Bytes flood = random_bytes(4 * max_relay_read_per_pass, 4);
    std::size_t flooded = 0;
    send_now(client.outer, flood, flooded);
    if (flooded <= max_relay_read_per_pass) GTEST_SKIP() << "socket buffers too small to flood";
    const Bytes reply = wire::text("host speaks");
    std::size_t replied = 0;
    send_now(host.outer, reply, replied);

    relay_pass(*session);
    Bytes at_host, at_client;
    read_now(host.outer, at_host);
    // What the pass took from the client is either at the host already or still queued in
    // `output`, so the sum is bounded by the read limit.
    EXPECT_LE(at_host.size() + session->host.output.size(), max_relay_read_per_pass);
    // The other direction was served in the same pass.
    const std::array<net::Socket, 1> c{client.outer};
    net::wait_readable(c, 2000000);
    read_now(client.outer, at_client);
    EXPECT_TRUE(at_client == reply);

    // Nothing is lost: the rest follows on later passes.
    for (int pass = 0; pass < 5000 && at_host.size() < flood.size(); ++pass) {
        // `flooded` still marks where the first send stopped, so the stream continues without a
        // gap or a repeat.
        send_now(client.outer, flood, flooded);
        relay_pass(*session);
        read_now(host.outer, at_host);
    }
    EXPECT_TRUE(at_host == flood) << at_host.size() << " of " << flood.size() << " bytes";
}

TEST_F(RelayTest, LastBytesOfTheClosingSideStillArrive) {
    struct Row {
        const char* what;
        bool client_closes;
    };
    for (const Row r : {Row{"client closes", true}, Row{"host closes", false}}) {
        SCOPED_TRACE(r.what);
        TearDown();
        client = loopback_pair();
        host = loopback_pair();
        start(false);
        // Must fit the socket buffers in one go, which the ASSERT below confirms: nothing could
        // send a remainder once relay_session runs on this thread.
        const Bytes last_words = random_bytes(20000, 5);
        net::Socket& closing = r.client_closes ? client.outer : host.outer;
        net::Socket& staying = r.client_closes ? host.outer : client.outer;
        std::size_t sent = 0;
        send_now(closing, last_words, sent);
        ASSERT_EQ(sent, last_words.size());
        // `closing` refers to the fixture's member, so close() marks that handle invalid and
        // TearDown won't close the old number again.
        close(closing);

        relay_session(*session);
        EXPECT_EQ(session->client.dead, r.client_closes);
        EXPECT_EQ(session->host.dead, !r.client_closes);
        Bytes got;
        const std::array<net::Socket, 1> s{staying};
        while (got.size() < last_words.size() && net::wait_readable(s, 2000000)[0]) {
            const std::size_t before = got.size();
            read_now(staying, got);
            // A closed socket stays readable, so a read that adds nothing must end the loop or it
            // would spin.
            if (got.size() == before) break;
        }
        EXPECT_TRUE(got == last_words) << got.size() << " bytes arrived";
    }
}

TEST_F(RelayTest, SideThatStopsReadingEndsTheSessionPastOneMiB) {
    start(false);
    const Bytes chunk = random_bytes(65536, 6);
    std::size_t total = 0;
    // The real host never reads; the game keeps sending.
    for (int pass = 0; pass < 20000 && !session->host.dead; ++pass) {
        // Restarting at 0 offers the whole chunk again on each pass, as the content is not
        // compared here. 20000 passes offer up to about 1.3 GB, far beyond what kernel buffers and
        // the pending limit absorb.
        std::size_t sent = 0;
        send_now(client.outer, chunk, sent);
        total += sent;
        relay_pass(*session);
    }
    EXPECT_TRUE(session->host.dead) << total << " bytes sent";
    EXPECT_FALSE(session->client.dead);
    // The queue is still there after the session gave up, so its size shows that the limit was
    // really crossed.
    EXPECT_GT(session->host.output.size(), max_pending_output);
}

}  // namespace
