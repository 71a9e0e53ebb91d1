// Admin: the checks every admin request passes (same origin, the wrong-token
// back-off, the bearer token), POST /api/command into the loop's command queue
// and its answer, and GET /api/commands, the hints for the admin page.
#include <algorithm>

#include "race/setting_table.h"
#include "web/web_session.h"

const std::string& WebServer::Impl::commands_text() {
    if (commands_body.empty()) {
        web::json commands = web::json::array();
        for (const CommandInfo& c : config.command_list)
            commands.push_back({{"name", c.name}, {"args", c.args}, {"help", c.help}, {"web", c.web}});
        web::json settings = web::json::array();
        for (const SettingInfo& s : setting_table())
            settings.push_back(
                {{"name", s.name}, {"min", s.min}, {"max", s.max}, {"default", s.default_value}, {"help", s.help}});
        web::json switches = web::json::array();
        for (const SwitchInfo& s : switch_table())
            switches.push_back({{"name", s.name}, {"default", s.default_on}, {"help", s.help}});
        commands_body = web::dump(web::json{
            {"commands", std::move(commands)}, {"settings", std::move(settings)}, {"switches", std::move(switches)}});
    }
    return commands_body;
}

const CommandInfo* WebServer::Impl::find_command(const std::string& line) const {
    const std::size_t begin = line.find_first_not_of(" \t");
    if (begin == std::string::npos) return nullptr;
    const std::string word = line.substr(begin, line.find_first_of(" \t", begin) - begin);
    for (const CommandInfo& c : config.command_list)
        if (c.name == word) return &c;
    return nullptr;
}

namespace web {

bool HttpSession::admin_allowed(const Request& request) {
    if (!same_origin(request)) return false;
    return token_accepted(request, steady_ms());
}

// A page of another origin never gets here with a token (the browser asks
// first and is given no permission); the header check refuses such a request
// even so.
bool HttpSession::same_origin(const Request& request) {
    const auto origin = request[http::field::origin];
    if (origin.empty()) return true;
    const std::string own = "http://" + std::string(request[http::field::host]);
    if (std::string_view(origin.data(), origin.size()) == own) return true;
    send_error(http::status::forbidden, "cross-origin requests are refused", keep_alive_);
    return false;
}

// The right token is compared first and always gets in, whatever others
// tried; a wrong one counts against the limit every address shares.
bool HttpSession::token_accepted(const Request& request, std::int64_t now) {
    const auto authorization = request[http::field::authorization];
    const auto token = bearer_token(std::string_view(authorization.data(), authorization.size()));
    if (!token) {
        unauthorized("admin token needed (Authorization: Bearer <token>)");
        return false;
    }
    if (token_matches(*token, server_.config.token)) return true;
    ++server_.wrong_token_count;  // for /metrics: every wrong one, over the limit or not
    if (server_.wrong_tokens.take(now)) {
        server_.notice("web: wrong admin token from " + peer_);
        unauthorized("wrong admin token");
        return false;
    }
    const std::int64_t wait_s = (server_.wrong_tokens.wait_ms(now) + 999) / 1000;
    auto res = error_response(http::status::too_many_requests,
                              "too many wrong admin tokens; try again in " + std::to_string(wait_s) + " s");
    res->set(http::field::retry_after, std::to_string(wait_s));
    send(res, keep_alive_);
    return false;
}

void HttpSession::unauthorized(const std::string& reason) {
    auto res = error_response(http::status::unauthorized, reason);
    res->set(http::field::www_authenticate, "Bearer");
    send(res, keep_alive_);
}

void HttpSession::admin_command(const Request& request) {
    if (!admin_allowed(request)) return;
    std::string line;
    if (!read_command_line(request, line)) return;
    // Answered as a refused command is (200, ok false), never reaching the loop.
    if (const CommandInfo* known = server_.find_command(line); known != nullptr && !known->web)
        return send_json(http::status::ok,
                         dump(json{{"ok", false},
                                   {"lines", json::array()},
                                   {"error", known->name + ": runs at the console only, not from the web"}}),
                         keep_alive_);
    queue_command(std::move(line));
}

// The one command line of a {"command": "..."} body; false when the request
// has been answered with the reason it has none.
bool HttpSession::read_command_line(const Request& request, std::string& line) {
    const auto type = request[http::field::content_type];
    if (std::string_view(type.data(), type.size()).substr(0, 16) != "application/json") {
        send_error(http::status::unsupported_media_type, "send the command as application/json", keep_alive_);
        return false;
    }
    const json body = json::parse(request.body(), nullptr, false);
    if (body.is_discarded() || !body.is_object() || !body.contains("command") || !body["command"].is_string()) {
        send_error(http::status::bad_request, "the body must be {\"command\": \"...\"}", keep_alive_);
        return false;
    }
    line = body["command"].get<std::string>();
    if (std::any_of(line.begin(), line.end(),
                    [](char c) { return static_cast<unsigned char>(c) < 0x20 && c != '\t'; })) {
        send_error(http::status::bad_request, "the command must be one line", keep_alive_);
        return false;
    }
    if (line.find_first_not_of(" \t") == std::string::npos) {
        send_error(http::status::bad_request, "empty command", keep_alive_);
        return false;
    }
    return true;
}

// Into the loop's queue; the answer comes back through on_reply, or the
// time-out answers first.
void HttpSession::queue_command(std::string line) {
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

void HttpSession::on_reply(CommandReply reply) {
    if (!awaiting_reply_ || closed_) return;
    awaiting_reply_ = false;
    command_timer_.cancel();
    json lines = json::array();
    for (auto& line : reply.lines) lines.push_back(std::move(line));
    json answer{{"ok", reply.ok}, {"lines", std::move(lines)}};
    if (!reply.ok) answer["error"] = std::move(reply.error);
    send_json(http::status::ok, dump(answer), keep_alive_);
}

}  // namespace web
