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

Socket open_listener(std::int32_t port) {
    Socket s = tcp_socket();
    if (s == invalid_socket) return s;
    set_reuse_address(s);
    if (!bind_any(s, static_cast<std::uint16_t>(port)) || !listen_on(s, 8)) {
        close_socket(s);
        return invalid_socket;
    }
    set_nonblocking(s);
    return s;
}

}  // namespace net
