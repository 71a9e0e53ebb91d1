// A live stream's viewer (GET /api/events): after the response's head, one
// server-sent event per update: the whole state first, then what changed
// since the state it was last sent. Internal to the web layer; web_live.cpp
// holds it, the stream's opening and the server's push of updates and
// heartbeats.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>

#include "web/web_server_impl.h"

namespace web {

// Nothing waits while a write is under way: when it ends, the viewer is sent
// what brings it from its last state to the newest, so a viewer that stops
// reading holds no more than the write under way, and is dropped when a
// write does not finish within the time-out. Its socket's send buffer is kept small, so a
// write stops within seconds of the viewer stopping to read, not after
// minutes of updates in the kernel's buffer.
class Viewer : public std::enable_shared_from_this<Viewer> {
public:
    Viewer(WebServer::Impl& server, tcp::socket socket, std::string peer, std::string address)
        : server_(server),
          socket_(std::move(socket)),
          deadline_(server.ioc),
          peer_(std::move(peer)),
          address_(std::move(address)),
          opened_ms_(steady_ms()) {}

    void start();
    // A state newer than the viewer's last: sent now, or when the write
    // under way ends.
    void offer_state();
    // Besides the state, at most one word that the results changed.
    void notify_results();
    void send_heartbeat();

    bool quiet_since(std::int64_t ms) const { return !writing_ && last_write_ms_ < ms; }
    bool closed() const { return closed_; }
    std::uint64_t version() const { return version_; }
    void close();

    // Since when a write has waited for the viewer to read (-1: none waits).
    std::int64_t stalled_since() const { return writing_ ? write_started_ms_ : -1; }
    std::int64_t opened_ms() const { return opened_ms_; }
    const std::string& address() const { return address_; }
    const std::string& peer() const { return peer_; }

private:
    void watch_close();
    void send(const std::shared_ptr<const std::string>& message);
    void send_state();
    void on_written(beast::error_code ec);

    WebServer::Impl& server_;
    tcp::socket socket_;
    asio::steady_timer deadline_;
    std::array<char, 256> discard_{};
    std::uint64_t version_ = 0;     // of the last state sent
    std::int64_t whole_at_ms_ = 0;  // when the whole state was last sent
    bool has_state_ = false;
    bool writing_ = false;
    bool results_pending_ = false;
    bool closed_ = false;
    std::int64_t last_write_ms_ = 0;
    std::int64_t write_started_ms_ = 0;
    std::string peer_;
    std::string address_;
    std::int64_t opened_ms_;
};

}  // namespace web
