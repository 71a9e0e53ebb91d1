// The sim's model of DOSBox's modem in telnet mode, and why the host needs its
// DOSBox mode: a standard telnet host loses every packet holding a 255, the
// DOSBox mode carries them byte-exact.
#include <gtest/gtest.h>

#include <cctype>
#include <iterator>
#include <ostream>
#include <string>
#include <vector>

#include "dosbox_modem.h"
#include "link/endpoint.h"
#include "link/frame.h"
#include "link/telnet_filter.h"

namespace {

struct ModemCase {
    const char* name;
    bool binary_before;  // the host offered binary earlier on the connection
    Bytes input;
    Bytes data;
    Bytes replies;
    bool binary_after;
};

void PrintTo(const ModemCase& c, std::ostream* os) { *os << c.name; }

const ModemCase modem_cases[] = {
    {"plain data", false, {1, 16, 65, 254}, {1, 16, 65, 254}, {}, false},
    {"WILL BINARY is recorded, not answered", false, {255, 251, 0, 7}, {7}, {}, true},
    {"after it 255 255 is one 255", true, {7, 255, 255, 8}, {7, 255, 8}, {}, true},
    {"before it 255 255 x loses the 255 and x", false, {7, 255, 255, 8, 9}, {7, 9}, {255, 252, 8}, false},
    {"DO BINARY and DO SUPPRESS-GO-AHEAD answered WILL",
     false,
     {255, 253, 0, 255, 253, 3},
     {},
     {255, 251, 0, 255, 251, 3},
     false},
    {"unknown options refused", false, {255, 253, 24, 255, 251, 5}, {}, {255, 252, 24, 255, 252, 5}, false},
    {"WONT BINARY ends binary", true, {255, 252, 0, 255, 255, 8, 2}, {2}, {255, 252, 8}, false},
    {"GO-AHEAD dropped", false, {65, 255, 249, 66}, {65, 66}, {}, false},
};

class ModemTable : public ::testing::TestWithParam<ModemCase> {};

TEST_P(ModemTable, WholeChunkAndByteByByte) {
    const auto& c = GetParam();
    for (bool split : {false, true}) {
        SCOPED_TRACE(split ? "byte by byte" : "whole chunk");
        DosboxModemReceiver modem;
        modem.binary = c.binary_before;
        Bytes replies, data;
        if (split) {
            for (std::uint8_t b : c.input) {
                Bytes part = modem.decode(&b, 1, replies);
                data.insert(data.end(), part.begin(), part.end());
            }
        } else {
            data = modem.decode(c.input.data(), c.input.size(), replies);
        }
        EXPECT_EQ(data, c.data);
        EXPECT_EQ(replies, c.replies);
        EXPECT_EQ(modem.binary, c.binary_after);
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, ModemTable, ::testing::ValuesIn(modem_cases), [](const auto& info) {
    std::string n = info.param.name;
    for (char& ch : n)
        if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
    return n;
});

// Packets whose checksums and fields hold 255, framed by a host endpoint and
// read by the modem, as a connection starts.
std::size_t packets_through_modem(bool host_dosbox_mode, const std::vector<FullPacket>& packets) {
    LinkEndpoint host;
    host.filter.enabled = true;
    host.filter.dosbox = host_dosbox_mode;
    if (host_dosbox_mode) host.output.assign(std::begin(dosbox_binary_offer), std::end(dosbox_binary_offer));
    for (FullPacket p : packets) send_packet(host, p);
    DosboxModemReceiver modem;
    Bytes replies;
    const Bytes data = modem.decode(host.output.data(), host.output.size(), replies);
    FrameScanner scanner;
    std::size_t good = 0;
    scanner.feed(data, [&](std::span<const std::uint8_t>) { ++good; });
    return good;
}

TEST(DosboxModem, OnlyTheDosboxModeCarriesPacketsHolding255) {
    std::vector<FullPacket> packets;
    for (int i = 0; i < 20; ++i) {
        FullPacket p{};
        p[0] = 2;  // MASTERPOS
        p[1] = static_cast<std::uint8_t>(i);
        p[10] = 255;  // a slot position of FF FF
        p[11] = 255;
        packets.push_back(p);
    }
    EXPECT_EQ(packets_through_modem(true, packets), packets.size());
    EXPECT_EQ(packets_through_modem(false, packets), 0u);  // the measured fault of the standard mode
}

}  // namespace
