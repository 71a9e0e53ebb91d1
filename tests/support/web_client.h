// An HTTP client for the web server's tests: one request on a connection of
// its own, the admin command, and waiting for a condition.
#pragma once

#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <nlohmann/json.hpp>

namespace web_client {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;
using namespace std::chrono_literals;

inline const std::string token = "test-token-0123456789abcdef";

struct Reply {
    int status = 0;
    http::response<http::string_body> res;
    // Parsing with exceptions turned off: a body that is not JSON gives a discarded value, so a
    // test fails on its own expectation instead of on a throw.
    nlohmann::json json() const { return nlohmann::json::parse(res.body(), nullptr, false); }
};

// One request on a connection of its own.
inline Reply request(int port, http::verb method, const std::string& target, const std::string& body = {},
                     const std::vector<std::pair<std::string, std::string>>& headers = {}) {
    asio::io_context ioc;
    beast::tcp_stream stream(ioc);
    stream.connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), static_cast<unsigned short>(port)));
    stream.expires_after(10s);
    http::request<http::string_body> req(method, target, 11);
    req.set(http::field::host, "127.0.0.1:" + std::to_string(port));
    // set() replaces a field of the same name, so a caller can override the Host given above, and
    // a name listed twice keeps its last value.
    for (const auto& [name, value] : headers) req.set(name, value);
    req.body() = body;
    // Works out Content-Length from the body, so it has to come after the body is assigned.
    req.prepare_payload();
    http::write(stream, req);
    beast::flat_buffer buffer;
    Reply reply;
    beast::error_code ec;
    http::read(stream, buffer, reply.res, ec);
    // A failed read shows as status -1, which no HTTP answer has; a failed connect or write throws
    // instead.
    reply.status = ec ? -1 : static_cast<int>(reply.res.result_int());
    return reply;
}

// An empty `authorization` sends no such header at all, which differs from sending a wrong one;
// the default is the valid token.
inline Reply command(int port, const std::string& body, const std::string& authorization = "Bearer " + token,
                     std::vector<std::pair<std::string, std::string>> extra = {}) {
    extra.emplace_back("Content-Type", "application/json");
    if (!authorization.empty()) extra.emplace_back("Authorization", authorization);
    return request(port, http::verb::post, "/api/command", body, extra);
}

// The condition is tested before the clock, so it runs at least once even with a limit of zero,
// and on the calling thread.
inline bool wait_for(const std::function<bool()>& done, std::chrono::milliseconds limit = 5s) {
    const auto until = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        if (std::chrono::steady_clock::now() > until) return false;
        std::this_thread::sleep_for(5ms);
    }
    return true;
}

}  // namespace web_client
