#include "web/web_server.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cstdlib>
#include <list>
#include <mutex>
#include <optional>
#include <thread>

#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <nlohmann/json.hpp>

#include "race/setting_table.h"
#include "web/admin_auth.h"
#include "web/assets.h"
#include "web/state_json.h"

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;
using nlohmann::json;

namespace {

constexpr std::size_t max_notices = 64;

std::int64_t steady_ms() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

std::string endpoint_text(const tcp::endpoint& e) {
    const auto a = e.address();
    return (a.is_v6() ? "[" + a.to_string() + "]" : a.to_string()) + ":" + std::to_string(e.port());
}

std::string dump(const json& j) { return j.dump(-1, ' ', false, json::error_handler_t::replace); }

std::string error_body(const std::string& reason) { return dump(json{{"ok", false}, {"error", reason}}); }

// The server's fixed answer while it is full: written as it stands, no parsing.
const std::string busy_response =
    "HTTP/1.1 503 Service Unavailable\r\nContent-Type: application/json\r\nConnection: close\r\n"
    "Content-Length: 47\r\n\r\n{\"ok\":false,\"error\":\"too many connections\"}\r\n\r\n";

}  // namespace

class HttpSession;
class Viewer;

struct WebServer::Impl : std::enable_shared_from_this<WebServer::Impl> {
    explicit Impl(WebServerConfig c) : config(std::move(c)) {}

    WebServerConfig config;
    asio::io_context ioc{1};
    tcp::acceptor acceptor{ioc};
    asio::steady_timer push_timer{ioc};
    asio::steady_timer stop_guard{ioc};
    std::thread thread;
    std::atomic<int> bound_port{0};

    std::mutex snapshot_mutex;
    std::shared_ptr<const LiveSnapshot> snapshot;  // the newest, swapped under the mutex

    std::mutex notice_mutex;
    std::vector<std::string> notices;
    std::size_t notices_dropped = 0;

    // The server's thread only, from here on.
    std::uint64_t state_version = 0;
    std::shared_ptr<const std::string> state_body;     // JSON of the newest snapshot
    std::shared_ptr<const std::string> state_message;  // the same as a stream event
    std::shared_ptr<const std::vector<SessionResult>> results = std::make_shared<const std::vector<SessionResult>>();
    std::uint64_t results_version = 0;
    std::shared_ptr<const std::string> results_body;
    std::string commands_body;  // commands_text's, made once
    // Tells the pages to fetch /api/results again.
    const std::shared_ptr<const std::string> results_event =
        std::make_shared<const std::string>("event: results\ndata: {}\n\n");
    std::int64_t last_push_ms = 0;
    std::list<std::weak_ptr<HttpSession>> sessions;
    std::list<std::weak_ptr<Viewer>> viewer_list;
    std::atomic<std::size_t> viewer_count{0};
    std::size_t connections = 0;
    WrongTokenThrottle throttle;
    bool stopping = false;

    void notice(std::string line) {
        std::lock_guard lock(notice_mutex);
        if (notices.size() < max_notices)
            notices.push_back(std::move(line));
        else
            ++notices_dropped;
    }

    // The newest snapshot as JSON, worked out once per version for every reader.
    void refresh_state() {
        std::shared_ptr<const LiveSnapshot> s;
        {
            std::lock_guard lock(snapshot_mutex);
            s = snapshot;
        }
        if (!s) {
            if (!state_body) {
                LiveSnapshot empty;
                state_body = std::make_shared<const std::string>(state_json(empty));
                state_message = std::make_shared<const std::string>("event: state\ndata: " + *state_body + "\n\n");
            }
            return;
        }
        if (s->version == state_version && state_body) return;
        state_version = s->version;
        if (s->results && s->results_version != results_version) {
            results = s->results;
            results_version = s->results_version;
            results_body = nullptr;  // worked out when asked for
        }
        state_body = std::make_shared<const std::string>(state_json(*s));
        state_message = std::make_shared<const std::string>("event: state\ndata: " + *state_body + "\n\n");
    }

