/*
 * Turns relayed chunks into capture records. TcpStream keeps a sequence number and packet counter
 * per direction, cuts chunks to segment size and has tcp_frame build each packet; Writer then puts
 * a record header before it and appends both to the file. Both directions share one Writer, which
 * must outlive the stream, and each segment acknowledges the other direction's current position,
 * so calls must come in the order the traffic did. The handshake is written on construction, and
 * data is ignored after close.
 */
#include "proxy/pcap_writer.h"

#include <algorithm>
#include <array>

namespace pcap {

namespace {

// The file is written little-endian whatever the machine; readers tell the
// byte order from the magic number.
void put_le32(Bytes& out, std::uint32_t v) {
    // Lowest byte first: 0xa1b2c3d4 is stored as d4 c3 b2 a1.
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}
void put_le16(Bytes& out, std::uint16_t v) {
    out.push_back(static_cast<std::uint8_t>(v));
    out.push_back(static_cast<std::uint8_t>(v >> 8));
}
// Network headers are big-endian.
void put_be16(Bytes& out, std::uint16_t v) {
    out.push_back(static_cast<std::uint8_t>(v >> 8));
    out.push_back(static_cast<std::uint8_t>(v));
}
void put_be32(Bytes& out, std::uint32_t v) {
    put_be16(out, static_cast<std::uint16_t>(v >> 16));
    put_be16(out, static_cast<std::uint16_t>(v));
}
// Overwrites two bytes already in the buffer, so at + 1 must lie inside it. Used for checksums,
// which are known only once the bytes they cover are in place.
void set_be16(Bytes& out, std::size_t at, std::uint16_t v) {
    out[at] = static_cast<std::uint8_t>(v >> 8);
    out[at + 1] = static_cast<std::uint8_t>(v);
}

// Locally administered addresses: 02:00:00:00:00:xx.
void put_mac(Bytes& out, std::uint8_t tail) {
    const std::array<std::uint8_t, 6> mac{2, 0, 0, 0, 0, tail};
    out.insert(out.end(), mac.begin(), mac.end());
}

constexpr std::uint8_t caller_mac = 1;
constexpr std::uint8_t upstream_mac = 2;
constexpr std::uint16_t window = 65535;

}  // namespace

// Adds big-endian 16-bit words, folds the carries back into the low 16 bits and inverts. An odd
// last byte counts as the high half of a word: ff ff 01 gives 0xffff + 0x0100 = 0x100ff, folded to
// 0x0100, result 0xfeff.
std::uint16_t internet_checksum(std::span<const std::uint8_t> bytes, std::uint32_t sum) {
    std::size_t i = 0;
    for (; i + 1 < bytes.size(); i += 2) sum += static_cast<std::uint32_t>(bytes[i] << 8 | bytes[i + 1]);
    if (i < bytes.size()) sum += static_cast<std::uint32_t>(bytes[i] << 8);
    while (sum >> 16) sum = (sum & 0xffff) + (sum >> 16);
    return static_cast<std::uint16_t>(~sum);
}

Bytes tcp_frame(Endpoint from, Endpoint to, std::uint8_t from_mac_tail, std::uint8_t to_mac_tail, std::uint16_t ip_id,
                std::uint32_t seq, std::uint32_t ack_number, std::uint8_t flags,
                std::span<const std::uint8_t> payload) {
    // A longer payload is cut here without notice, while segment() advances the sequence number by
    // the full size; callers must therefore split first, as data() does. The limit, 65495, keeps
    // the total length below within 16 bits.
    const std::size_t n = std::min(payload.size(), max_segment_payload);
    Bytes f;
    f.reserve(ethernet_header + ipv4_header + tcp_header + n);
    // Ethernet puts the destination first, the reverse of the parameter order.
    put_mac(f, to_mac_tail);
    put_mac(f, from_mac_tail);
    put_be16(f, 0x0800);  // IPv4

    const std::size_t ip = f.size();
    f.push_back(0x45);  // version 4, 5 words of header
    f.push_back(0);
    put_be16(f, static_cast<std::uint16_t>(ipv4_header + tcp_header + n));
    put_be16(f, ip_id);
    put_be16(f, 0x4000);  // don't fragment
    f.push_back(64);      // TTL
    f.push_back(6);       // TCP
    put_be16(f, 0);       // checksum, below
    put_be32(f, from.address);
    put_be32(f, to.address);
    // The checksum covers its own field, which must still be zero here, and the addresses, which
    // must already be written.
    set_be16(f, ip + 10, internet_checksum(std::span(f).subspan(ip, ipv4_header)));

    const std::size_t tcp = f.size();
    put_be16(f, from.port);
    put_be16(f, to.port);
    put_be32(f, seq);
    // The opening SYN has nothing to acknowledge, so its field stays zero whatever the caller
    // passed.
    put_be32(f, (flags & ack) != 0 ? ack_number : 0);
    f.push_back(0x50);  // 5 words of header, no options
    f.push_back(flags);
    put_be16(f, window);
    put_be16(f, 0);  // checksum, below
    put_be16(f, 0);  // urgent pointer
    f.insert(f.end(), payload.begin(), payload.begin() + static_cast<std::ptrdiff_t>(n));

    // Pseudo-header: addresses, protocol, TCP length.
    const std::uint32_t tcp_length = static_cast<std::uint32_t>(tcp_header + n);
    // The pseudo-header is only summed, never stored in the frame; its sum seeds the checksum over
    // TCP header and payload.
    std::uint32_t sum =
        (from.address >> 16) + (from.address & 0xffff) + (to.address >> 16) + (to.address & 0xffff) + 6 + tcp_length;
    set_be16(f, tcp + 16, internet_checksum(std::span(f).subspan(tcp), sum));
    return f;
}

Writer::Writer(std::FILE* out, std::uint64_t max_bytes, Logger* log, std::string path)
    : out_(out), max_bytes_(max_bytes), log_(log), path_(std::move(path)) {
    Bytes h;
    put_le32(h, 0xa1b2c3d4);  // microsecond time stamps
    put_le16(h, 2);
    put_le16(h, 4);
    put_le32(h, 0);  // time zone: UTC
    put_le32(h, 0);  // accuracy
    put_le32(h, snap_length);
    put_le32(h, link_type_ethernet);
    // Without a file header no record could be read, so a failure here turns every later record()
    // into a no-op.
    failed_ =
        out_ == nullptr || append_whole(out_, std::string_view(reinterpret_cast<const char*>(h.data()), h.size())) != 0;
    if (!failed_) written_ = h.size();
}

void Writer::record(std::int64_t time_us, std::span<const std::uint8_t> frame) {
    if (failed_ || full_) return;
    // A negative time would wrap to a huge unsigned value, so it becomes 0. 1500000 is stored as 1
    // second and 500000 microseconds.
    const std::int64_t t = std::max<std::int64_t>(time_us, 0);
    Bytes h;
    put_le32(h, static_cast<std::uint32_t>(t / 1000000));
    put_le32(h, static_cast<std::uint32_t>(t % 1000000));
    // Captured length, then original length: equal, because frames are stored uncut. The largest,
    // 14 + 65535 bytes, is below snap_length.
    put_le32(h, static_cast<std::uint32_t>(frame.size()));
    put_le32(h, static_cast<std::uint32_t>(frame.size()));
    h.insert(h.end(), frame.begin(), frame.end());
    // The 16-byte record header counts too, and a record ending exactly at the limit still fits.
    // Once full, smaller records are refused as well, so the capture ends at one point instead of
    // having gaps.
    if (written_ + h.size() > max_bytes_) {
        full_ = true;
        if (log_ != nullptr)
            log_->print(0, "proxy: capture file %s reached its limit of %llu bytes; it ends here (--pcap-max)",
                        path_.c_str(), static_cast<unsigned long long>(max_bytes_));
        return;
    }
    const int error = append_whole(out_, std::string_view(reinterpret_cast<const char*>(h.data()), h.size()));
    if (error == 0) written_ += h.size();
    // Called after successes too, with error 0; an empty note means there is nothing to log.
    const std::string note = failures_.note(error, "capture records", path_);
    if (note.empty() || log_ == nullptr) return;
    std::string line = "proxy: ";
    line += note;
    log_->line(0, line);
}

TcpStream::TcpStream(Writer& out, Endpoint caller, Endpoint upstream, std::int64_t time_us, std::uint32_t first_seq)
    : out_(out) {
    caller_ = Direction{caller, upstream, caller_mac, first_seq, 1};
    // Flipping fixed bits gives the two directions different starting numbers: 0x10000000 for the
    // caller makes 0x4a5a0000 for the upstream.
    upstream_ = Direction{upstream, caller, upstream_mac, first_seq ^ 0x5a5a0000u, 1};
    segment(caller_, upstream_, syn, {}, time_us);
    segment(upstream_, caller_, syn | ack, {}, time_us);
    segment(caller_, upstream_, ack, {}, time_us);
}

void TcpStream::segment(Direction& d, const Direction& other, std::uint8_t flags, std::span<const std::uint8_t> payload,
                        std::int64_t time_us) {
    const std::uint8_t to_mac = d.from_mac_tail == caller_mac ? upstream_mac : caller_mac;
    // The other side's next_seq serves as acknowledgement, so everything it has sent so far counts
    // as received. The numbers advance even when the record is not written, and wrap as TCP's do.
    out_.record(time_us, tcp_frame(d.from, d.to, d.from_mac_tail, to_mac, d.ip_id++, d.next_seq, other.next_seq, flags,
                                   payload));
    // SYN and FIN take one sequence number each, as a byte would.
    d.next_seq += static_cast<std::uint32_t>(payload.size()) + ((flags & (syn | fin)) != 0 ? 1u : 0u);
}

void TcpStream::data(Side from, std::span<const std::uint8_t> bytes, std::int64_t time_us) {
    if (closed_) return;
    Direction& d = dir(from);
    const Direction& other = dir(from == Side::Caller ? Side::Upstream : Side::Caller);
    // An empty chunk writes nothing. One of 65536 bytes becomes segments of 65495 and 41 bytes
    // with the same time stamp.
    while (!bytes.empty()) {
        const std::size_t n = std::min(bytes.size(), max_segment_payload);
        segment(d, other, psh | ack, bytes.first(n), time_us);
        bytes = bytes.subspan(n);
    }
}

void TcpStream::close(Side closer, std::int64_t time_us) {
    if (closed_) return;
    closed_ = true;
    Direction& first = dir(closer);
    Direction& second = dir(closer == Side::Caller ? Side::Upstream : Side::Caller);
    // Each FIN moves its side's sequence number on by one, so the second FIN acknowledges the
    // first and the last ACK covers the second. This order must stay.
    segment(first, second, fin | ack, {}, time_us);
    segment(second, first, fin | ack, {}, time_us);
    segment(first, second, ack, {}, time_us);
}

}  // namespace pcap
