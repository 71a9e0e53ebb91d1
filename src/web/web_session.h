// One HTTP connection: reads a request within the limits, hands it to the
// routes, writes the answer with the common headers, and keeps the connection
// alive or closes it. Its jobs live in web_session.cpp (the connection),
// web_routes.cpp (the pages), web_admin.cpp (admin) and web_live.cpp (streams).
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "web/assets.h"
#include "web/web_server_impl.h"

namespace web {

class HttpSession : public std::enable_shared_from_this<HttpSession> {
public:
    HttpSession(WebServer::Impl& server, tcp::socket socket);

    void start() { read(); }

    // Stopping: a request in the loop's hands is answered now; an idle
    // connection is closed; a response on its way finishes first.
    void stop();
    void close();

    // A command that ran is answered 200 whether it did what it was asked or
    // not: "ok" says which, "error" (only when not ok) why not.
    void on_reply(CommandReply reply);

    using Request = http::request<http::string_body>;

    // Routing (web_routes.cpp): one whole request, as read. Public for the
    // fuzz target, which hands it parsed requests on a session whose socket
    // was never opened, so that every answer's write fails and closes it.
    void handle(const Request& request);

private:
    using Response = http::response<http::string_body>;

    // The connection (web_session.cpp).
    void read();
    void on_read(beast::error_code ec);
    std::shared_ptr<Response> error_response(http::status status, const std::string& reason);
    void method_not_allowed(const char* allow);
    void send_error(http::status status, const std::string& reason, bool keep_alive);
    void send_json(http::status status, const std::string& body, bool keep_alive);
    void send(const std::shared_ptr<Response>& res, bool keep_alive);

    // The pages (web_routes.cpp).
    void serve_results(std::string_view path, std::string_view query);
    void serve_results_page(std::string_view query);
    void serve_archive(std::string_view path, std::string_view query);
    void serve_replay(std::string_view id);
    void serve_csv(const std::string& text, const char* file_name);
    void serve_asset(const WebAsset& asset);
    // /metrics, and the health checks /livez and /readyz (web_routes.cpp).
    void serve_metrics();
    void serve_health(bool ready);
    void send_text(http::status status, const std::string& content_type, std::string body);
    void serve_join(const Request& request, bool conf_file);

    // Admin (web_admin.cpp).
    // The origin and the token of an admin request; false when it has been
    // answered with the refusal.
    bool admin_allowed(const Request& request);
    bool same_origin(const Request& request);
    bool token_accepted(const Request& request, std::int64_t now);
    void unauthorized(const std::string& reason);
    void admin_command(const Request& request);
    bool read_command_line(const Request& request, std::string& line);
    void queue_command(std::string line);

    // The live stream (web_live.cpp).
    void open_stream();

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

}  // namespace web
