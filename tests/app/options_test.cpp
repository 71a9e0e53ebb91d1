/*
 * Feeds argument lists to the command line parser and checks what comes back: whether the program
 * should exit and with what status, the exact text on standard output, and the values left in the
 * options and race settings. Most of the tests are tables whose rows go through `parse`, which
 * captures the output of one run over a CommandLineRecords. A table row gets fresh records,
 * because a parse writes into them and its values would carry over to the next row. Values are
 * compared after a refusal too, so the tables also fix what a refused line leaves behind.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <unistd.h>

#include "app/options.h"
#include "support/command_line.h"

namespace {

// What one parse answered. The values it set are not here: they stay in the records the caller
// passed in. `status` has a meaning when `exit_now` is true.
struct Outcome {
    bool exit_now;
    int status;
    std::string stdout_text;
};

// The capture has to start before the parse, as the parser prints its refusals and the usage
// itself. Fetching the text also ends the capture, and that must happen once per call: googletest
// aborts when a second capture of the same stream starts while one is open.
Outcome parse(CommandLineRecords& records, const std::vector<std::string>& args) {
    testing::internal::CaptureStdout();
    CommandLine cl = records.parse(args);
    return {cl.exit_now, cl.status, testing::internal::GetCapturedStdout()};
}

// Compared whole, down to the last newline, wherever the usage is expected. A change to the
// program's help text, even to its spacing, has to be made here too.
const char* const usage =
    "ovalhub - experimental multi-player host for Brelvano Racing II / VARN Racing (DOS)\n"
    "usage: ovalhub [options]\n"
    "  -p, --port N          TCP port (default 2323)\n"
    "  --listen ADDR         listen on this IPv4 address only (default: every address)\n"
    "  --telnet              telnet byte stuffing (DOSBox modem telnet mode)\n"
    "  --telnet=dosbox       telnet as DOSBox's modem speaks it: binary offered, 255 doubled\n"
    "                        only towards the game (DOSBox ATNET1, dosbox-staging telnet:1)\n"
    "  --first-car N         car number for the first client (default 2; the host's car is 1)\n"
    "  --name S --nick S     host name shown to clients\n"
    "  --laps N              race distance in laps: the flags and the finish follow it\n"
    "  --track-length N      track length in dlong units (default: learned)\n"
    "  --proxy HOST:PORT     sniffer mode: forward to a real host and log decoded traffic\n"
    "  --pcap FILE           sniffer mode: also write the relayed traffic to FILE (pcap)\n"
    "  --pcap-max MIB        the capture stops at MIB mebibytes, 1-1048576 (default 100)\n"
    "  --log FILE            also write log to FILE\n"
    "  --events FILE         also write every race event to FILE, one JSON object a line\n"
    "  --results DIR         write each session's results to DIR as JSON and CSV\n"
    "  --timestamps          date and time on every line; log commands, start and stop\n"
    "  --http [ADDR:]PORT    live timing page and admin API on ADDR:PORT (default address\n"
    "                        127.0.0.1; 0.0.0.0 publishes it)\n"
    "  --admin-token-file F  the admin token is read from F (default: one is made at start\n"
    "                        and written to a file only the owner can read)\n"
    "  --max-viewers N       live timing viewers at a time, 1-100000 (default 1000)\n"
    "  --config FILE         options, race settings and switches from FILE (TOML); the command line wins\n"
    "  --bans FILE           the ban list's file (default ovalhub-bans.txt in the working folder)\n"
    "  --max-cars N          cars at a time, 1-38 (default 38); more callers are turned away\n"
    "  --calls-per-address N calls from one IPv4 address at a time, 1-38 (default 4)\n"
    "  -v / -q               more / less output (repeatable)\n"
    "  --championship DIR    print the championship of the results in DIR ([championship] in\n"
    "                        --config) and exit; --json prints it as JSON\n"
    "  --public-address A    the name or IPv4 address players dial (the live page's Join panel)\n"
    "  --join-kit            print what players set in DOSBox to reach this host, and exit\n"
    "  --export-replay F O   write the replay file F as one web page O (HTML), and exit\n";

// The values an empty command line leaves. The defaults in ParseCase repeat several of them, so a
// changed default has to be changed in both places.
TEST(CommandLine, DefaultsWithNoArguments) {
    CommandLineRecords records;
    Outcome o = parse(records, {});
    EXPECT_FALSE(o.exit_now);
    EXPECT_EQ(o.stdout_text, "");
    EXPECT_EQ(records.options.port, 2323);
    EXPECT_FALSE(records.options.telnet);
    EXPECT_EQ(records.options.first_car, 2);
    EXPECT_EQ(records.options.host_name, "Server");
    EXPECT_EQ(records.options.host_nick, "SRV");
    EXPECT_EQ(records.options.proxy_host, "");
    EXPECT_EQ(records.options.verbosity, 1);
    EXPECT_EQ(records.options.log_file, nullptr);
    EXPECT_EQ(records.settings.laps, 20);
    EXPECT_EQ(records.settings.tracklen, 0);
}

// Each row: arguments, then the expected outcome and settings.
struct ParseCase {
    // Rows are filled by position, and the fields from `port` on default to what the parser leaves
    // when an option is not given. A row therefore lists values up to the last one it changes. A
    // new field belongs at the end: in the middle it would shift the values of the longer rows.
    std::vector<std::string> args;
    bool exit_now;
    // Compared in rows that exit; in the others the 0 is a filler.
    int status;
    const char* expected_stdout;  // nullptr: usage text
    std::int32_t port = 2323;
    // Starts at 1; a `-q` takes one off and a `-v`, `-vv` or `-vvv` adds its count of letters. `-v
    // -vv -vvv -q` is 1 + 1 + 2 + 3 - 1 = 6, and `-q -q` gives -1, so there is no floor at 0. Four
    // letters are an unknown option.
    std::int32_t verbosity = 1;
    std::string proxy_host = "";
    // The last colon divides host from port, so `a:b:77` is host `a:b` and port 77. Without a
    // colon the port is 23; with nothing after the colon it is 0.
    std::int32_t proxy_port = 0;
    // The option takes 0 to 4294967295 but the setting is a signed 32-bit number, so the largest
    // value reads back as -1. A leading zero does not mean octal: `010` is 10.
    std::int32_t tracklen = 0;
    // Out of range and not a number are refused alike, and the 20 stays in place.
    std::int32_t laps = 20;
    std::string name = "Server";
    // Two refusals with different traces. `x` is no number, so it is turned down on the spot and
    // the 2 stays. 0 and 40 are stored first and refused once the whole line has been read, so
    // those rows expect 0 and 40 here. That late check is also why an unknown option after
    // `--first-car 0` is the one reported.
    std::int32_t first_car = 2;
};

TEST(CommandLine, Table) {
    // Arguments are taken from left to right and the first one that ends the parse stops it. In
    // `-v --help --first-car 0` the verbosity is already 2 when the help comes, and the car number
    // after it is not read: it stays 2 and no range error is printed.
    const std::vector<ParseCase> cases = {
        // A port is a whole number the socket takes as it is.
        {{"-p", "2400"}, false, 0, "", 2400},
        {{"-p", "65535"}, false, 0, "", 65535},
        {{"-p", "1"}, false, 0, "", 1},
        {{"-p", "70000"}, true, 1, "invalid port '70000' (1-65535)\n"},
        {{"-p", "0"}, true, 1, "invalid port '0' (1-65535)\n"},
        {{"--port", "2400x"}, true, 1, "invalid port '2400x' (1-65535)\n"},
        {{"--port", "  -12abc"}, true, 1, "invalid port '  -12abc' (1-65535)\n"},
        {{"--port", "abc"}, true, 1, "invalid port 'abc' (1-65535)\n"},
        {{"-p", "99999999999"}, true, 1, "invalid port '99999999999' (1-65535)\n"},
        {{"--first-car", "x"}, true, 1, "invalid --first-car value 'x' (1-39)\n"},
        // The race distance takes the settings' table's range, as `set laps` does.
        {{"--laps", "abc"}, true, 1, "invalid --laps value 'abc' (1-999)\n"},
        {{"--laps", "-3"}, true, 1, "invalid --laps value '-3' (1-999)\n"},
        {{"--laps", "0"}, true, 1, "invalid --laps value '0' (1-999)\n"},
        {{"--laps", "1000"}, true, 1, "invalid --laps value '1000' (1-999)\n"},
        {{"--laps", "99999999999"}, true, 1, "invalid --laps value '99999999999' (1-999)\n"},
        {{"--laps", "999"}, false, 0, "", 2323, 1, "", 0, 0, 999},
        {{"--track-length", "12k"}, true, 1, "invalid --track-length value '12k' (0-4294967295)\n"},
        {{"--track-length", "0x2000"}, true, 1, "invalid --track-length value '0x2000' (0-4294967295)\n"},
        {{"--track-length", "4294967295"}, false, 0, "", 2323, 1, "", 0, -1},
        {{"--track-length", "4294967296"}, true, 1, "invalid --track-length value '4294967296' (0-4294967295)\n"},
        {{"--first-car", "1"}, false, 0, "", 2323, 1, "", 0, 0, 20, "Server", 1},
        {{"--first-car", "39"}, false, 0, "", 2323, 1, "", 0, 0, 20, "Server", 39},
        {{"--first-car", "0"}, true, 1, "--first-car must be 1..39\n", 2323, 1, "", 0, 0, 20, "Server", 0},
        {{"--first-car", "40"}, true, 1, "--first-car must be 1..39\n", 2323, 1, "", 0, 0, 20, "Server", 40},
        {{"--proxy", "h:1", "--first-car", "40"},
         true,
         1,
         "--first-car must be 1..39\n",
         2323,
         1,
         "h",
         1,
         0,
         20,
         "Server",
         40},
        {{"--proxy", "example.net"}, false, 0, "", 2323, 1, "example.net", 23},
        {{"--proxy", "10.0.0.1:2323"}, false, 0, "", 2323, 1, "10.0.0.1", 2323},
        {{"--proxy", "a:b:77"}, false, 0, "", 2323, 1, "a:b", 77},
        {{"--proxy", ":99"}, false, 0, "", 2323, 1, "", 99},
        {{"--proxy", "host:"}, false, 0, "", 2323, 1, "host", 0},
        {{"--proxy", "h:5", "--pcap", "x.pcap"}, false, 0, "", 2323, 1, "h", 5},
        {{"--pcap", "x.pcap"}, true, 1, "--pcap needs --proxy\n"},
        {{"--json"}, true, 1, "--json needs --championship\n"},
        {{"--championship", "results", "--json"}, false, 0, ""},
        {{"--public-address", "race.example.net", "--join-kit"}, false, 0, ""},
        {{"--public-address", "race example"},
         true,
         1,
         "invalid --public-address 'race example' (a host name or IPv4 address: letters, digits, dots, hyphens)\n"},
        {{"--pcap"}, true, 1, nullptr},
        {{"-q", "-q"}, false, 0, "", 2323, -1},
        {{"-v", "-vv", "-vvv", "-q"}, false, 0, "", 2323, 6},
        {{"-vvvv"}, true, 1, "unknown option '-vvvv'\n"},
        {{"--port=2323"}, true, 1, "unknown option '--port=2323'\n"},
        {{"-p2323"}, true, 1, "unknown option '-p2323'\n"},
        {{"-P", "1"}, true, 1, "unknown option '-P'\n"},
        {{"-p"}, true, 1, nullptr},  // a missing value: the usage alone
        {{"-h"}, true, 0, nullptr},
        {{"--help"}, true, 0, nullptr},
        {{"-v", "--help", "--first-car", "0"}, true, 0, nullptr, 2323, 2},
        {{"--first-car", "0", "--bogus"}, true, 1, "unknown option '--bogus'\n", 2323, 1, "", 0, 0, 20, "Server", 0},
        {{"--track-length", "010"}, false, 0, "", 2323, 1, "", 0, 10},
        {{"--track-length", "4000"}, false, 0, "", 2323, 1, "", 0, 4000},
        {{"--laps", "3"}, false, 0, "", 2323, 1, "", 0, 0, 3},
        {{"--name", "-v"}, false, 0, "", 2323, 1, "", 0, 0, 20, "-v"},
        {{"--name", "A Very Long Host Name Indeed!"},
         false,
         0,
         "",
         2323,
         1,
         "",
         0,
         0,
         20,
         "A Very Long Host Name Indeed!"},
    };
    for (const ParseCase& c : cases) {
        CommandLineRecords records;
        std::string row;
        // The quotes keep an argument with spaces, such as `  -12abc`, readable in the trace of a
        // failed row.
        for (const auto& a : c.args) row += "'" + a + "' ";
        SCOPED_TRACE(row);
        Outcome o = parse(records, c.args);
        EXPECT_EQ(o.exit_now, c.exit_now);
        if (c.exit_now) {
            EXPECT_EQ(o.status, c.status);
        }
        // A line of its own, then (for an unknown option) the usage.
        const std::string expected = c.expected_stdout ? c.expected_stdout : "";
        // Three forms of output. A null expectation becomes empty text, so the usage must stand
        // alone; an unknown option prints its line and then the usage; other refusals print their
        // one line and no usage. For `-P` the whole text is "unknown option '-P'", a newline and
        // the usage.
        if (!c.expected_stdout || expected.rfind("unknown option", 0) == 0) {
            EXPECT_EQ(o.stdout_text, expected + usage);
        } else {
            EXPECT_EQ(o.stdout_text, expected);
        }
        // These run for refused rows as well: `-p 70000` must leave 2323 in place, not a cut-down
        // 4464.
        EXPECT_EQ(records.options.port, c.port);
        EXPECT_EQ(records.options.verbosity, c.verbosity);
        EXPECT_EQ(records.options.proxy_host, c.proxy_host);
        EXPECT_EQ(records.options.proxy_port, c.proxy_port);
        EXPECT_EQ(records.settings.tracklen, c.tracklen);
        EXPECT_EQ(records.settings.laps, c.laps);
        EXPECT_EQ(records.options.host_name, c.name);
        EXPECT_EQ(records.options.first_car, c.first_car);
    }
}

TEST(CommandLine, HttpAddressAndTokenFile) {
    // `address` and `port` are what the options hold afterwards, also when the line was refused.
    struct Case {
        std::vector<std::string> args;
        const char* stdout_text;
        std::string address;
        std::int32_t port;
    };
    // One text serves for the different mistakes: a port out of range, letters after it, a missing
    // port, a missing address, and a bracketed address with no colon behind it.
    const char* const bad = "--http needs [ADDR:]PORT with a port 1..65535\n";
    const Case cases[] = {
        {{"--http", "8080"}, "", "127.0.0.1", 8080},
        {{"--http", "0.0.0.0:80"}, "", "0.0.0.0", 80},
        {{"--http", "[::1]:8081"}, "", "::1", 8081},
        {{"--http", "65535"}, "", "127.0.0.1", 65535},
        {{"--http", "0"}, bad, "127.0.0.1", 0},
        {{"--http", "65536"}, bad, "127.0.0.1", 0},
        {{"--http", "80x"}, bad, "127.0.0.1", 0},
        {{"--http", "host:"}, bad, "127.0.0.1", 0},
        {{"--http", ":80"}, bad, "127.0.0.1", 0},
        {{"--http", "[::1]80"}, bad, "127.0.0.1", 0},
        {{"--http", "8080", "--admin-token-file", "t"}, "", "127.0.0.1", 8080},
        {{"--admin-token-file", "t"}, "--admin-token-file needs --http\n", "127.0.0.1", 0},
        // The game's port is refused for the web page at start, not when the
        // second of the two fails to open it; two addresses of the machine
        // may each have it.
        {{"-p", "2400", "--http", "2400"},
         "--http port 2400 is the game's port (--port 2400): give the web page another port\n",
         "127.0.0.1",
         2400},
        {{"--http", "2323"},
         "--http port 2323 is the game's port (--port 2323): give the web page another port\n",
         "127.0.0.1",
         2323},
        {{"--listen", "127.0.0.1", "-p", "2400", "--http", "0.0.0.0:2400"},
         "--http port 2400 is the game's port (--port 2400): give the web page another port\n",
         "0.0.0.0",
         2400},
        {{"--listen", "127.0.0.1", "-p", "2400", "--http", "127.0.0.1:2400"},
         "--http port 2400 is the game's port (--port 2400): give the web page another port\n",
         "127.0.0.1",
         2400},
        {{"--listen", "192.168.1.20", "-p", "2400", "--http", "127.0.0.1:2400"}, "", "127.0.0.1", 2400},
        {{"-p", "2400", "--http", "2401"}, "", "127.0.0.1", 2401},
        // The sniffer has no web page.
        {{"--proxy", "h:1", "-p", "2400", "--http", "2400"}, "", "127.0.0.1", 2400},
    };
    for (const Case& c : cases) {
        CommandLineRecords records;
        // `back()` needs at least one argument; no row of this table is empty.
        SCOPED_TRACE(c.args.back());
        const Outcome o = parse(records, c.args);
        EXPECT_EQ(o.stdout_text, c.stdout_text);
        // A first character other than the terminator means that something is expected on standard
        // output. In this table a line that prints is a line that exits, so the rows need no
        // column for it.
        EXPECT_EQ(o.exit_now, *c.stdout_text != 0);
        EXPECT_EQ(records.options.http_address, c.address);
        EXPECT_EQ(records.options.http_port, c.port);
    }
}

// The live page's viewers at a time: the web server's default unless set,
// within 1 to 100000.
TEST(CommandLine, MaxViewers) {
    // `viewers` stays at 1000 in the refused rows, as the value is checked before it is stored.
    struct Case {
        std::vector<std::string> args;
        const char* stdout_text;
        std::int32_t viewers;
    };
    const Case cases[] = {
        {{}, "", 1000},
        {{"--max-viewers", "500"}, "", 500},
        {{"--max-viewers", "1"}, "", 1},
        {{"--max-viewers", "100000"}, "", 100000},
        {{"--max-viewers", "0"}, "invalid --max-viewers value '0' (1-100000)\n", 1000},
        {{"--max-viewers", "100001"}, "invalid --max-viewers value '100001' (1-100000)\n", 1000},
        {{"--max-viewers", "5k"}, "invalid --max-viewers value '5k' (1-100000)\n", 1000},
    };
    for (const Case& c : cases) {
        CommandLineRecords records;
        // The first row has no arguments, and `back()` on an empty vector is undefined.
        SCOPED_TRACE(c.args.empty() ? "none" : c.args.back());
        const Outcome o = parse(records, c.args);
        EXPECT_EQ(o.stdout_text, c.stdout_text);
        EXPECT_EQ(records.options.max_viewers, c.viewers);
    }
    // The default is kept in two structs, and this holds them together: changing one alone fails
    // here. The cast brings the server's value to the option's type for the comparison.
    EXPECT_EQ(Options{}.max_viewers, static_cast<std::int32_t>(WebServerConfig{}.max_viewers));
}

// --listen takes an IPv4 address and hands it to the host loop; anything else
// is refused on one line.
TEST(CommandLine, ListenAddress) {
    // `address` stays empty when the line is refused, the same as when the option is not given.
    struct Case {
        std::vector<std::string> args;
        const char* stdout_text;
        std::string address;
    };
    // The option may be repeated and the last one counts. Names, IPv6, an address with a port and
    // a part above 255 are refused, since just a plain dotted IPv4 address is taken. An empty
    // argument is still a value, so it gets the refusal line and not the usage.
    const Case cases[] = {
        {{}, "", ""},
        {{"--listen", "127.0.0.1"}, "", "127.0.0.1"},
        {{"--listen", "0.0.0.0"}, "", "0.0.0.0"},
        {{"--listen", "192.168.1.20", "-p", "2400"}, "", "192.168.1.20"},
        {{"--listen", "10.0.0.1", "--listen", "127.0.0.1"}, "", "127.0.0.1"},
        {{"--listen", "localhost"}, "--listen needs an IPv4 address such as 127.0.0.1, not 'localhost'\n", ""},
        {{"--listen", "::1"}, "--listen needs an IPv4 address such as 127.0.0.1, not '::1'\n", ""},
        {{"--listen", "127.0.0.1:2323"},
         "--listen needs an IPv4 address such as 127.0.0.1, not '127.0.0.1:2323'\n",
         ""},
        {{"--listen", "300.1.1.1"}, "--listen needs an IPv4 address such as 127.0.0.1, not '300.1.1.1'\n", ""},
        {{"--listen", ""}, "--listen needs an IPv4 address such as 127.0.0.1, not ''\n", ""},
    };
    for (const Case& c : cases) {
        CommandLineRecords records;
        std::string row;
        for (const auto& a : c.args) row += "'" + a + "' ";
        SCOPED_TRACE(row);
        const Outcome o = parse(records, c.args);
        EXPECT_EQ(o.stdout_text, c.stdout_text);
        EXPECT_EQ(o.exit_now, *c.stdout_text != 0);
        // A refusal must end with status 1, so that a script starting the host can tell it from
        // `--help`, which ends with 0.
        if (o.exit_now) {
            EXPECT_EQ(o.status, 1);
        }
        EXPECT_EQ(records.options.listen_address, c.address);
        // The way on to the host loop is followed for accepted lines, as a refused one ends before
        // a host is set up.
        if (!o.exit_now) {
            EXPECT_EQ(to_host_options(records.options).listen_address, c.address);
        }
    }
    // A missing value: the usage.
    CommandLineRecords records;
    // With nothing after the option there is no value to quote in a refusal, which is how this
    // differs from the `''` row above.
    const Outcome o = parse(records, {"--listen"});
    EXPECT_EQ(o.stdout_text, usage);
    EXPECT_EQ(o.status, 1);
}

TEST(CommandLine, TelnetModes) {
    struct Row {
        std::vector<std::string> args;
        // Two flags hold three modes: off is neither, plain telnet is `telnet` alone, and the
        // DOSBox kind is both.
        bool exit_now, telnet, dosbox;
    };
    // Each form sets both flags, so a later plain `--telnet` also takes the DOSBox kind back off.
    // The value is matched with its case and must not be empty. In the last row `telnet` is true
    // although the parse fails, because the first argument was handled before the second was
    // refused.
    const Row rows[] = {
        {{"--telnet"}, false, true, false},
        {{"--telnet=dosbox"}, false, true, true},
        {{"--telnet=dosbox", "--telnet"}, false, true, false},  // the last one counts
        {{"--telnet", "--telnet=dosbox"}, false, true, true},
        {{"--telnet=DOSBOX"}, true, false, false},
        {{"--telnet="}, true, false, false},
        {{"--telnet", "dosbox"}, true, true, false},  // no value: "dosbox" is an unknown argument
    };
    for (const Row& r : rows) {
        CommandLineRecords records;
        std::string row;
        for (const auto& a : r.args) row += "'" + a + "' ";
        SCOPED_TRACE(row);
        Outcome o = parse(records, r.args);
        EXPECT_EQ(o.exit_now, r.exit_now);
        if (r.exit_now) {
            // This takes the last argument as the one refused, so a new failing row has to end
            // with its bad argument.
            EXPECT_EQ(o.stdout_text, "unknown option '" + r.args.back() + "'\n" + usage);
        }
        EXPECT_EQ(records.options.telnet, r.telnet);
        EXPECT_EQ(records.options.telnet_dosbox, r.dosbox);
    }
}

// The log is opened as its option is read, not after the whole line, so the file is there even
// when `--help` follows. The line written beforehand shows that opening does not empty the file.
TEST(CommandLine, LogFileOpenedForAppendingBeforeHelpEndsTheParse) {
    CommandLineRecords records;
    // The process number keeps test programs running side by side from sharing one file.
    auto path = std::filesystem::temp_directory_path() / ("ovalhub-options-" + std::to_string(::getpid()) + ".log");
    std::filesystem::remove(path);
    { std::ofstream(path) << "earlier line\n"; }
    Outcome o = parse(records, {"--log", path.string(), "--help"});
    EXPECT_TRUE(o.exit_now);
    EXPECT_EQ(o.status, 0);
    // The logger writes through this pointer below, so the test cannot go on without it.
    ASSERT_NE(records.options.log_file, nullptr);
    // The parse opens the file but the test hands it to the logger itself. It is taken away again
    // before `reset` closes it, so the logger is not left with a closed stream.
    records.logger.file = records.options.log_file;
    records.logger.print(0, "appended %d", 1);
    records.logger.file = nullptr;
    records.reset();  // closes the file
    std::ifstream in(path);
    // Reads the whole file, after the close above has written out what was still buffered.
    std::string all((std::istreambuf_iterator<char>(in)), {});
    in.close();  // an open file cannot be removed on Windows
    // The usage goes to standard output only, never to the log file.
    EXPECT_EQ(all, "earlier line\nappended 1\n");
    std::filesystem::remove(path);
}

TEST(CommandLine, UnopenableLogFileIsRefused) {
    CommandLineRecords records;
    // Opening for appending can create a file but not the folders above it, so this fails on a
    // system without that folder. The end of the message is the system's own text for the error,
    // and the pointer stays null.
    Outcome o = parse(records, {"--log", "/nonexistent-dir/x/y.log"});
    EXPECT_TRUE(o.exit_now);
    EXPECT_EQ(o.status, 1);
    EXPECT_EQ(o.stdout_text, "cannot open log file '/nonexistent-dir/x/y.log': No such file or directory\n");
    EXPECT_EQ(records.options.log_file, nullptr);
}

}  // namespace
