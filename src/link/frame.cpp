#include "link/frame.h"

#include "host/car_connection.h"
#include "link/telnet_filter.h"

std::uint16_t crc16(const std::uint8_t* data, std::size_t size) {
    std::uint16_t crc = 0xFFFF;
    for (std::size_t i = 0; i < size; ++i) {
        crc ^= data[i];
        for (int bit = 0; bit < 8; ++bit) crc = (crc & 1) ? static_cast<std::uint16_t>((crc >> 1) ^ 0xA001) : crc >> 1;
    }
    return crc;
}

void send_packet(LinkEndpoint& endpoint, std::span<std::uint8_t> packet) {
    const std::size_t n = packet.size();
    write_u16(packet, n - 2, crc16(packet.data(), n - 2));
    Bytes frame;
    frame.reserve(n + 3);
    frame.push_back(frame_sync);
    frame.push_back(frame_sync);
    frame.insert(frame.end(), packet.begin(), packet.end());
    frame.push_back(frame_sync);
    if (endpoint.filter.enabled) frame = escape_output(true, frame);
    endpoint.output.insert(endpoint.output.end(), frame.begin(), frame.end());
}

// TODO(link): replace with the linear-time scanner.
void FrameScanner::feed(std::span<const std::uint8_t> bytes, PacketSink sink) {
    buffer.insert(buffer.end(), bytes.begin(), bytes.end());
    std::size_t p = 0;
    std::size_t keep_from = buffer.size();
    for (;;) {
        std::size_t i = p;
        while (i + 1 < buffer.size() && !(buffer[i] == frame_sync && buffer[i + 1] == frame_sync)) ++i;
        if (i + 1 >= buffer.size()) {
            keep_from = (!buffer.empty() && buffer.back() == frame_sync) ? buffer.size() - 1 : buffer.size();
            break;
        }
        std::size_t k = i + 2;
        while (k < buffer.size() && buffer[k] == frame_sync) ++k;
        if (k >= buffer.size()) {
            keep_from = i;
            break;
        }
        const std::size_t len = packet_length(buffer[k]);
        if (len == 0) {
            p = i + 1;
            continue;
        }
        if (buffer.size() - k < len) {
            keep_from = i;
            break;
        }
        if (crc16(&buffer[k], len - 2) == read_u16(buffer, k + len - 2)) {
            sink(std::span<const std::uint8_t>(&buffer[k], len));
            p = k + len;
        } else {
            p = i + 1;
        }
    }
    buffer.erase(buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(keep_from));
    if (buffer.size() > 4096) buffer.clear();
}
