// Capture file of the relayed traffic, in the classic pcap format that
// Wireshark and tshark open. The relay sees TCP payload only, so every chunk
// is wrapped in synthetic Ethernet, IPv4 and TCP headers between the caller's
// and the real host's addresses, with sequence and acknowledgement numbers
// that run on per direction, so the analyser's stream reassembly sees one
// clean TCP stream per session (opened by SYN, SYN-ACK, ACK, closed by FINs).
// No socket I/O and no clock here: bytes and times come in, records go out to
// a FILE*, each one flushed, so the file stays readable when the program is
// stopped at any point.
#pragma once

#include <cstdint>
#include <cstdio>
#include <span>

#include <string>

#include "platform/log.h"
#include "platform/whole_write.h"
#include "protocol/bytes.h"

namespace pcap {

struct Endpoint {
    std::uint32_t address = 0;  // IPv4, host byte order
    std::uint16_t port = 0;
};

constexpr std::uint32_t snap_length = 262144;
constexpr std::uint32_t link_type_ethernet = 1;
constexpr std::size_t ethernet_header = 14;
constexpr std::size_t ipv4_header = 20;
constexpr std::size_t tcp_header = 20;
// The IPv4 total length is 16 bits: a longer chunk goes out in several segments.
constexpr std::size_t max_segment_payload = 65535 - ipv4_header - tcp_header;

// Internet checksum (RFC 1071) of `bytes`, continuing from `sum`.
std::uint16_t internet_checksum(std::span<const std::uint8_t> bytes, std::uint32_t sum = 0);

// A capture grows with every byte relayed: by default it stops at 100 MiB.
constexpr std::uint64_t default_max_bytes = 100ull * 1024 * 1024;

class Writer {
public:
    // Writes the file header at once. `log` (none: nothing told) hears of
    // failed writes and of the size limit, naming the file as `path`.
    explicit Writer(std::FILE* out, std::uint64_t max_bytes = default_max_bytes, Logger* log = nullptr,
                    std::string path = "the capture file");
    // One record holding `frame`, stamped with `time_us` (microseconds since
    // 1970), written whole or not at all: a failed write (a full disk, a file
    // size limit) leaves no torn record, is counted, and later records are
    // tried again. A record that would take the file past `max_bytes` ends
    // the capture there, with a line in the log.
    void record(std::int64_t time_us, std::span<const std::uint8_t> frame);
    // The file's header could not be written: the capture never started.
    bool failed() const { return failed_; }
    // The size limit was reached; nothing more is written.
    bool full() const { return full_; }

private:
    std::FILE* out_;
    std::uint64_t max_bytes_;
    Logger* log_;
    std::string path_;
    std::uint64_t written_ = 0;
    bool failed_ = false;
    bool full_ = false;
    WriteFailures failures_;
};

enum class Side { Caller, Upstream };

// One relayed session as a TCP stream.
class TcpStream {
public:
    // Writes the three-way handshake, the caller opening. `first_seq` is the
    // caller's initial sequence number; the upstream's is derived from it.
    TcpStream(Writer& out, Endpoint caller, Endpoint upstream, std::int64_t time_us, std::uint32_t first_seq);
    // One chunk as read from `from`'s socket: a PSH/ACK segment, or several
    // when the chunk is longer than one IPv4 packet can hold.
    void data(Side from, std::span<const std::uint8_t> bytes, std::int64_t time_us);
    // FIN from the side that ended the session, FIN from the other, last ACK.
    // Only the first call writes anything.
    void close(Side closer, std::int64_t time_us);

private:
    struct Direction {
        Endpoint from;
        Endpoint to;
        std::uint8_t from_mac_tail = 0;
        std::uint32_t next_seq = 0;
        std::uint16_t ip_id = 0;
    };
    void segment(Direction& d, const Direction& other, std::uint8_t flags, std::span<const std::uint8_t> payload,
                 std::int64_t time_us);
    Direction& dir(Side s) { return s == Side::Caller ? caller_ : upstream_; }

    Writer& out_;
    Direction caller_;
    Direction upstream_;
    bool closed_ = false;
};

// TCP flag bits.
constexpr std::uint8_t fin = 0x01, syn = 0x02, psh = 0x08, ack = 0x10;

// One Ethernet/IPv4/TCP frame (for the stream and its tests).
Bytes tcp_frame(Endpoint from, Endpoint to, std::uint8_t from_mac_tail, std::uint8_t to_mac_tail, std::uint16_t ip_id,
                std::uint32_t seq, std::uint32_t ack_number, std::uint8_t flags, std::span<const std::uint8_t> payload);

}  // namespace pcap