    const std::string& results_text() {
        refresh_state();
        if (!results_body) results_body = std::make_shared<const std::string>(results_json(*results));
        return *results_body;
    }

    // The console's commands and the race settings they set, for the admin
    // page's hints; the same for the whole run.
    const std::string& commands_text() {
        if (commands_body.empty()) {
            json commands = json::array();
            for (const CommandInfo& c : config.command_list)
                commands.push_back({{"name", c.name}, {"args", c.args}, {"help", c.help}, {"web", c.web}});
            json settings = json::array();
            for (const SettingInfo& s : setting_table())
                settings.push_back({{"name", s.name},
                                    {"min", s.min},
                                    {"max", s.max},
                                    {"default", s.default_value},
                                    {"help", s.help}});
            json switches = json::array();
            for (const SwitchInfo& s : switch_table())
                switches.push_back({{"name", s.name}, {"default", s.default_on}, {"help", s.help}});
            commands_body = dump(json{{"commands", std::move(commands)},
                                      {"settings", std::move(settings)},
                                      {"switches", std::move(switches)}});
        }
        return commands_body;
    }

    // The listed command a line runs, by its first word; none when unknown.
    const CommandInfo* find_command(const std::string& line) const {
        const std::size_t begin = line.find_first_not_of(" \t");
        if (begin == std::string::npos) return nullptr;
        const std::string word = line.substr(begin, line.find_first_of(" \t", begin) - begin);
        for (const CommandInfo& c : config.command_list)
            if (c.name == word) return &c;
        return nullptr;
    }

    void accept();
    void push_tick();
    void shutdown();
    void connection_closed();
};

// A live stream: the response's head went out, then one event per update.
// Only the newest update waits while one is being written, so a viewer that
// stops reading holds one message at most, and is dropped when a write does
// not finish within the time-out.
class Viewer : public std::enable_shared_from_this<Viewer> {
public:
    Viewer(WebServer::Impl& server, tcp::socket socket)
        : server_(server), socket_(std::move(socket)), deadline_(server.ioc) {}

    void start() {
        watch_close();
        send(server_.state_message);
    }

    void send(std::shared_ptr<const std::string> message) {
        if (closed_ || !message) return;
        if (writing_) {
            pending_ = std::move(message);
            return;
        }
        writing_ = true;
        last_write_ms_ = steady_ms();
        deadline_.expires_after(server_.config.write_timeout);
        deadline_.async_wait([weak = weak_from_this()](beast::error_code ec) {
            if (auto self = weak.lock(); self && !ec) self->close();
        });
        asio::async_write(socket_, asio::buffer(*message),
                          [self = shared_from_this(), message](beast::error_code ec, std::size_t) {
                              self->deadline_.cancel();
                              self->writing_ = false;
                              if (ec) return self->close();
                              if (self->results_pending_) {
                                  self->results_pending_ = false;
                                  self->send(self->server_.results_event);
                              } else if (self->pending_) {
                                  self->send(std::exchange(self->pending_, nullptr));
                              }
                          });
    }

    // Besides the newest state, at most one word that the results changed.
    void notify_results() {
        if (writing_)
            results_pending_ = true;
        else
            send(server_.results_event);
    }

    bool quiet_since(std::int64_t ms) const { return !writing_ && last_write_ms_ < ms; }
    bool closed() const { return closed_; }

    void close() {
        if (closed_) return;
        closed_ = true;
        beast::error_code ignored;
        socket_.shutdown(tcp::socket::shutdown_both, ignored);
        socket_.close(ignored);
        deadline_.cancel();
        --server_.viewer_count;
        server_.connection_closed();
    }

private:
    // A viewer sends nothing after its request; a read ends when it goes away,
    // which frees its place at once. What it sends anyway is thrown away.
    void watch_close() {
        socket_.async_read_some(asio::buffer(discard_), [self = shared_from_this()](beast::error_code ec, std::size_t) {
            if (ec) return self->close();
            self->watch_close();
        });
    }

