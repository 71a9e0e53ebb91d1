// The built host program on real sockets.
#include <gtest/gtest.h>

#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <fstream>
#include <string>

#include <thread>

#include "host/connection.h"
#include "host/host_loop.h"
#include "platform/net.h"
#include "support/process.h"

namespace {

TEST(HostBinary, AcceptsAndDropsACarAndRunsOnAfterConsoleEnds) {
    const kit::Listening started = start_host({});
    ASSERT_TRUE(started.child) << "cannot start " << OVALHUB_BINARY;
    ChildProcess& host = *started.child;
    const std::uint16_t port = started.port;
    ASSERT_TRUE(
        host.wait_for("ovalhub host listening on port " + std::to_string(port) + " at 127.0.0.1 - type 'help'"));
    host.close_stdin();  // end of console input ends only the reader

    net::Socket client = net::connect_loopback(port);
    ASSERT_NE(client, net::invalid_socket);
    ASSERT_TRUE(host.wait_for("-> car 2")) << host.output();
    EXPECT_NE(host.output().find("connection from 127.0.0.1:"), std::string::npos);
    // The host greets every car with a position packet on every even tick.
    std::uint8_t buf[64];
    net::IoResult r{net::IoStatus::WouldBlock, 0};
    for (int i = 0; i < 50 && r.status != net::IoStatus::Ok; ++i) {
        net::wait_readable(std::span(&client, 1), 20000);
        r = net::receive(client, buf);
    }
    net::close_socket(client);
    ASSERT_TRUE(host.wait_for("[car 2] disconnected")) << host.output();

    net::Socket again = net::connect_loopback(port);
    // The swept car's number is free again.
    auto is_car_2 = [](const std::string& l) { return l.ends_with(" -> car 2"); };
    ASSERT_TRUE(host.wait_for_line(is_car_2, std::chrono::seconds(5), 2)) << host.output();
    net::close_socket(again);
    EXPECT_FALSE(host.wait_exit(std::chrono::milliseconds(100)).has_value());  // still running
}

TEST(HostBinary, PortInUseIsReportedWithStatusOne) {
    net::startup();
    net::Socket taken = net::open_listener("", 0);
    const int port = net::local_port(taken).value();
    ChildProcess host({OVALHUB_BINARY, "--port", std::to_string(port)});
    EXPECT_EQ(host.wait_exit(), 1);
    // The system's reason after the line, as the web server gives its own.
    EXPECT_EQ(host.output(), "cannot listen on port " + std::to_string(port) + ": Address already in use\n");
    net::close_socket(taken);
}

// With --listen the host takes calls on that address alone: 127.0.0.2 is
// this machine too, but nobody listens there.
TEST(HostBinary, ListensOnTheGivenAddressOnly) {
    const kit::Listening started = start_host({});
    ASSERT_TRUE(started.child) << "cannot start " << OVALHUB_BINARY;
    ChildProcess& host = *started.child;
    const std::uint16_t port = started.port;
    ASSERT_TRUE(host.wait_for("ovalhub host listening on port " + std::to_string(port) + " at 127.0.0.1 - type 'help'"))
        << host.output();
    net::Socket client = net::connect_first_ipv4("127.0.0.1", port);
    ASSERT_NE(client, net::invalid_socket);
    ASSERT_TRUE(host.wait_for("-> car 2")) << host.output();
    net::close_socket(client);
    EXPECT_EQ(net::connect_first_ipv4("127.0.0.2", port), net::invalid_socket);
}

TEST(HostBinary, ListenFailureNamesTheAddress) {
    net::startup();
    net::Socket taken = net::open_listener("127.0.0.1", 0);
    ASSERT_NE(taken, net::invalid_socket);
    const int port = net::local_port(taken).value();
    ChildProcess host({OVALHUB_BINARY, "--port", std::to_string(port), "--listen", "127.0.0.1"});
    EXPECT_EQ(host.wait_exit(), 1);
    EXPECT_EQ(host.output(),
              "cannot listen on port " + std::to_string(port) + " at 127.0.0.1: Address already in use\n");
    net::close_socket(taken);
}

TEST(HostBinary, ExitStatuses) {
    struct Row {
        std::vector<std::string> args;
        int status;
    };
    const std::vector<Row> rows = {
        {{"--help"}, 0}, {{"-h"}, 0}, {{"--what"}, 1}, {{"-p"}, 1}, {{"--first-car", "40"}, 1}, {{"-q", "-q", "-x"}, 1},
    };
    for (const Row& r : rows) {
        std::vector<std::string> argv{OVALHUB_BINARY};
        argv.insert(argv.end(), r.args.begin(), r.args.end());
        ChildProcess p(argv);
        EXPECT_EQ(p.wait_exit(), r.status) << r.args[0];
    }
}

// A requested stop is no failure, in either mode: the console's quit, Ctrl+C
// (SIGINT) and SIGTERM all end with status 0.
TEST(HostBinary, ARequestedStopEndsWithStatusZeroInBothModes) {
    struct Row {
        const char* mode;
        bool sniffer;
        int signal;  // 0: the console's quit
    };
    const Row rows[] = {
        {"host, quit", false, 0},          {"host, SIGTERM", false, SIGTERM},
        {"sniffer, quit", true, 0},        {"sniffer, SIGTERM", true, SIGTERM},
        {"sniffer, SIGINT", true, SIGINT},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.mode);
        const kit::Listening started = r.sniffer ? start_sniffer("127.0.0.1:9") : start_host({});
        ASSERT_TRUE(started.child);
        ChildProcess& p = *started.child;
        if (r.signal == 0)
            p.write_line("quit");
        else
            p.signal(r.signal);
        EXPECT_EQ(p.wait_exit(), 0) << p.output();
    }
}

// A client that calls, hangs up and calls again without end cannot make each
// call a car whose events start afresh: the event file grows by a field's
// worth of calls, then one a second.
TEST(HostBinary, ARedialingClientCannotFloodTheEventFile) {
    const std::string events = ::testing::TempDir() + "ovalhub-redial-" + std::to_string(::getpid()) + ".jsonl";
    std::remove(events.c_str());
    const kit::Listening started = start_host({"--events", events});
    ASSERT_TRUE(started.child);
    ChildProcess& host = *started.child;
    for (int i = 0; i < 300; ++i) {
        const net::Socket s = net::connect_loopback(started.port);
        ASSERT_NE(s, net::invalid_socket);
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
        net::close_socket(s);
    }
    ASSERT_TRUE(host.wait_for("call turned away: more than 64 calls in a row from 127.0.0.1")) << host.output();
    host.write_line("quit");
    EXPECT_EQ(host.wait_exit(), 0);
    std::ifstream in(events);
    int connected = 0;
    for (std::string line; std::getline(in, line);) connected += line.find("\"car_connected\"") != std::string::npos;
    EXPECT_GE(connected, call_burst);
    EXPECT_LT(connected, call_burst + 20);  // not 300
    std::remove(events.c_str());
}

TEST(HostBinary, TwoQuietFlagsSilenceEvenTheBanner) {
    const std::uint16_t port = free_tcp_port();
    ChildProcess host({OVALHUB_BINARY, "-p", std::to_string(port), "--listen", "127.0.0.1", "-q", "-q"});
    net::Socket client = net::invalid_socket;
    for (int i = 0; i < 100 && client == net::invalid_socket; ++i) {
        client = net::connect_loopback(port);
        if (client == net::invalid_socket) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    ASSERT_NE(client, net::invalid_socket);
    net::close_socket(client);
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_EQ(host.output(), "");
}

}  // namespace
