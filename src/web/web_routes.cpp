// Routing and the pages: which path and method get which answer, the built-in
// page files, and the JSON of the live state and of the ended sessions, worked
// out once per snapshot for every reader.
#include <cstdlib>

#include "web/assets.h"
#include "web/state_json.h"
#include "web/web_session.h"

void WebServer::Impl::refresh_state() {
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

const std::string& WebServer::Impl::results_text() {
    refresh_state();
    if (!results_body) results_body = std::make_shared<const std::string>(results_json(*results));
    return *results_body;
}

namespace web {

void HttpSession::handle(const Request& request) {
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
        return serve_results(path);
    }
    if (path == "/api/events") {
        if (method != http::verb::get) return method_not_allowed("GET");
        return open_stream();
    }
    if (const WebAsset* asset = find_asset(path)) {
        if (!get) return method_not_allowed("GET, HEAD");
        return serve_asset(*asset);
    }
    send_error(http::status::not_found, "no such page", keep_alive_);
}

// /api/results: every ended session; /api/results/{n}: session n alone.
void HttpSession::serve_results(std::string_view path) {
    if (path == "/api/results") return send_json(http::status::ok, server_.results_text(), keep_alive_);
    const std::string_view n = path.substr(13);
    server_.refresh_state();
    const auto& sessions = *server_.results;
    if (!n.empty() && n.size() <= 6 && n.find_first_not_of("0123456789") == std::string_view::npos) {
        const long number = std::strtol(std::string(n).c_str(), nullptr, 10);
        for (const SessionResult& s : sessions)
            if (s.number == number) return send_json(http::status::ok, session_result_text(s), keep_alive_);
    }
    send_error(http::status::not_found, "no ended session " + std::string(n.substr(0, 16)), keep_alive_);
}

void HttpSession::serve_asset(const WebAsset& asset) {
    auto res = std::make_shared<Response>(http::status::ok, 11);
    res->set(http::field::content_type, asset.content_type);
    res->set(http::field::cache_control, "no-cache");
    res->body().assign(reinterpret_cast<const char*>(asset.data), asset.size);
    send(res, keep_alive_);
}

}  // namespace web
