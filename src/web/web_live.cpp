// The live stream: GET /api/events turns its connection into a viewer, and
// every push_interval the server sends each viewer what changed in the state
// since its last (worked out once for all the viewers at the same base), a
// word that the results changed, or a heartbeat on a quiet stream.
#include "web/web_live.h"

#include <algorithm>
#include <map>
#include <utility>
#include <vector>

#include "web/state_delta.h"
#include "web/web_session.h"

namespace web {

void Viewer::start() {
    beast::error_code ignored;
    socket_.set_option(asio::socket_base::send_buffer_size(static_cast<int>(server_.config.viewer_send_buffer)),
                       ignored);
    watch_close();
    send_state();
}

void Viewer::offer_state() {
    if (!writing_) send_state();
}

// The whole state on the first update and now and then after (the same text
// for every viewer), else what changed since the viewer's last.
void Viewer::send_state() {
    const std::int64_t now = steady_ms();
    std::shared_ptr<const std::string> message;
    if (has_state_ && now - whole_at_ms_ < server_.config.full_state_every.count())
        message = server_.update_from(version_);
    else
        message = server_.state_message;
    if (!message) return;
    if (message == server_.state_message) whole_at_ms_ = now;
    has_state_ = true;
    version_ = server_.state_version;
    send(message);
}

void Viewer::send_heartbeat() {
    static const auto heartbeat = std::make_shared<const std::string>(": keep-alive\n\n");
    if (!writing_) send(heartbeat);
}

void Viewer::send(const std::shared_ptr<const std::string>& message) {
    if (closed_ || !message) return;
    writing_ = true;
    last_write_ms_ = steady_ms();
    write_started_ms_ = last_write_ms_;
    deadline_.expires_after(server_.config.write_timeout);
    deadline_.async_wait([weak = weak_from_this()](beast::error_code ec) {
        if (auto self = weak.lock(); self && !ec) self->close();
    });
    asio::async_write(
        socket_, asio::buffer(*message),
        [self = shared_from_this(), message](beast::error_code ec, std::size_t) { self->on_written(ec); });
}

// The word about results goes before a newer state.
void Viewer::on_written(beast::error_code ec) {
    deadline_.cancel();
    writing_ = false;
    if (ec) return close();
    if (results_pending_) {
        results_pending_ = false;
        send(server_.results_event);
    } else if (version_ != server_.state_version) {
        send_state();
    }
}

void Viewer::notify_results() {
    if (writing_)
        results_pending_ = true;
    else
        send(server_.results_event);
}

void Viewer::close() {
    if (closed_) return;
    closed_ = true;
    beast::error_code ignored;
    socket_.shutdown(tcp::socket::shutdown_both, ignored);
    socket_.close(ignored);
    deadline_.cancel();
    --server_.viewer_count;
    server_.connection_closed();
}

// A viewer sends nothing after its request; a read ends when it goes away,
// which frees its place at once. What it sends anyway is thrown away.
void Viewer::watch_close() {
    socket_.async_read_some(asio::buffer(discard_), [self = shared_from_this()](beast::error_code ec, std::size_t) {
        if (ec) return self->close();
        self->watch_close();
    });
}

void HttpSession::open_stream() {
    if (server_.viewer_count >= server_.config.max_viewers) server_.make_room_for_viewer();
    if (server_.viewer_count >= server_.config.max_viewers) {
        server_.notice("web: live viewer from " + peer_ + " refused: " + std::to_string(server_.config.max_viewers) +
                       " viewers already");
        return send_error(http::status::service_unavailable,
                          "too many live viewers (" + std::to_string(server_.config.max_viewers) + ")", false);
    }
    ++server_.viewer_count;
    ++server_.responses[200];
    server_.refresh_state();
    // The head alone, without a length: the stream lasts as long as the connection.
    auto head = std::make_shared<std::string>(
        "HTTP/1.1 200 OK\r\nContent-Type: text/event-stream\r\nCache-Control: no-store\r\n"
        "X-Content-Type-Options: nosniff\r\nConnection: close\r\n\r\nretry: 2000\n\n");
    writing_ = true;
    stream_.expires_after(server_.config.write_timeout);
    asio::async_write(
        stream_, asio::buffer(*head), [self = shared_from_this(), head](beast::error_code ec, std::size_t) {
            self->writing_ = false;
            if (ec || self->server_.stopping) {
                --self->server_.viewer_count;
                return self->close();
            }
            // The connection becomes a viewer; this session is done without
            // counting itself closed twice.
            self->closed_ = true;
            self->stream_.expires_never();
            auto viewer =
                std::make_shared<Viewer>(self->server_, self->stream_.release_socket(), self->peer_, self->address_);
            self->server_.viewer_list.push_back(viewer);
            viewer->start();
        });
}

}  // namespace web