    WebServer::Impl& server_;
    tcp::socket socket_;
    asio::steady_timer deadline_;
    std::shared_ptr<const std::string> pending_;
    std::array<char, 256> discard_{};
    bool writing_ = false;
    bool results_pending_ = false;
    bool closed_ = false;
    std::int64_t last_write_ms_ = 0;
};

class HttpSession : public std::enable_shared_from_this<HttpSession> {
public:
    HttpSession(WebServer::Impl& server, tcp::socket socket)
        : server_(server), stream_(std::move(socket)), command_timer_(server.ioc) {
        beast::error_code ec;
        const auto remote = stream_.socket().remote_endpoint(ec);
        peer_ = ec ? "?" : endpoint_text(remote);
        address_ = ec ? "?" : remote.address().to_string();
    }

    void start() { read(); }

    // Stopping: a request in the loop's hands is answered now; an idle
    // connection is closed; a response on its way finishes first.
    void stop() {
        if (awaiting_reply_) {
            awaiting_reply_ = false;
            command_timer_.cancel();
            send_error(http::status::service_unavailable, "the host is stopping", false);
        } else if (!writing_) {
            close();
        }
    }

    void close() {
        if (closed_) return;
        closed_ = true;
        beast::error_code ignored;
        stream_.socket().shutdown(tcp::socket::shutdown_both, ignored);
        stream_.close();
        command_timer_.cancel();
        server_.connection_closed();
    }

    // A command that ran is answered 200 whether it did what it was asked or
    // not: "ok" says which, "error" (only when not ok) why not.
    void on_reply(CommandReply reply) {
        if (!awaiting_reply_ || closed_) return;
        awaiting_reply_ = false;
        command_timer_.cancel();
        json lines = json::array();
        for (auto& line : reply.lines) lines.push_back(std::move(line));
        json answer{{"ok", reply.ok}, {"lines", std::move(lines)}};
        if (!reply.ok) answer["error"] = std::move(reply.error);
        send_json(http::status::ok, dump(answer), keep_alive_);
    }

private:
    using Request = http::request<http::string_body>;
    using Response = http::response<http::string_body>;

    void read() {
        if (server_.stopping) return close();
        parser_.emplace();
        parser_->body_limit(server_.config.max_body);
        parser_->header_limit(static_cast<std::uint32_t>(server_.config.max_header));
        stream_.expires_after(server_.config.request_timeout);
        http::async_read(stream_, buffer_, *parser_, [self = shared_from_this()](beast::error_code ec, std::size_t) {
            self->on_read(ec);
        });
    }

    void on_read(beast::error_code ec) {
        if (closed_) return;
        if (ec == http::error::body_limit)
            return send_error(http::status::payload_too_large,
                              "request body over " + std::to_string(server_.config.max_body) + " bytes", false);
        if (ec == http::error::header_limit)
            return send_error(http::status::request_header_fields_too_large, "request head too large", false);
        if (ec == http::error::end_of_stream || ec == beast::error::timeout || ec == asio::error::operation_aborted ||
            ec == asio::error::connection_reset || ec == asio::error::eof)
            return close();
        if (ec) return send_error(http::status::bad_request, "malformed request", false);
        handle(parser_->release());
    }

