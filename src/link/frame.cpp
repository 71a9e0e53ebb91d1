#include "link/frame.h"

#include <algorithm>
#include <cstring>

#include "link/endpoint.h"
#include "link/link_meter.h"
#include "link/telnet_filter.h"

void send_packet(LinkEndpoint& endpoint, std::span<std::uint8_t> packet) {
    const std::size_t n = packet.size();
    write_u16(packet, n - 2, crc16(packet.data(), n - 2));
    if (endpoint.meter != nullptr) ++endpoint.meter->total.packets_out;
    Bytes& out = endpoint.output;
    // Room for the whole frame at once (every byte a doubled 255 at worst),
    // not a growth step for each of its four appends.
    reserve_more(out, 2 * n + 3);
    out.push_back(frame_sync);
    out.push_back(frame_sync);
    escape_output_into(endpoint.filter.enabled, packet, out);
    out.push_back(frame_sync);
}

namespace {

constexpr std::uint8_t iac = 255;
bool telnet_verb(std::uint8_t b) { return b >= 251 && b <= 254; }  // WILL, WONT, DO, DONT

enum class Mended : std::uint8_t { Yes, No, NeedMore };

// Whether the damaged frame of `length` bytes at `from` has a good checksum
// once the far end's telnet is undone: each 255 255 taken as one 255
// (`doubled`), or each IAC verb option left out. No when nothing was undone.
Mended mended(const std::uint8_t* from, const std::uint8_t* to, std::size_t length, bool doubled) {
    std::array<std::uint8_t, full_packet_length> packet{};
    std::size_t n = 0;
    bool undone = false;
    const std::uint8_t* b = from;
    for (; b < to && n < length; ++b) {
        if (b[0] == iac) {
            // Undoing needs the bytes after the IAC.
            const std::size_t after = doubled ? 1 : 2;
            if (to - b <= static_cast<std::ptrdiff_t>(after)) return Mended::NeedMore;
            if (doubled ? b[1] == iac : telnet_verb(b[1])) {
                undone = true;
                if (doubled) packet[n++] = iac;
                b += after;
                continue;
            }
        }
        packet[n++] = *b;
    }
    if (n < length) return Mended::NeedMore;
    if (!undone) return Mended::No;
    return crc16(packet.data(), length - 2) == read_u16(std::span(packet), length - 2) ? Mended::Yes : Mended::No;
}

}  // namespace

void TelnetClues::between_frames(const std::uint8_t* from, const std::uint8_t* to, TelnetEvidence& evidence) {
    for (const std::uint8_t* b = from; b < to; ++b) {
        if (answer_state_ == 2) {
            ++evidence.telnet_answers;  // the option byte ends the answer
            answer_state_ = 0;
        } else if (answer_state_ == 1 && telnet_verb(*b)) {
            answer_state_ = 2;
        } else {
            answer_state_ = *b == iac ? 1 : 0;
        }
    }
}

void TelnetClues::damaged_frame(const std::uint8_t* from, const std::uint8_t* to, std::size_t length,
                                TelnetEvidence& evidence) {
    answer_state_ = 0;
    held_ = std::min(static_cast<std::size_t>(to - from), frame_.size());
    std::copy_n(from, held_, frame_.begin());
    length_ = length;
    doubled_open_ = answers_open_ = true;
    judge(evidence);
}

void TelnetClues::more(std::span<const std::uint8_t> bytes, TelnetEvidence& evidence) {
    const std::size_t n = std::min(bytes.size(), frame_.size() - held_);
    std::copy_n(bytes.begin(), n, frame_.begin() + static_cast<std::ptrdiff_t>(held_));
    held_ += n;
    judge(evidence);
}

void TelnetClues::judge(TelnetEvidence& evidence) {
    const std::uint8_t* from = frame_.data();
    const std::uint8_t* to = from + held_;
    const bool full = held_ == frame_.size();
    auto decide = [&](bool& open, bool doubled, std::uint64_t& count) {
        if (!open) return;
        const Mended m = mended(from, to, length_, doubled);
        if (m == Mended::NeedMore && !full) return;
        open = false;
        if (m == Mended::Yes) ++count;
    };
    decide(doubled_open_, true, evidence.doubled_255);
    decide(answers_open_, false, evidence.telnet_answers);
    if (!doubled_open_ && !answers_open_) held_ = 0;
}


// Finds sync pairs, skips extra 16s, checks type, length and checksum, and
// hands good packets on. A rejected sync (its first non-16 byte k is no packet
// type, or the packet there has a bad checksum) would be rejected again from
// every later sync position inside the same run of 16s, since each of them
// reaches the same k; the scan therefore resumes at k at once. That keeps a
// long run of 16s linear instead of quadratic, with the same packets handed on
// and the same bytes kept as resuming one byte after the sync would give.
void FrameScanner::feed(std::span<const std::uint8_t> bytes, PacketSink sink) {
    if (meter != nullptr && clues_.holding()) clues_.more(bytes, meter->telnet);
    // Nothing held (a read that ended on a packet's last byte, the usual
    // case): the read's own bytes are scanned where they are and only what
    // may still start a packet is kept, instead of copying them all in and
    // moving the rest down.
    if (buffer.empty()) {
        const std::size_t keep_from = scan(bytes.data(), bytes.size(), sink);
        buffer.assign(bytes.begin() + static_cast<std::ptrdiff_t>(keep_from), bytes.end());
    } else {
        buffer.insert(buffer.end(), bytes.begin(), bytes.end());
        const std::size_t keep_from = scan(buffer.data(), buffer.size(), sink);
        buffer.erase(buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(keep_from));
    }
    if (buffer.size() > max_scanner_backlog) buffer.clear();
}

std::size_t FrameScanner::scan(const std::uint8_t* const data, const std::size_t size, PacketSink& sink) {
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
    // Bytes skipped between a good packet (or the start) and the next sync
    // are looked at for telnet answers; those of a damaged frame are not, as
    // its own bytes may hold anything.
    bool after_good = !in_damaged_;
    std::size_t p = 0;
    for (;;) {
        // A pair starting at i needs i + 1 < size.
        const std::size_t i = next_sync(p);
        if (meter != nullptr && after_good) {
            const std::size_t skipped_to = i + 1 >= size ? size : i;
            if (skipped_to > p) clues_.between_frames(data + p, data + skipped_to, meter->telnet);
        }
        // No sync: a trailing 16 may be the first half of one.
        if (i + 1 >= size) {
            in_damaged_ = !after_good;
            return (size > 0 && data[size - 1] == frame_sync) ? size - 1 : size;
        }
        in_damaged_ = false;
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
            if (meter != nullptr) {
                ++meter->total.packets_in;
                clues_.frame_seen();
            }
            sink(std::span<const std::uint8_t>(data + k, len));
            p = k + len;  // the trailing 16 is passed over by the next search
            after_good = true;
        } else {
            // Counted once: the scan never comes back to a sync it left behind.
            if (meter != nullptr) {
                ++meter->total.damaged_frames;
                clues_.damaged_frame(data + k, data + size, len, meter->telnet);
            }
            p = k;  // a frame may still begin inside the rejected bytes
            after_good = false;
        }
    }
}
