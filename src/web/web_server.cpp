// The web server's life: opening the address, the thread that runs it, taking
// connections up to the limit, the notices for the host's log, and stopping.
// What a connection asks for is answered by the routes (web_routes.cpp).
#include "web/web_server.h"

#include "platform/thread_priority.h"

#include "web/web_live.h"
#include "web/web_server_impl.h"
#include "web/web_session.h"

using namespace web;

namespace {

constexpr std::size_t max_notices = 64;
constexpr std::chrono::milliseconds accept_retry_after{100};

// The server's fixed answer while it is full: written as it stands, no parsing.
const std::string busy_response =
    "HTTP/1.1 503 Service Unavailable\r\nContent-Type: application/json\r\nConnection: close\r\n"
    "Content-Length: 47\r\n\r\n{\"ok\":false,\"error\":\"too many connections\"}\r\n\r\n";

// Told so in one write, then closed; no request is read.
void refuse_busy(WebServer::Impl& server, tcp::socket socket) {
    ++server.responses[503];
    auto s = std::make_shared<tcp::socket>(std::move(socket));
    asio::async_write(*s, asio::buffer(busy_response), [s](beast::error_code, std::size_t) {
        beast::error_code ignored;
        s->shutdown(tcp::socket::shutdown_both, ignored);
        s->close(ignored);
    });
}

}  // namespace

// The loop may be asleep with no car and no console line: the queue's wake
// signal brings it round to log the notice now.
void WebServer::Impl::notice(std::string line) {
    {
        std::lock_guard lock(notice_mutex);
        if (notices.size() < max_notices)
            notices.push_back(std::move(line));
        else
            ++notices_dropped;
    }
    if (config.commands) config.commands->wake().notify();
}

void WebServer::Impl::connection_closed() {
    if (connections > 0) --connections;
    if (stopping && connections == 0) stop_guard.cancel();
}

void WebServer::Impl::accept() {
    acceptor.async_accept([self = shared_from_this()](beast::error_code ec, tcp::socket socket) {
        if (self->stopping || !self->acceptor.is_open()) return;
        if (ec) {
            // Out of descriptors (or memory) the listening socket stays
            // readable and every accept fails at once: try again a little
            // later instead of spinning.
            self->accept_retry.expires_after(accept_retry_after);
            self->accept_retry.async_wait([self](beast::error_code timer_ec) {
                if (!timer_ec) self->accept();
            });
            return;
        }
        if (self->connections >= self->config.max_connections + self->config.max_viewers) {
            refuse_busy(*self, std::move(socket));
        } else {
            ++self->connections;
            auto session = std::make_shared<HttpSession>(*self, std::move(socket));
            self->sessions.push_back(session);
            session->start();
        }
        // Forget sessions that are gone, now and then.
        if (self->sessions.size() > 2 * self->config.max_connections)
            self->sessions.remove_if([](const std::weak_ptr<HttpSession>& w) { return w.expired(); });
        self->accept();
    });
}

void WebServer::Impl::shutdown() {
    stopping = true;
    beast::error_code ignored;
    acceptor.close(ignored);
    push_timer.cancel();
    accept_retry.cancel();
    for (const auto& w : viewer_list)
        if (auto v = w.lock()) v->close();
    viewer_list.clear();
    for (const auto& w : sessions)
        if (auto s = w.lock()) s->stop();
    if (connections == 0) return;
    // What is still being written gets a little while.
    stop_guard.expires_after(std::chrono::seconds(2));
    stop_guard.async_wait([self = shared_from_this()](beast::error_code ec) {
        if (!ec) self->ioc.stop();
    });
}

WebServer::WebServer() = default;

WebServer::~WebServer() {
    // Joining the server's thread can throw only when the thread library
    // itself fails; a destructor must not pass that on.
    try {
        stop();
    } catch (...) {
    }
}

std::string WebServer::start(WebServerConfig config) {
    if (impl_) return "already started";
    auto impl = std::make_shared<Impl>(std::move(config));
    beast::error_code ec;
    const auto address = asio::ip::make_address(impl->config.address, ec);
    if (ec) return "'" + impl->config.address + "' is not an IP address";
    const tcp::endpoint endpoint(address, static_cast<unsigned short>(impl->config.port));
    const std::string where = endpoint_text(endpoint);
    impl->acceptor.open(endpoint.protocol(), ec);
    if (!ec) impl->acceptor.set_option(asio::socket_base::reuse_address(true), ec);
    if (!ec) impl->acceptor.bind(endpoint, ec);
    if (!ec) impl->acceptor.listen(asio::socket_base::max_listen_connections, ec);
    if (ec) return "cannot listen for the web page on " + where + ": " + ec.message();
    impl->bound_port = impl->acceptor.local_endpoint(ec).port();
    impl->accept();
    impl->push_tick();
    impl->thread = std::thread([impl] {
        // A crowd on the live stream must not hold up the cars' positions.
        lower_this_thread_priority();
        impl->ioc.run();
    });
    impl_ = std::move(impl);
    return {};
}

int WebServer::port() const { return impl_ ? impl_->bound_port.load() : 0; }

void WebServer::publish(std::shared_ptr<const LiveSnapshot> snapshot) {
    if (!impl_ || !snapshot) return;
    std::lock_guard lock(impl_->snapshot_mutex);
    impl_->snapshot = std::move(snapshot);
}

void WebServer::publish_figures(const LoopFigures& figures) {
    if (!impl_) return;
    std::lock_guard lock(impl_->figures_mutex);
    impl_->figures = figures;
}

LoopFigures WebServer::Impl::loop_figures() {
    std::lock_guard lock(figures_mutex);
    return figures;
}

std::vector<std::string> WebServer::take_notices() {
    if (!impl_) return {};
    std::lock_guard lock(impl_->notice_mutex);
    std::vector<std::string> out;
    out.swap(impl_->notices);
    if (impl_->notices_dropped > 0) {
        out.push_back("web: " + std::to_string(impl_->notices_dropped) + " more notices dropped");
        impl_->notices_dropped = 0;
    }
    return out;
}

std::size_t WebServer::viewers() const { return impl_ ? impl_->viewer_count.load() : 0; }

void WebServer::stop() {
    if (!impl_) return;
    auto impl = std::move(impl_);
    asio::post(impl->ioc, [impl] { impl->shutdown(); });
    if (impl->thread.joinable()) impl->thread.join();
}