    void handle(Request request) {
        keep_alive_ = request.keep_alive();
        const std::string_view target(request.target().data(), request.target().size());
        const std::string_view path = target.substr(0, target.find('?'));
        const auto method = request.method();
        const bool get = method == http::verb::get || method == http::verb::head;
        head_only_ = method == http::verb::head;

        if (path == "/api/command") {
            if (method != http::verb::post) return method_not_allowed("POST");
            return admin_command(request);
        }
        if (path == "/api/commands") {
            if (!get) return method_not_allowed("GET, HEAD");
            if (!admin_allowed(request)) return;
            return send_json(http::status::ok, server_.commands_text(), keep_alive_);
        }
        if (path == "/api/state") {
            if (!get) return method_not_allowed("GET, HEAD");
            server_.refresh_state();
            return send_json(http::status::ok, *server_.state_body, keep_alive_);
        }
        if (path == "/api/results" || path.substr(0, 13) == "/api/results/") {
            if (!get) return method_not_allowed("GET, HEAD");
            if (path == "/api/results") return send_json(http::status::ok, server_.results_text(), keep_alive_);
            const std::string_view n = path.substr(13);
            server_.refresh_state();
            const auto& sessions = *server_.results;
            if (!n.empty() && n.size() <= 6 && n.find_first_not_of("0123456789") == std::string_view::npos) {
                const long number = std::strtol(std::string(n).c_str(), nullptr, 10);
                for (const SessionResult& s : sessions)
                    if (s.number == number) return send_json(http::status::ok, session_result_text(s), keep_alive_);
            }
            return send_error(http::status::not_found, "no ended session " + std::string(n.substr(0, 16)), keep_alive_);
        }
        if (path == "/api/events") {
            if (method != http::verb::get) return method_not_allowed("GET");
            return open_stream();
        }
        if (const WebAsset* asset = find_asset(path)) {
            if (!get) return method_not_allowed("GET, HEAD");
            auto res = std::make_shared<Response>(http::status::ok, 11);
            res->set(http::field::content_type, asset->content_type);
            res->set(http::field::cache_control, "no-cache");
            res->body().assign(reinterpret_cast<const char*>(asset->data), asset->size);
            return send(res, keep_alive_);
        }
        send_error(http::status::not_found, "no such page", keep_alive_);
    }

    // The origin, the throttle and the token of an admin request; false when
    // it has been answered with the refusal.
    bool admin_allowed(const Request& request) {
        // A page of another origin never gets here with a token (the browser
        // asks first and is given no permission); the header check refuses
        // such a request even so.
        const auto origin = request[http::field::origin];
        if (!origin.empty()) {
            const std::string own = "http://" + std::string(request[http::field::host]);
            if (std::string_view(origin.data(), origin.size()) != own) {
                send_error(http::status::forbidden, "cross-origin requests are refused", keep_alive_);
                return false;
            }
        }
        const std::int64_t now = steady_ms();
        if (const std::int64_t wait = server_.throttle.wait_ms(address_, now); wait > 0) {
            auto res = error_response(http::status::too_many_requests,
                                      "too many wrong tokens from this address; try again in " +
                                          std::to_string((wait + 999) / 1000) + " s");
            res->set(http::field::retry_after, std::to_string((wait + 999) / 1000));
            send(res, keep_alive_);
            return false;
        }
        const auto authorization = request[http::field::authorization];
        const auto token = bearer_token(std::string_view(authorization.data(), authorization.size()));
        if (!token) {
            unauthorized("admin token needed (Authorization: Bearer <token>)");
            return false;
        }
        if (!token_matches(*token, server_.config.token)) {
            const int failures = server_.throttle.failed(address_, now);
            server_.notice("web: wrong admin token from " + peer_ + " (" + std::to_string(failures) + " in a row)");
            unauthorized("wrong admin token");
            return false;
        }
        server_.throttle.succeeded(address_);
        return true;
    }

