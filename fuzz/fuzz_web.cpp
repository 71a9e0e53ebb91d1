// The web server's request handling behind the HTTP parser: the input is the
// bytes a connection sends, parsed within the server's own size limits into
// one request after another (keep-alive), each handed to the routes on a
// session whose socket was never opened, so that its answer's write fails
// and closes it as a peer's reset would. Routing, the admin checks (origin,
// wrong-token back-off, bearer token), the command body's JSON, the results
// and archive pages and the live stream's opening all run as they do for a
// caller. A command that reaches the queue is answered by a stand-in loop,
// refused, or never answered (then the session is stopped) by its length.
//
// One server lives for the whole run (its state JSON made once); per input
// only the wrong-token limit, the notices and the queue start again.
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "commands/interpreter.h"
#include "fuzz_support.h"
#include "support/recorded_sessions.h"
#include "web/live_timing.h"
#include "web/web_session.h"

namespace {

namespace http = web::http;

// The admin token the dictionary and the seeds carry.
constexpr const char* token = "fuzz-admin-token-0123456789abcdef";
constexpr int max_requests_per_input = 16;

std::shared_ptr<WebServer::Impl> g_server;

std::shared_ptr<WebServer::Impl> make_server() {
    WebServerConfig config;
    config.token = token;
    config.commands = std::make_shared<CommandQueue>();
    config.command_list = command_list();
    // The archive lists this run's sessions from memory; their files are not
    // there, so a load is refused after one failed look at the folder.
    auto archive = std::make_shared<ResultsArchive>("/nonexistent/ovalhub-fuzz-results");
    auto results = std::make_shared<std::vector<SessionResult>>();
    std::int32_t number = 0;
    for (const recorded::Case& c : recorded::cases()) {
        SessionResult s = recorded::play(c.session, c.race_laps, c.cars, c.steps).classify();
        s.number = ++number;
        archive->add("2026-12-17_2015_s" + std::to_string(number), "2026-12-17T20:15:01", s);
        results->push_back(std::move(s));
    }
    config.archive = archive;

    auto server = std::make_shared<WebServer::Impl>(std::move(config));
    auto snapshot = std::make_shared<LiveSnapshot>();
    snapshot->version = 1;
    snapshot->track = "SPEEDWY";
    snapshot->session = Race;
    snapshot->standings = live_standings(results->back());
    snapshot->results = std::move(results);
    snapshot->results_version = 1;
    server->snapshot = std::move(snapshot);
    return server;
}

// What the loop would do with the queued commands.
void answer_commands(WebServer::Impl& server, web::HttpSession& session) {
    bool unanswered = false;
    for (QueuedCommand& c : server.config.commands->take_all()) {
        FUZZ_CHECK(c.line.find('\n') == std::string::npos);
        switch (c.line.size() % 3) {
        case 0: c.reply(CommandReply{true, {c.line, "done"}, {}}); break;
        case 1: c.reply(CommandReply{false, {}, "refused: " + c.line}); break;
        default: unanswered = true; break;
        }
    }
    server.ioc.poll();
    if (unanswered) session.stop();
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzz::quiet_logging();
    g_server = make_server();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    WebServer::Impl& server = *g_server;
    server.wrong_tokens = WrongTokenLimit{};
    server.notices.clear();
    server.notices_dropped = 0;
    server.config.commands->take_all();

    std::size_t used = 0;
    for (int n = 0; n < max_requests_per_input && used < size; ++n) {
        http::request_parser<http::string_body> parser;
        parser.body_limit(server.config.max_body);
        parser.header_limit(static_cast<std::uint32_t>(server.config.max_header));
        parser.eager(true);
        web::beast::error_code ec;
        while (!parser.is_done() && used < size) {
            const std::size_t took = parser.put(web::asio::buffer(data + used, size - used), ec);
            used += took;
            if (ec || took == 0) break;
        }
        // The rest of the input is all the peer sends: the stream ends there.
        if (ec == http::error::need_more || (!ec && !parser.is_done())) {
            ec = {};
            parser.put_eof(ec);
        }
        if (ec || !parser.is_done()) break;  // answered 400/413/431 by the session, or closed

        auto session = std::make_shared<web::HttpSession>(server, web::tcp::socket(server.ioc));
        session->handle(parser.release());
        server.ioc.poll();
        answer_commands(server, *session);
        server.ioc.poll();
        server.ioc.restart();
    }

    // Every connection ended with its failed write; no viewer is left.
    FUZZ_CHECK(server.viewer_count == 0);
    // The admin token never reaches the host's log.
    for (const std::string& line : server.notices) FUZZ_CHECK(line.find(token) == std::string::npos);
    return 0;
}
