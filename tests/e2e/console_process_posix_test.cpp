// The console of the running host: lines typed on standard input reach the
// interpreter, and the end of input leaves the host serving its cars.
#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "platform/net.h"
#include "support/process.h"

namespace {

TEST(ConsoleProcess, TypedLinesRunAndQuitEndsWithStatusZero) {
    const kit::Listening started = start_host({});
    ASSERT_TRUE(started.child) << "cannot start " << OVALHUB_BINARY;
    ChildProcess& host = *started.child;
    ASSERT_TRUE(host.wait_for("type 'help'\n")) << host.output();
    host.write_stdin("\n   \nHELP\nhelp\nautogreen off\nquit now\nautogreen on\n");
    EXPECT_EQ(host.wait_exit(), 0);
    EXPECT_NE(host.output().find("unknown command (help) - did you mean help?\ncommands:\n  list"), std::string::npos)
        << host.output();
    EXPECT_NE(
        host.output().find("  bans                       the ban list\n"
                           "  penalty <session> <car> +5s|dsq|clear [reason]   after a session: add time to a race "
                           "car's total, disqualify, or clear\n"
                           "  penalties [session]        the penalties given in the last (or that) ended session\n"
                           "  link [car]                 each car's link figures, and what is wrong with it\n"
                           "  help set                   each setting's range, default and meaning\nautogreen off\n"),
        std::string::npos)
        << host.output();
    // Nothing after quit is run, and quit itself prints nothing.
    EXPECT_TRUE(host.output().ends_with("autogreen off\n")) << host.output();
}

TEST(ConsoleProcess, EndOfInputLeavesTheHostServingCars) {
    const kit::Listening started = start_host({});
    ASSERT_TRUE(started.child) << "cannot start " << OVALHUB_BINARY;
    ChildProcess& host = *started.child;
    const std::uint16_t port = started.port;
    ASSERT_TRUE(host.wait_for("type 'help'\n")) << host.output();
    host.write_stdin("finishmsg off");  // a last line without its line feed
    host.close_stdin();
    ASSERT_TRUE(host.wait_for("finishmsg off\n")) << host.output();

    // The loop still accepts a client after the console is gone.
    const net::Socket client = net::connect_loopback(port);
    ASSERT_NE(client, net::invalid_socket);
    EXPECT_TRUE(host.wait_for("-> car 2\n")) << host.output();
    EXPECT_FALSE(host.exit_status().has_value());
    net::close_socket(client);
    host.terminate();
}

}  // namespace
