// The parts of the socket layer that are the same on every platform, written
// on top of the calls in net.h.
#include "platform/net.h"

namespace net {

bool send_pending(Socket s, std::vector<std::uint8_t>& pending) {
    std::size_t written = 0;
    bool ok = true;
    while (written < pending.size()) {
        auto result = send(s, std::span(pending).subspan(written));
        if (result.status == IoStatus::Ok) {
            written += result.bytes;
        } else if (result.status == IoStatus::WouldBlock) {
            break;
        } else {
            ok = false;  // 0 bytes written or a real failure
            break;
        }
    }
    // One move for the whole call, not one per send.
    pending.erase(pending.begin(), pending.begin() + static_cast<std::ptrdiff_t>(written));
    return ok;
}

std::optional<std::uint32_t> parse_ipv4(const std::string& text) {
    std::uint32_t address = 0;
    std::size_t at = 0;
    for (int part = 0; part < 4; ++part) {
        if (part > 0) {
            if (at >= text.size() || text[at] != '.') return std::nullopt;
            ++at;
        }
        const std::size_t start = at;
        std::uint32_t value = 0;
        while (at < text.size() && at - start < 4 && text[at] >= '0' && text[at] <= '9')
            value = value * 10 + static_cast<std::uint32_t>(text[at++] - '0');
        const std::size_t digits = at - start;
        if (digits == 0 || digits > 3 || value > 255 || (digits > 1 && text[start] == '0')) return std::nullopt;
        address = address << 8 | value;
    }
    if (at != text.size()) return std::nullopt;
    return address;
}

Socket open_listener(const std::string& address, std::int32_t port, std::string* reason) {
    auto failed = [&](std::string why) {
        if (reason != nullptr) *reason = std::move(why);
        return invalid_socket;
    };
    std::uint32_t ip = 0;  // every address
    if (!address.empty()) {
        const auto parsed = parse_ipv4(address);
        if (!parsed) return failed("not an IPv4 address");
        ip = *parsed;
    }
    if (port < 0 || port > 65535) return failed("no such port");
    Socket s = tcp_socket();
    if (s == invalid_socket) return failed(last_error_text());
    set_reuse_address(s);
    if (!bind_ipv4(s, ip, static_cast<std::uint16_t>(port)) || !listen_on(s, 8)) {
        std::string why = last_error_text();  // before the close can change it
        close_socket(s);
        return failed(std::move(why));
    }
    set_nonblocking(s);
    return s;
}

}  // namespace net
