// One HTTP connection's plumbing: the request read within the size and time
// limits, the answer written with the headers every response carries, and
// keep-alive, closing and stopping.
#include "web/web_session.h"

namespace web {

// Carries one connection through a cycle of callbacks: read() arms a new parser and a deadline,
// on_read() answers an error, closes, or passes the whole request to handle(), and send() writes
// the answer and then reads again or closes. Each pending callback holds a shared_ptr to the
// session, which keeps it alive while a read or write is outstanding, so a shared_ptr must own the
// session before start(). The flags awaiting_reply_, writing_ and closed_ tell stop() and late
// callbacks how far the connection has got.
HttpSession::HttpSession(WebServer::Impl& server, tcp::socket socket)
    : server_(server), stream_(std::move(socket)), command_timer_(server.ioc) {
    beast::error_code ec;
    const auto remote = stream_.socket().remote_endpoint(ec);
    peer_ = ec ? "?" : endpoint_text(remote);
    address_ = ec ? "?" : remote.address().to_string();
}

void HttpSession::stop() {
    if (awaiting_reply_) {
        // Cleared before the 503 is sent: a second stop() during that write then finds writing_
        // set and leaves the answer alone.
        awaiting_reply_ = false;
        command_timer_.cancel();
        send_error(http::status::service_unavailable, "the host is stopping", false);
    } else if (!writing_) {
        // The read still outstanding completes later, and on_read() returns at its closed_ check.
        close();
    }
}

void HttpSession::close() {
    // Several paths can end here, so the guard lets connection_closed() run once at most per
    // session.
    if (closed_) return;
    closed_ = true;
    beast::error_code ignored;
    stream_.socket().shutdown(tcp::socket::shutdown_both, ignored);
    stream_.close();
    command_timer_.cancel();
    server_.connection_closed();
}

void HttpSession::read() {
    if (server_.stopping) return close();
    // A parser takes a single message, so each request needs a new one. buffer_ is kept, as it may
    // already hold the start of the next request.
    parser_.emplace();
    parser_->body_limit(server_.config.max_body);
    parser_->header_limit(static_cast<std::uint32_t>(server_.config.max_header));
    // One deadline covers the wait for a request, its head and its body, so an idle kept-alive
    // connection also ends by it.
    stream_.expires_after(server_.config.request_timeout);
    http::async_read(stream_, buffer_, *parser_,
                     [self = shared_from_this()](beast::error_code ec, std::size_t) { self->on_read(ec); });
}

void HttpSession::on_read(beast::error_code ec) {
    if (closed_) return;
    // The rest of the request is still unread and would be taken for the next one, so the limit
    // errors do not keep the connection alive.
    if (ec == http::error::body_limit)
        return send_error(http::status::payload_too_large,
                          "request body over " + std::to_string(server_.config.max_body) + " bytes", false);
    if (ec == http::error::header_limit)
        return send_error(http::status::request_header_fields_too_large, "request head too large", false);
    // Nobody is left to answer, or the time is up. This test must come before the general one,
    // which would answer 400.
    if (ec == http::error::end_of_stream || ec == beast::error::timeout || ec == asio::error::operation_aborted ||
        ec == asio::error::connection_reset || ec == asio::error::eof)
        return close();
    if (ec) return send_error(http::status::bad_request, "malformed request", false);
    handle(parser_->release());
}

std::shared_ptr<HttpSession::Response> HttpSession::error_response(http::status status, const std::string& reason) {
    auto res = std::make_shared<Response>(status, 11);
    res->set(http::field::content_type, "application/json");
    res->body() = error_body(reason);
    return res;
}

void HttpSession::method_not_allowed(const char* allow) {
    auto res = error_response(http::status::method_not_allowed, "method not allowed");
    res->set(http::field::allow, allow);
    send(res, keep_alive_);
}

void HttpSession::send_error(http::status status, const std::string& reason, bool keep_alive) {
    send(error_response(status, reason), keep_alive);
}

void HttpSession::send_json(http::status status, const std::string& body, bool keep_alive) {
    auto res = std::make_shared<Response>(status, 11);
    res->set(http::field::content_type, "application/json");
    res->body() = body;
    send(res, keep_alive);
}

void HttpSession::send(const std::shared_ptr<Response>& res, bool keep_alive) {
    if (closed_) return;
    // Decided before the header is written, so a client is told of the close when the server is
    // stopping.
    keep_alive = keep_alive && !server_.stopping;
    res->set(http::field::server, "ovalhub");
    if (res->find(http::field::cache_control) == res->end()) res->set(http::field::cache_control, "no-store");
    res->set("X-Content-Type-Options", "nosniff");
    res->set("X-Frame-Options", "DENY");
    res->set("Referrer-Policy", "no-referrer");
    // The pages' own files only; a page that needs more (the replay page) set its own.
    if (res->find("Content-Security-Policy") == res->end())
        res->set("Content-Security-Policy",
                 "default-src 'self'; img-src 'self' data:; frame-ancestors 'none'; form-action 'self'");
    res->keep_alive(keep_alive);
    // Takes Content-Length from the body, so the body must be complete here and may be emptied
    // only afterwards.
    res->prepare_payload();
    ++server_.responses[res->result_int()];
    if (head_only_) res->body().clear();  // the length stays that of the body
    writing_ = true;
    stream_.expires_after(server_.config.write_timeout);
    // async_write keeps only a reference to the message; the captured res keeps it alive until the
    // write ends.
    http::async_write(stream_, *res, [self = shared_from_this(), res, keep_alive](beast::error_code ec, std::size_t) {
        self->writing_ = false;
        // Stopping is tested again because it may have begun while the write was under way.
        if (ec || !keep_alive || self->server_.stopping) return self->close();
        self->read();
    });
}

}  // namespace web
