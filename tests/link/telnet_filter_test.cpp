/*
 * Checks the telnet layer in both directions: what decode hands back as data, what it queues in
 * replies, and how escape_output doubles 255 on the way out. The table's rows go through decode
 * once as a whole chunk and once byte by byte, with the same results expected, since the filter
 * keeps its place in a command between calls. The tests after the table cover a split 255 pair,
 * telnet switched off, DOSBox mode and the output side.
 */
#include <gtest/gtest.h>

#include <ostream>

#include <algorithm>
#include <array>
#include <cctype>
#include <chrono>
#include <thread>

#include "link/endpoint.h"
#include "link/frame.h"
#include "link/telnet_filter.h"
#include "platform/net.h"

namespace {

TelnetFilter telnet_on() {
    TelnetFilter f;
    f.enabled = true;
    return f;
}

struct TelnetCase {
    const char* name;
    Bytes input;
    Bytes data;
    Bytes replies;
};

// WILL (251) is answered with DO (253) or DONT (254), and DO with WILL or WONT (252). In a
// subnegotiation only 255 240 ends it: in 255 250 24 255 255 1 2 255 240 65 the doubled 255 is
// swallowed with the rest, and 65 is the first data byte.
const TelnetCase telnet_cases[] = {
    {"plain data", {1, 16, 65, 254}, {1, 16, 65, 254}, {}},
    {"doubled 255 is one data byte", {7, 255, 255, 8}, {7, 255, 8}, {}},
    {"DO TRANSMIT-BINARY accepted", {255, 253, 0}, {}, {255, 251, 0}},
    {"WILL SUPPRESS-GO-AHEAD accepted", {255, 251, 3}, {}, {255, 253, 3}},
    {"WILL ECHO refused", {255, 251, 1}, {}, {255, 254, 1}},
    {"DO TERMINAL-TYPE refused", {255, 253, 24}, {}, {255, 252, 24}},
    {"WONT and DONT not answered", {255, 252, 3, 255, 254, 0}, {}, {}},
    {"subnegotiation swallowed", {255, 250, 24, 1, 255, 240, 65}, {65}, {}},
    {"255 255 inside subnegotiation does not end it", {255, 250, 24, 255, 255, 1, 2, 255, 240, 65}, {65}, {}},
    {"SE without IAC inside subnegotiation does not end it", {255, 250, 240, 9, 255, 240, 66}, {66}, {}},
    {"NOP and stray SE dropped", {255, 241, 65, 255, 240, 66}, {65, 66}, {}},
    {"repeated WILL answered each time", {255, 251, 3, 255, 251, 3}, {}, {255, 253, 3, 255, 253, 3}},
    {"option byte 255 is an option, not data", {255, 253, 255, 5}, {5}, {255, 252, 255}},
    {"data around commands",
     {1, 255, 251, 3, 2, 255, 255, 3, 255, 253, 1, 4},
     {1, 2, 255, 3, 4},
     {255, 253, 3, 255, 252, 1}},
};

// Test names and failure messages show the case's name, not its bytes.
void PrintTo(const TelnetCase& c, std::ostream* os) { *os << c.name; }

class TelnetTable : public ::testing::TestWithParam<TelnetCase> {};

TEST_P(TelnetTable, WholeChunk) {
    const auto& c = GetParam();
    TelnetFilter f = telnet_on();
    EXPECT_EQ(f.decode(c.input.data(), c.input.size()), c.data);
    EXPECT_EQ(f.replies, c.replies);
    // A row must end outside any command, or this check fails.
    EXPECT_EQ(f.state, TelnetState::Data);
}

TEST_P(TelnetTable, OneBytePerChunk) {
    const auto& c = GetParam();
    TelnetFilter f = telnet_on();
    Bytes data;
    for (std::uint8_t b : c.input) {
        Bytes part = f.decode(&b, 1);
        data.insert(data.end(), part.begin(), part.end());
    }
    EXPECT_EQ(data, c.data);
    // Data comes back per call, but replies pile up in the filter across calls, so they are
    // compared once at the end.
    EXPECT_EQ(f.replies, c.replies);
    EXPECT_EQ(f.state, TelnetState::Data);
}

// gtest takes only letters, digits and underscores here, and the names must stay unique after the
// replacement.
INSTANTIATE_TEST_SUITE_P(Cases, TelnetTable, ::testing::ValuesIn(telnet_cases), [](const auto& info) {
    std::string n = info.param.name;
    for (char& ch : n)
        if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
    return n;
});

TEST(TelnetFilter, LoneIacAtEndOfChunkCarriesOver) {
    TelnetFilter f = telnet_on();
    const Bytes first{65, 255};
    const Bytes second{255, 66};
    EXPECT_EQ(f.decode(first.data(), first.size()), (Bytes{65}));
    EXPECT_EQ(f.state, TelnetState::Iac);
    EXPECT_EQ(f.decode(second.data(), second.size()), (Bytes{255, 66}));
    EXPECT_EQ(f.state, TelnetState::Data);
}

TEST(TelnetFilter, DisabledCopiesAndNeverAnswers) {
    TelnetFilter f;                         // telnet off
    f.state = TelnetState::Subnegotiation;  // must not be consulted or changed
    const Bytes in{255, 253, 0, 255, 255, 255, 250, 1};
    // Had the state been consulted, these bytes would be swallowed as a subnegotiation that never
    // ends.
    EXPECT_EQ(f.decode(in.data(), in.size()), in);
    EXPECT_TRUE(f.replies.empty());
    EXPECT_EQ(f.state, TelnetState::Subnegotiation);
    EXPECT_EQ(f.verb, 0);
}

// DOSBox's modem sends the game's 255s undoubled and no commands unasked: what
// arrives is data as it is, while the host's own packets still double 255.
TEST(TelnetFilter, DosboxModeTakesInputAsItComesAndDoublesOutput) {
    TelnetFilter f = telnet_on();
    f.dosbox = true;
    const Bytes in{16, 16, 3, 255, 255, 16, 255, 253, 0, 255, 250, 7};
    EXPECT_EQ(f.decode(in.data(), in.size()), in);
    EXPECT_TRUE(f.replies.empty());
    EXPECT_EQ(f.state, TelnetState::Data);

    LinkEndpoint endpoint;
    endpoint.filter = f;
    AckPacket ack{6, 255, 255, 0, 0, 0};
    send_packet(endpoint, ack);
    // Built after the send because send_packet fills the checksum into ack[4] and ack[5]. The
    // whole frame is escaped, so a 255 in the checksum would be doubled too.
    EXPECT_EQ(endpoint.output, escape_output(true, Bytes{16, 16, 6, 255, 255, 0, ack[4], ack[5], 16}));
}

TEST(TelnetFilter, EscapeOutputDoublesOnlyInTelnetMode) {
    const Bytes in{16, 255, 16, 255, 255};
    EXPECT_EQ(escape_output(true, in), (Bytes{16, 255, 255, 16, 255, 255, 255, 255}));
    EXPECT_EQ(escape_output(false, in), in);
    EXPECT_TRUE(escape_output(true, Bytes{}).empty());
}

}  // namespace