// A full house lets a newcomer in at the cost of the viewer that shows least
// sign of reading: first the one whose write has waited longest (a second at
// least: a reader takes an update in milliseconds), else the oldest of the
// address that holds the most places, when it holds more than one. One
// client with many streams that never read cannot keep everyone else out,
// and gets room only at its own expense; streams from as many addresses as
// there are places, all reading, still turn the next one away.
void WebServer::Impl::make_room_for_viewer() {
    const std::int64_t now = web::steady_ms();
    std::shared_ptr<web::Viewer> stalled;
    std::map<std::string, std::vector<std::shared_ptr<web::Viewer>>> by_address;
    for (const auto& w : viewer_list) {
        auto v = w.lock();
        if (!v || v->closed()) continue;
        const std::int64_t since = v->stalled_since();
        if (since >= 0 && now - since >= viewer_stall_ms && (!stalled || since < stalled->stalled_since())) stalled = v;
        by_address[v->address()].push_back(v);
    }
    std::shared_ptr<web::Viewer> victim = stalled;
    std::string why = "its stream stalled";
    if (!victim) {
        const std::vector<std::shared_ptr<web::Viewer>>* most = nullptr;
        for (const auto& [address, list] : by_address)
            if (!most || list.size() > most->size()) most = &list;
        if (most == nullptr || most->size() < 2) return;
        victim = *std::min_element(most->begin(), most->end(),
                                   [](const auto& a, const auto& b) { return a->opened_ms() < b->opened_ms(); });
        why = "the oldest of " + std::to_string(most->size()) + " from its address";
    }
    notice("web: live viewer " + victim->peer() + " closed to make room (" + why + ")");
    victim->close();
}

void WebServer::Impl::remember_state(std::shared_ptr<const web::json> tree) {
    updates.clear();
    recent_states.push_back({state_version, state_body, std::move(tree)});
    while (recent_states.size() > recent_states_kept) recent_states.pop_front();
    if (recent_states.size() > 2) recent_states[recent_states.size() - 3].tree = nullptr;
}

std::shared_ptr<const std::string> WebServer::Impl::update_from(std::uint64_t base) {
    if (base == state_version) return nullptr;
    if (const auto known = updates.find(base); known != updates.end()) return known->second;
    std::shared_ptr<const std::string> message = state_message;
    const auto from = std::find_if(recent_states.begin(), recent_states.end(),
                                   [base](const RecentState& r) { return r.version == base; });
    if (from != recent_states.end()) {
        web::json parsed;
        const web::json* base_tree = from->tree.get();
        if (base_tree == nullptr) {
            parsed = web::json::parse(*from->body);
            base_tree = &parsed;
        }
        std::string delta = "event: delta\ndata: ";
        delta += state_delta(*base_tree, *recent_states.back().tree);
        delta += "\n\n";
        if (delta.size() < state_message->size()) message = std::make_shared<const std::string>(std::move(delta));
    }
    updates.emplace(base, message);
    return message;
}

void WebServer::Impl::push_tick() {
    if (stopping) return;
    viewer_list.remove_if([](const std::weak_ptr<web::Viewer>& w) {
        auto v = w.lock();
        return !v || v->closed();
    });
    // With nobody watching the state is not encoded: a request or the next
    // viewer takes it when it comes.
    const std::uint64_t results_before = results_version;
    if (!viewer_list.empty()) refresh_state();
    const std::int64_t now = web::steady_ms();
    for (const auto& w : viewer_list) {
        auto v = w.lock();
        if (!v) continue;
        if (results_version != results_before) v->notify_results();
        if (v->version() != state_version)
            v->offer_state();
        else if (v->quiet_since(now - config.heartbeat.count()))
            v->send_heartbeat();
    }
    // Wrong admin tokens beyond the limit are logged as a number now and then.
    if (now - last_refused_note_ms >= refused_note_interval_ms) {
        if (const std::int64_t refused = wrong_tokens.take_refused(); refused > 0) {
            notice("web: " + std::to_string(refused) + " more wrong admin tokens refused over the limit");
            last_refused_note_ms = now;
        }
    }
    // On a steady beat, which the time the pushes take does not stretch; a
    // beat missed is not made up.
    auto next = push_timer.expiry() + config.push_interval;
    if (const auto now_time = std::chrono::steady_clock::now(); next <= now_time)
        next = now_time + config.push_interval;
    push_timer.expires_at(next);
    push_timer.async_wait([self = shared_from_this()](web::beast::error_code ec) {
        if (!ec) self->push_tick();
    });
}
