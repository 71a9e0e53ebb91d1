/*
 * Checks the capture writer by reading back what it wrote to a temporary file. A test hands the
 * file of a Capture to a pcap::Writer, writes frames directly or through a pcap::TcpStream, then
 * takes the bytes apart again. File and record headers are read as little-endian, the network
 * headers inside a frame as big-endian. Frames of a TCP session also go through parse(), which
 * verifies lengths and checksums before their sequence numbers are compared with a table.
 */
#include "proxy/pcap_writer.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

namespace {

std::uint32_t le32(const Bytes& b, std::size_t at) {
    // The top byte is widened to unsigned before the shift; as a promoted int, a value of 0x80 or
    // more would reach the sign bit.
    return b[at] | b[at + 1] << 8 | b[at + 2] << 16 | static_cast<std::uint32_t>(b[at + 3]) << 24;
}
std::uint32_t be32(const Bytes& b, std::size_t at) {
    return static_cast<std::uint32_t>(b[at]) << 24 | b[at + 1] << 16 | b[at + 2] << 8 | b[at + 3];
}
std::uint16_t be16(const Bytes& b, std::size_t at) { return static_cast<std::uint16_t>(b[at] << 8 | b[at + 1]); }

struct Record {
    std::int64_t time_us;
    Bytes frame;
};

// Everything written to a temporary file, read back as header and records.
struct Capture {
    // Closed by this struct, so each test declares its Capture before the Writer, which is then
    // destroyed first.
    std::FILE* file = std::tmpfile();
    ~Capture() {
        if (file) std::fclose(file);
    }
    Bytes bytes() const {
        Bytes out;
        // Switching a stream from writing to reading needs a reposition in between. It also lets
        // bytes() be called repeatedly, as records() does.
        std::rewind(file);
        // c is an int so that a 0xff byte stays distinct from EOF.
        for (int c; (c = std::fgetc(file)) != EOF;) out.push_back(static_cast<std::uint8_t>(c));
        return out;
    }
    std::vector<Record> records() const {
        const Bytes b = bytes();
        std::vector<Record> out;
        // Starts behind the 24-byte file header and goes on while a whole 16-byte record header is
        // left. With two 5-byte frames, at runs 24, 45, 66 and stops at the end of the file.
        for (std::size_t at = 24; at + 16 <= b.size();) {
            const std::uint32_t n = le32(b, at + 8);
            EXPECT_EQ(le32(b, at + 12), n);
            // Seconds are widened to 64 bits before the multiplication, which would wrap in 32.
            out.push_back({std::int64_t{le32(b, at)} * 1000000 + le32(b, at + 4),
                           Bytes(b.begin() + static_cast<std::ptrdiff_t>(at + 16),
                                 b.begin() + static_cast<std::ptrdiff_t>(at + 16 + n))});
            at += 16 + n;
        }
        return out;
    }
};

// The TCP fields of one frame, checked for consistency on the way.
struct Segment {
    std::uint32_t src, dst;
    std::uint16_t sport, dport;
    std::uint32_t seq, ack;
    std::uint8_t flags;
    Bytes payload;
};

// Offsets assume 14 bytes of Ethernet header, then 20 of IPv4 and 20 of TCP without options, so
// the payload starts at 54. The checks are EXPECTs because gtest's ASSERTs need a function
// returning void.
Segment parse(const Bytes& f) {
    EXPECT_GE(f.size(), 54u);
    EXPECT_EQ(be16(f, 12), 0x0800);
    EXPECT_EQ(f[14], 0x45);
    EXPECT_EQ(be16(f, 16), f.size() - 14);                                // IPv4 total length
    EXPECT_EQ(f[23], 6);                                                  // TCP
    EXPECT_EQ(pcap::internet_checksum(std::span(f).subspan(14, 20)), 0);  // header checksum verifies
    const std::uint32_t src = be32(f, 26), dst = be32(f, 30);
    const auto tcp_len = static_cast<std::uint32_t>(f.size() - 34);
    // The TCP checksum also covers a pseudo header: both addresses as 16-bit halves, the protocol
    // number 6 and the TCP length. Their sum seeds the checksum, which comes to 0 when the stored
    // one is right.
    const std::uint32_t pseudo = (src >> 16) + (src & 0xffff) + (dst >> 16) + (dst & 0xffff) + 6 + tcp_len;
    EXPECT_EQ(pcap::internet_checksum(std::span(f).subspan(34), pseudo), 0);  // TCP checksum verifies
    EXPECT_EQ(f[46], 0x50);
    return {src, dst, be16(f, 34), be16(f, 36), be32(f, 38), be32(f, 42), f[47], Bytes(f.begin() + 54, f.end())};
}

TEST(PcapWriter, FileHeaderAndRecordHeader) {
    Capture c;
    pcap::Writer w(c.file);
    const Bytes frame{1, 2, 3, 4, 5};
    w.record(1700000000123456, frame);
    EXPECT_FALSE(w.failed());
    const Bytes b = c.bytes();
    const Bytes header{0xd4, 0xc3, 0xb2, 0xa1, 2, 0, 4, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 4, 0, 1, 0, 0, 0};
    ASSERT_EQ(b.size(), 24u + 16u + 5u);
    EXPECT_TRUE(Bytes(b.begin(), b.begin() + 24) == header);
    EXPECT_EQ(le32(b, 24), 1700000000u);
    EXPECT_EQ(le32(b, 28), 123456u);
    EXPECT_EQ(le32(b, 32), 5u);
    EXPECT_EQ(le32(b, 36), 5u);
    EXPECT_TRUE(Bytes(b.begin() + 40, b.end()) == frame);
}

// The capture stops whole at its size limit, once, with a line that says so;
// the file stays readable up to its last record.
TEST(PcapWriter, TheCaptureStopsAtItsSizeLimit) {
    Capture c;
    std::vector<std::string> lines;
    Logger log;
    log.sink = [&](std::string_view line) { lines.emplace_back(line); };
    // That is 86 bytes. Two records end at 66 and a third would need 21 more, one byte over the
    // limit, so none of it may be written.
    const std::uint64_t limit = 24 + 2 * (16 + 5) + 20;  // the header, two records and part of a third
    pcap::Writer w(c.file, limit, &log, "x.pcap");
    for (int i = 0; i < 10; ++i) w.record(1000 * i, Bytes(5, static_cast<std::uint8_t>(i)));
    EXPECT_TRUE(w.full());
    EXPECT_EQ(c.bytes().size(), 24u + 2 * (16 + 5));
    EXPECT_EQ(c.records().size(), 2u);
    EXPECT_EQ(lines, std::vector<std::string>{"proxy: capture file x.pcap reached its limit of 86 bytes; it ends "
                                              "here (--pcap-max)"});
}

TEST(PcapWriter, InternetChecksumKnownHeader) {
    // A textbook IPv4 header whose checksum is 0xb861.
    const Bytes h{0x45, 0x00, 0x00, 0x73, 0x00, 0x00, 0x40, 0x00, 0x40, 0x11,
                  0x00, 0x00, 0xc0, 0xa8, 0x00, 0x01, 0xc0, 0xa8, 0x00, 0xc7};
    // The checksum field in h is zero, so the result is the value to store there, not the 0 that a
    // finished header gives.
    EXPECT_EQ(pcap::internet_checksum(h), 0xb861);
    EXPECT_EQ(pcap::internet_checksum(Bytes{0x01}), 0xfeff);  // odd length: padded with a zero byte
}

TEST(PcapWriter, SessionIsOneTcpStreamWithConsistentNumbers) {
    Capture c;
    pcap::Writer w(c.file);
    const pcap::Endpoint caller{0x7f000001, 40000}, upstream{0xc0a80007, 2323};
    // Caller's sequence numbers start at 5000. The three handshake frames, all stamped 1000, come
    // ahead of the first data.
    pcap::TcpStream s(w, caller, upstream, 1000, 5000);
    const Bytes a(10, 0xaa), b(3, 0xbb), big(pcap::max_segment_payload + 100, 0xcc);
    s.data(pcap::Side::Caller, a, 2000);
    s.data(pcap::Side::Upstream, b, 3000);
    s.data(pcap::Side::Caller, big, 4000);
    s.close(pcap::Side::Upstream, 5000);
    s.close(pcap::Side::Caller, 6000);    // only the first close counts
    s.data(pcap::Side::Caller, a, 7000);  // nothing after the close

    const auto records = c.records();
    // Handshake, two short payloads, the big one in two segments, and three frames for the close.
    // An ASSERT, since the indexing below relies on all ten.
    ASSERT_EQ(records.size(), 3u + 1 + 1 + 2 + 3);
    std::vector<Segment> seg;
    for (const auto& r : records) seg.push_back(parse(r.frame));
    using pcap::ack, pcap::fin, pcap::psh, pcap::syn;
    // The upstream side's starting number is not chosen by the test, so it is taken from its SYN
    // and later ones are checked relative to it.
    const std::uint32_t cs = 5000, us = seg[1].seq;
    struct Want {
        bool from_caller;
        std::uint8_t flags;
        std::uint32_t seq, ack;
        std::size_t length;
        std::int64_t time_us;
    };
    const std::size_t rest = big.size() - pcap::max_segment_payload;
    // SYN and FIN each use up one sequence number, and so does each payload byte. The caller goes
    // from 5000 to 5001 after its SYN and 5011 after ten bytes; upstream reaches us + 4 after
    // three bytes and us + 5 after its FIN.
    const Want want[] = {
        {true, syn, cs, 0, 0, 1000},
        {false, syn | ack, us, cs + 1, 0, 1000},
        {true, ack, cs + 1, us + 1, 0, 1000},
        {true, psh | ack, cs + 1, us + 1, 10, 2000},
        {false, psh | ack, us + 1, cs + 11, 3, 3000},
        {true, psh | ack, cs + 11, us + 4, pcap::max_segment_payload, 4000},  // split: one IPv4 packet is too small
        {true, psh | ack, static_cast<std::uint32_t>(cs + 11 + pcap::max_segment_payload), us + 4, rest, 4000},
        {false, fin | ack, us + 4, static_cast<std::uint32_t>(cs + 11 + big.size()), 0, 5000},
        {true, fin | ack, static_cast<std::uint32_t>(cs + 11 + big.size()), us + 5, 0, 5000},
        {false, ack, us + 5, static_cast<std::uint32_t>(cs + 12 + big.size()), 0, 5000},
    };
    for (std::size_t i = 0; i < std::size(want); ++i) {
        SCOPED_TRACE(i);
        const Want& x = want[i];
        const Segment& g = seg[i];
        EXPECT_EQ(g.src, x.from_caller ? caller.address : upstream.address);
        EXPECT_EQ(g.dst, x.from_caller ? upstream.address : caller.address);
        EXPECT_EQ(g.sport, x.from_caller ? caller.port : upstream.port);
        EXPECT_EQ(g.dport, x.from_caller ? upstream.port : caller.port);
        EXPECT_EQ(g.flags, x.flags);
        EXPECT_EQ(g.seq, x.seq);
        EXPECT_EQ(g.ack, x.ack);
        EXPECT_EQ(g.payload.size(), x.length);
        EXPECT_EQ(records[i].time_us, x.time_us);
    }
    // The table compares lengths only; the contents of the two short payloads, right after the
    // handshake, are compared here.
    EXPECT_TRUE(seg[3].payload == a);
    EXPECT_TRUE(seg[4].payload == b);
}

}  // namespace