    void admin_command(const Request& request) {
        if (!admin_allowed(request)) return;

        const auto type = request[http::field::content_type];
        if (std::string_view(type.data(), type.size()).substr(0, 16) != "application/json")
            return send_error(http::status::unsupported_media_type, "send the command as application/json",
                              keep_alive_);
        const json body = json::parse(request.body(), nullptr, false);
        if (body.is_discarded() || !body.is_object() || !body.contains("command") || !body["command"].is_string())
            return send_error(http::status::bad_request, "the body must be {\"command\": \"...\"}", keep_alive_);
        std::string line = body["command"].get<std::string>();
        if (std::any_of(line.begin(), line.end(), [](char c) { return static_cast<unsigned char>(c) < 0x20 && c != '\t'; }))
            return send_error(http::status::bad_request, "the command must be one line", keep_alive_);
        if (line.find_first_not_of(" \t") == std::string::npos)
            return send_error(http::status::bad_request, "empty command", keep_alive_);
        // Answered as a refused command is (200, ok false), never reaching the loop.
        if (const CommandInfo* known = server_.find_command(line); known != nullptr && !known->web)
            return send_json(http::status::ok,
                             dump(json{{"ok", false},
                                       {"lines", json::array()},
                                       {"error", known->name + ": runs at the console only, not from the web"}}),
                             keep_alive_);

        awaiting_reply_ = true;
        std::weak_ptr<WebServer::Impl> server = server_.weak_from_this();
        std::weak_ptr<HttpSession> session = weak_from_this();
        server_.config.commands->push(
            QueuedCommand{std::move(line), "admin from " + peer_, [server, session](CommandReply reply) {
                              // On the loop's thread: hand the answer over to the server's.
                              if (auto s = server.lock())
                                  asio::post(s->ioc, [session, reply = std::move(reply)]() mutable {
                                      if (auto self = session.lock()) self->on_reply(std::move(reply));
                                  });
                          }});
        command_timer_.expires_after(server_.config.command_timeout);
        // The timer's wait holds the session while the loop has the command.
        command_timer_.async_wait([self = shared_from_this()](beast::error_code ec) {
            if (ec || !self->awaiting_reply_) return;
            self->awaiting_reply_ = false;
            self->send_error(http::status::gateway_timeout, "the host did not answer in time", self->keep_alive_);
        });
    }

    void open_stream() {
        if (server_.viewer_count >= server_.config.max_viewers) {
            server_.notice("web: live viewer from " + peer_ + " refused: " + std::to_string(server_.config.max_viewers) +
                           " viewers already");
            return send_error(http::status::service_unavailable,
                              "too many live viewers (" + std::to_string(server_.config.max_viewers) + ")", false);
        }
        ++server_.viewer_count;
        server_.refresh_state();
        // The head alone, without a length: the stream lasts as long as the connection.
        auto head = std::make_shared<std::string>(
            "HTTP/1.1 200 OK\r\nContent-Type: text/event-stream\r\nCache-Control: no-store\r\n"
            "X-Content-Type-Options: nosniff\r\nConnection: close\r\n\r\nretry: 2000\n\n");
        writing_ = true;
        stream_.expires_after(server_.config.write_timeout);
        asio::async_write(stream_, asio::buffer(*head), [self = shared_from_this(), head](beast::error_code ec, std::size_t) {
            self->writing_ = false;
            if (ec || self->server_.stopping) {
                --self->server_.viewer_count;
                return self->close();
            }
            // The connection becomes a viewer; this session is done without
            // counting itself closed twice.
            self->closed_ = true;
            self->stream_.expires_never();
            auto viewer = std::make_shared<Viewer>(self->server_, self->stream_.release_socket());
            self->server_.viewer_list.push_back(viewer);
            viewer->start();
        });
    }

    std::shared_ptr<Response> error_response(http::status status, const std::string& reason) {
        auto res = std::make_shared<Response>(status, 11);
        res->set(http::field::content_type, "application/json");
        res->body() = error_body(reason);
        return res;
    }

    void unauthorized(const std::string& reason) {
        auto res = error_response(http::status::unauthorized, reason);
        res->set(http::field::www_authenticate, "Bearer");
        send(res, keep_alive_);
    }

    void method_not_allowed(const char* allow) {
        auto res = error_response(http::status::method_not_allowed, "method not allowed");
        res->set(http::field::allow, allow);
        send(res, keep_alive_);
    }

    void send_error(http::status status, const std::string& reason, bool keep_alive) {
        send(error_response(status, reason), keep_alive);
    }

    void send_json(http::status status, const std::string& body, bool keep_alive) {
        auto res = std::make_shared<Response>(status, 11);
        res->set(http::field::content_type, "application/json");
        res->body() = body;
        send(res, keep_alive);
    }

