#include "link/frame.h"

#include <cstring>

#include "link/endpoint.h"
#include "link/telnet_filter.h"
#include "link/traffic_tally.h"

void send_packet(LinkEndpoint& endpoint, std::span<std::uint8_t> packet) {
    const std::size_t n = packet.size();
    write_u16(packet, n - 2, crc16(packet.data(), n - 2));
    if (endpoint.tally != nullptr) ++endpoint.tally->packets_out;
    Bytes& out = endpoint.output;
    out.push_back(frame_sync);
    out.push_back(frame_sync);
    escape_output_into(endpoint.filter.enabled, packet, out);
    out.push_back(frame_sync);
}

// Finds sync pairs, skips extra 16s, checks type, length and checksum, and
// hands good packets on. A rejected sync (its first non-16 byte k is no packet
// type, or the packet there has a bad checksum) would be rejected again from
// every later sync position inside the same run of 16s, since each of them
// reaches the same k; the scan therefore resumes at k at once. That keeps a
// long run of 16s linear instead of quadratic, with the same packets handed on
// and the same bytes kept as resuming one byte after the sync would give.
void FrameScanner::feed(std::span<const std::uint8_t> bytes, PacketSink sink) {
    buffer.insert(buffer.end(), bytes.begin(), bytes.end());
    const std::uint8_t* const data = buffer.data();
    const std::size_t size = buffer.size();
    // Where the first sync pair at or after `from` starts; size when none does.
    const auto next_sync = [&](std::size_t from) -> std::size_t {
        while (from + 1 < size) {
            // A 16 with a byte after it, found by the C library's scan.
            const void* found = std::memchr(data + from, frame_sync, size - 1 - from);
            if (found == nullptr) break;
            const auto at = static_cast<std::size_t>(static_cast<const std::uint8_t*>(found) - data);
            if (data[at + 1] == frame_sync) return at;
            from = at + 2;  // the byte after it is no 16 either
        }
        return size;
    };
    // Hands on every whole packet; returns where the bytes to keep start.
    const std::size_t keep_from = [&]() -> std::size_t {
        std::size_t p = 0;
        for (;;) {
            // A pair starting at i needs i + 1 < size.
            const std::size_t i = next_sync(p);
            // No sync: a trailing 16 may be the first half of one.
            if (i + 1 >= size) return (size > 0 && data[size - 1] == frame_sync) ? size - 1 : size;
            std::size_t k = i + 2;
            while (k < size && data[k] == frame_sync) ++k;
            if (k == size) return i;
            const std::size_t len = packet_length(data[k]);
            if (len == 0) {
                p = k;
                continue;
            }
            if (size - k < len) return i;  // incomplete: wait for the rest
            if (crc16(data + k, len - 2) == read_u16(std::span(data, size), k + len - 2)) {
                if (tally != nullptr) ++tally->packets_in;
                sink(std::span<const std::uint8_t>(data + k, len));
                p = k + len;  // the trailing 16 is passed over by the next search
            } else {
                // Counted once: the scan never comes back to a sync it left behind.
                if (tally != nullptr) ++tally->damaged_frames;
                p = k;  // a frame may still begin inside the rejected bytes
            }
        }
    }();
    buffer.erase(buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(keep_from));
    if (buffer.size() > max_scanner_backlog) buffer.clear();
}