    void send(std::shared_ptr<Response> res, bool keep_alive) {
        if (closed_) return;
        keep_alive = keep_alive && !server_.stopping;
        res->set(http::field::server, "ovalhub");
        if (res->find(http::field::cache_control) == res->end()) res->set(http::field::cache_control, "no-store");
        res->set("X-Content-Type-Options", "nosniff");
        res->set("X-Frame-Options", "DENY");
        res->set("Referrer-Policy", "no-referrer");
        res->set("Content-Security-Policy",
                 "default-src 'self'; img-src 'self' data:; frame-ancestors 'none'; form-action 'self'");
        res->keep_alive(keep_alive);
        res->prepare_payload();
        if (head_only_) res->body().clear();  // the length stays that of the body
        writing_ = true;
        stream_.expires_after(server_.config.write_timeout);
        http::async_write(stream_, *res, [self = shared_from_this(), res, keep_alive](beast::error_code ec, std::size_t) {
            self->writing_ = false;
            if (ec || !keep_alive || self->server_.stopping) return self->close();
            self->read();
        });
    }

    WebServer::Impl& server_;
    beast::tcp_stream stream_;
    beast::flat_buffer buffer_;
    std::optional<http::request_parser<http::string_body>> parser_;
    asio::steady_timer command_timer_;
    std::string peer_;
    std::string address_;
    bool keep_alive_ = true;
    bool head_only_ = false;
    bool awaiting_reply_ = false;
    bool writing_ = false;
    bool closed_ = false;
};

void WebServer::Impl::connection_closed() {
    if (connections > 0) --connections;
    if (stopping && connections == 0) stop_guard.cancel();
}

void WebServer::Impl::accept() {
    acceptor.async_accept([self = shared_from_this()](beast::error_code ec, tcp::socket socket) {
        if (self->stopping || !self->acceptor.is_open()) return;
        if (!ec) {
            if (self->connections >= self->config.max_connections) {
                // Told so in one write, then closed; no request is read.
                auto s = std::make_shared<tcp::socket>(std::move(socket));
                asio::async_write(*s, asio::buffer(busy_response), [s](beast::error_code, std::size_t) {
                    beast::error_code ignored;
                    s->shutdown(tcp::socket::shutdown_both, ignored);
                    s->close(ignored);
                });
            } else {
                ++self->connections;
                auto session = std::make_shared<HttpSession>(*self, std::move(socket));
                self->sessions.push_back(session);
                session->start();
            }
        }
        // Forget sessions that are gone, now and then.
        if (self->sessions.size() > 2 * self->config.max_connections)
            self->sessions.remove_if([](const std::weak_ptr<HttpSession>& w) { return w.expired(); });
        self->accept();
    });
}

void WebServer::Impl::push_tick() {
    if (stopping) return;
    const std::uint64_t before = state_version;
    const std::uint64_t results_before = results_version;
    refresh_state();

    viewer_list.remove_if([](const std::weak_ptr<Viewer>& w) {
        auto v = w.lock();
        return !v || v->closed();
    });
    const std::int64_t now = steady_ms();
    static const auto heartbeat = std::make_shared<const std::string>(": keep-alive\n\n");
    for (const auto& w : viewer_list) {
        auto v = w.lock();
        if (!v) continue;
        if (results_version != results_before) v->notify_results();
        if (state_version != before)
            v->send(state_message);
        else if (v->quiet_since(now - config.heartbeat.count()))
            v->send(heartbeat);
    }
    push_timer.expires_after(config.push_interval);
    push_timer.async_wait([self = shared_from_this()](beast::error_code ec) {
        if (!ec) self->push_tick();
    });
}

void WebServer::Impl::shutdown() {
    stopping = true;
    beast::error_code ignored;
    acceptor.close(ignored);
    push_timer.cancel();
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

WebServer::~WebServer() { stop(); }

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
    impl->thread = std::thread([impl] { impl->ioc.run(); });
    impl_ = std::move(impl);
    return {};
}

int WebServer::port() const { return impl_ ? impl_->bound_port.load() : 0; }

void WebServer::publish(std::shared_ptr<const LiveSnapshot> snapshot) {
    if (!impl_ || !snapshot) return;
    std::lock_guard lock(impl_->snapshot_mutex);
    impl_->snapshot = std::move(snapshot);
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
