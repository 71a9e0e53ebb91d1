// The web server over real loopback connections: the API's answers, the
// admin token's rules, what another origin may do, and the limits. The loop
// behind it is a stand-in that answers every line it takes; the console's
// own answers through the web are the program's (tests/app/web_admin_test.cpp).
#include "web/web_server.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/command_queue.h"
#include "platform/net.h"
#include "protocol/messages.h"
#include "support/stream_reader.h"
#include "support/web_client.h"
#include "web/admin_auth.h"

namespace {

using namespace web_client;
using namespace std::chrono_literals;

// A web server in front of a loop that takes the queued lines, notes them and
// answers each with "ran <line>".
struct WebFixture {
    explicit WebFixture(WebServerConfig config = {}) {
        config.port = 0;
        config.token = token;
        config.commands = commands;
        EXPECT_EQ(server.start(config), "");
        port = server.port();
        loop = std::thread([this] {
            while (!stop) {
                for (QueuedCommand& c : commands->take_all()) {
                    {
                        std::lock_guard lock(mutex);
                        lines.push_back(c.line);
                    }
                    if (c.reply) c.reply(CommandReply{true, {"ran " + c.line}, ""});
                }
                std::this_thread::sleep_for(2ms);
            }
        });
    }
    ~WebFixture() {
        stop = true;
        loop.join();
        server.stop();
    }
    // The lines that reached the loop.
    std::vector<std::string> ran() {
        std::lock_guard lock(mutex);
        return lines;
    }
    std::shared_ptr<CommandQueue> commands = std::make_shared<CommandQueue>();
    WebServer server;
    int port = 0;
    std::atomic<bool> stop{false};
    std::thread loop;
    std::mutex mutex;
    std::vector<std::string> lines;
};

TEST(WebAdmin, BadBodiesAreRefusedWithAReason) {
    WebFixture w;
    struct Case {
        std::string body;
        std::string content_type;
        int status;
    };
    const Case cases[] = {
        {"race", "application/json", 400},
        {R"({"command": 5})", "application/json", 400},
        {R"(["race"])", "application/json", 400},
        {R"({"command": "race\nquit"})", "application/json", 400},
        {R"({"command": "   "})", "application/json", 400},
        {R"({"command": "race"})", "text/plain", 415},
        {std::string(5000, ' '), "application/json", 413},
    };
    for (const Case& c : cases) {
        const Reply r = request(w.port, http::verb::post, "/api/command", c.body,
                                {{"Authorization", "Bearer " + token}, {"Content-Type", c.content_type}});
        EXPECT_EQ(r.status, c.status) << c.body.substr(0, 40);
        EXPECT_FALSE(r.json()["error"].get<std::string>().empty()) << c.body.substr(0, 40);
    }
    std::this_thread::sleep_for(50ms);
    EXPECT_TRUE(w.ran().empty()) << "no line reached the loop";
}

TEST(WebAdmin, AnotherOriginCannotPost) {
    WebFixture w;
    // Even with the token (which a page elsewhere should not have), a request
    // that a browser marks as coming from another origin is refused...
    const Reply r = command(w.port, R"({"command":"quit"})", "Bearer " + token, {{"Origin", "http://evil.example"}});
    EXPECT_EQ(r.status, 403);
    const Reply null_origin = command(w.port, R"({"command":"quit"})", "Bearer " + token, {{"Origin", "null"}});
    EXPECT_EQ(null_origin.status, 403);
    // ...and its browser's question first gets no permission at all.
    const Reply preflight = request(w.port, http::verb::options, "/api/command", {},
                                    {{"Origin", "http://evil.example"},
                                     {"Access-Control-Request-Method", "POST"},
                                     {"Access-Control-Request-Headers", "authorization,content-type"}});
    EXPECT_EQ(preflight.status, 405);
    EXPECT_EQ(preflight.res.find("Access-Control-Allow-Origin"), preflight.res.end());
    std::this_thread::sleep_for(50ms);
    EXPECT_TRUE(w.ran().empty()) << "no line reached the loop";
    // The page's own origin is fine.
    const Reply own = command(w.port, R"({"command":"list"})", "Bearer " + token,
                              {{"Origin", "http://127.0.0.1:" + std::to_string(w.port)}});
    EXPECT_EQ(own.status, 200);
    EXPECT_EQ(own.json(), nlohmann::json::parse(R"({"ok":true,"lines":["ran list"]})"));
    EXPECT_EQ(w.ran(), std::vector<std::string>{"list"});
}

// Wrong tokens, from the operator's own address among others, never lock the
// right token out; beyond the shared limit they are answered 429 and counted.
TEST(WebAdmin, WrongTokensAreLimitedAndTheRightOneAlwaysWorks) {
    WebFixture w;
    for (int i = 0; i < WrongTokenLimit::burst; ++i)
        EXPECT_EQ(command(w.port, R"({"command":"list"})", "Bearer nope-nope-nope-nope").status, 401);
    const Reply over = command(w.port, R"({"command":"list"})", "Bearer nope-nope-nope-nope");
    EXPECT_EQ(over.status, 429);
    EXPECT_EQ(over.res[http::field::retry_after], "1");
    EXPECT_TRUE(w.ran().empty()) << "no line reached the loop";
    const Reply right = command(w.port, R"({"command":"list"})");
    EXPECT_EQ(right.status, 200);
    EXPECT_EQ(w.ran(), std::vector<std::string>{"list"});
    // The host's log hears of each wrong token within the limit, and of the
    // number beyond it, without the tokens.
    std::vector<std::string> seen;
    ASSERT_TRUE(wait_for([&] {
        for (std::string& line : w.server.take_notices()) seen.push_back(std::move(line));
        return seen.size() >= WrongTokenLimit::burst + 1u;
    }));
    EXPECT_EQ(seen.front().substr(0, 35), "web: wrong admin token from 127.0.0");
    EXPECT_EQ(seen.back(), "web: 1 more wrong admin tokens refused over the limit");
    for (const std::string& line : seen) EXPECT_EQ(line.find("nope"), std::string::npos);
}

// Each notice wakes the loop through the command queue's signal, so an idle
// host logs it at once rather than at its next console line.
TEST(WebAdmin, ANoticeWakesTheLoop) {
    auto commands = std::make_shared<CommandQueue>();
    WebServerConfig config;
    config.token = token;
    config.commands = commands;
    WebServer server;
    ASSERT_EQ(server.start(config), "");
    commands->wake().clear();
    EXPECT_EQ(command(server.port(), R"({"command":"list"})", "Bearer nope-nope-nope-nope").status, 401);
    const std::array<net::Socket, 1> sockets = {commands->wake().socket()};
    EXPECT_TRUE(net::wait_readable(sockets, 5000000)[0]);
    server.stop();
}

TEST(WebPages, BuiltInFilesTheStateAndNothingElse) {
    WebFixture w;
    struct Case {
        const char* target;
        int status;
        const char* type;
    };
    const Case cases[] = {
        {"/", 200, "text/html; charset=utf-8"},
        {"/admin", 200, "text/html; charset=utf-8"},
        {"/live.js", 200, "text/javascript; charset=utf-8"},
        {"/style.css", 200, "text/css; charset=utf-8"},
        {"/favicon.ico", 200, "image/x-icon"},
        {"/replay", 200, "text/html; charset=utf-8"},
        {"/?x=1", 200, "text/html; charset=utf-8"},
        {"/api/state", 200, "application/json"},
        {"/index.html", 404, "application/json"},
        {"/../../etc/passwd", 404, "application/json"},
        {"/CMakeLists.txt", 404, "application/json"},
        {"/style.css/", 404, "application/json"},
    };
    for (const Case& c : cases) {
        const Reply r = request(w.port, http::verb::get, c.target);
        EXPECT_EQ(r.status, c.status) << c.target;
        EXPECT_EQ(r.res[http::field::content_type], c.type) << c.target;
        EXPECT_NE(r.res["Content-Security-Policy"], "") << c.target;
        // Inline code runs on the replay page alone: one file that also plays when saved to disk.
        const std::string policy(r.res["Content-Security-Policy"]);
        EXPECT_EQ(policy.find("'unsafe-inline'") != std::string::npos, std::string_view(c.target) == "/replay")
            << c.target;
        EXPECT_EQ(r.res.find("Set-Cookie"), r.res.end());
        EXPECT_EQ(r.res.find("Access-Control-Allow-Origin"), r.res.end());
    }
    // The icon browsers ask for by themselves: an ICO file (its header's "type 1").
    EXPECT_EQ(request(w.port, http::verb::get, "/favicon.ico").res.body().substr(0, 4), std::string("\0\0\1\0", 4));
    EXPECT_EQ(request(w.port, http::verb::post, "/api/state").status, 405);
    EXPECT_EQ(request(w.port, http::verb::delete_, "/").status, 405);

    // The state follows what the loop publishes.
    auto s = std::make_shared<LiveSnapshot>();
    s->version = 7;
    s->track = "SPEEDWY";
    s->session = Race;
    s->started = true;
    s->flag = "green";
    s->track_length = 3000;
    s->standings.push_back(LiveCar{1, 2, "Sim\xff", 3, 1500, 2000, 1900, 0, -1, false, false, 0});
    s->settings = {{"laps", 5}};
    w.server.publish(s);
    const nlohmann::json state = request(w.port, http::verb::get, "/api/state").json();
    EXPECT_EQ(state["version"], 7);
    EXPECT_EQ(state["session"]["flag"], "green");
    EXPECT_EQ(state["standings"][0]["fraction"], 0.5);
    EXPECT_EQ(state["standings"][0]["best_lap_ms"], 1900);
    EXPECT_EQ(state["standings"][0]["name"], "Sim\xef\xbf\xbd");  // not UTF-8: replaced, never fatal
    EXPECT_EQ(state["standings"][0]["status"], "running");
    EXPECT_EQ(state["settings"]["laps"], 5);

    // Ended sessions, all and one by one.
    EXPECT_EQ(request(w.port, http::verb::get, "/api/results").json(), nlohmann::json::parse(R"({"sessions":[]})"));
    SessionResult race;
    race.number = 2;
    race.session = Race;
    race.track = "SPEEDWY";
    race.ended = true;
    ResultRow row;
    row.position = 1;
    row.car = 4;
    row.name = "Sim3";
    row.laps = 2;
    row.lap_ms = {2000, 1900};
    row.position_at_lap = {2, 1};
    row.status = ResultStatus::Finished;
    race.rows.push_back(row);
    auto with_results = std::make_shared<LiveSnapshot>(*s);
    with_results->version = 8;
    with_results->results = std::make_shared<const std::vector<SessionResult>>(std::vector<SessionResult>{race});
    with_results->results_version = 1;
    w.server.publish(with_results);
    const nlohmann::json all = request(w.port, http::verb::get, "/api/results").json();
    ASSERT_EQ(all["sessions"].size(), 1u);
    EXPECT_EQ(all["sessions"][0]["session_name"], "race");
    EXPECT_EQ(all["sessions"][0]["rows"][0]["lap_ms"], nlohmann::json::parse("[2000, 1900]"));
    EXPECT_EQ(all["sessions"][0]["rows"][0]["position_at_lap"], nlohmann::json::parse("[2, 1]"));
    EXPECT_EQ(request(w.port, http::verb::get, "/api/results/2").json(), all["sessions"][0]);
    for (const char* missing : {"/api/results/1", "/api/results/x", "/api/results/", "/api/results/99999999999"})
        EXPECT_EQ(request(w.port, http::verb::get, missing).status, 404) << missing;
}

// A raw connection for the limits: what a misbehaving client does.
struct RawClient {
    // From `from` (any loopback address: each is another caller to the
    // server); a small receive buffer fills quickly when nothing is read.
    explicit RawClient(int port, const char* from = "127.0.0.1", int receive_buffer = 0) : socket(ioc) {
        socket.open(tcp::v4());
        if (receive_buffer > 0) socket.set_option(asio::socket_base::receive_buffer_size(receive_buffer));
        socket.bind(tcp::endpoint(asio::ip::make_address(from), 0));
        socket.connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), static_cast<unsigned short>(port)));
    }
    void send(const std::string& text) { asio::write(socket, asio::buffer(text)); }
    // Everything until the server closes (or `limit` passes).
    std::string read_until_closed(std::chrono::milliseconds limit = 5s) {
        std::string all;
        socket.non_blocking(true);
        const auto until = std::chrono::steady_clock::now() + limit;
        char buffer[4096];
        while (std::chrono::steady_clock::now() < until) {
            beast::error_code ec;
            const std::size_t n = socket.read_some(asio::buffer(buffer), ec);
            if (ec == asio::error::would_block) {
                std::this_thread::sleep_for(5ms);
                continue;
            }
            if (ec) return all;
            all.append(buffer, n);
        }
        return all + "<still open>";
    }
    asio::io_context ioc;
    tcp::socket socket;
};

const std::string stream_request = "GET /api/events HTTP/1.1\r\nHost: x\r\n\r\n";

// Each viewer from an address of its own, all of them reading: nobody gives
// way. The viewers take no place of the other connections'.
TEST(WebLimits, ThirtyTwoLiveViewersThenBusy) {
    WebServerConfig config;
    config.max_viewers = 32;
    config.max_connections = 4;
    WebFixture w(config);
    std::vector<std::unique_ptr<RawClient>> viewers;
    std::vector<std::string> addresses;
    for (int i = 0; i < 32; ++i) addresses.push_back("127.0.1." + std::to_string(i + 1));
    for (const std::string& from : addresses) {
        viewers.push_back(std::make_unique<RawClient>(w.port, from.c_str()));
        viewers.back()->send(stream_request);
    }
    ASSERT_TRUE(wait_for([&] { return w.server.viewers() == 32; }));
    const Reply r = request(w.port, http::verb::get, "/api/events");
    EXPECT_EQ(r.status, 503);
    EXPECT_EQ(r.json()["error"], "too many live viewers (32)");
    // Pages and the API still answer, and a viewer that leaves frees its place.
    EXPECT_EQ(request(w.port, http::verb::get, "/api/state").status, 200);
    viewers.pop_back();
    ASSERT_TRUE(wait_for([&] { return w.server.viewers() == 31; }));
    RawClient next(w.port);
    next.send(stream_request);
    ASSERT_TRUE(wait_for([&] { return w.server.viewers() == 32; }));
}

// Reads the stream's head and its first event: the viewer got in.
bool got_stream(RawClient& client, std::chrono::milliseconds limit = 5s) {
    std::string all;
    client.socket.non_blocking(true);
    const auto until = std::chrono::steady_clock::now() + limit;
    char buffer[4096];
    while (std::chrono::steady_clock::now() < until) {
        beast::error_code ec;
        const std::size_t n = client.socket.read_some(asio::buffer(buffer), ec);
        if (ec == asio::error::would_block) {
            std::this_thread::sleep_for(5ms);
            continue;
        }
        if (ec) break;
        all.append(buffer, n);
        if (all.find("data:") != std::string::npos) break;
    }
    return all.starts_with("HTTP/1.1 200") && all.find("data:") != std::string::npos;
}

// Streams that never read hold every place: a reader still gets in, while a
// race's updates flow (the stalled ones give way, whatever their addresses)
// and while nothing changes (one address holding several places gives up
// its oldest). The write time-out is long here: getting in must not wait
// for it.
TEST(WebLimits, ViewersThatNeverReadGiveWayToOneThatDoes) {
    WebServerConfig config;
    config.max_viewers = 4;
    config.write_timeout = 60s;
    config.push_interval = 5ms;
    struct Case {
        const char* name;
        bool updates;
        std::vector<const char*> stuck_from;
    };
    const Case cases[] = {
        {"racing, four addresses", true, {"127.0.2.1", "127.0.2.2", "127.0.2.3", "127.0.2.4"}},
        {"idle, one address", false, {"127.0.3.1", "127.0.3.1", "127.0.3.1", "127.0.3.1"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        WebFixture w(config);
        std::vector<std::unique_ptr<RawClient>> stuck;
        for (const char* from : c.stuck_from) {
            stuck.push_back(std::make_unique<RawClient>(w.port, from, 4096));
            stuck.back()->send(stream_request);
        }
        ASSERT_TRUE(wait_for([&] { return w.server.viewers() == 4; }));
        auto big = std::make_shared<LiveSnapshot>();
        for (int i = 0; i < 2000; ++i) big->tracks.push_back({"T" + std::to_string(i), std::string(100, 'n')});
        std::uint64_t version = 1;
        std::atomic<bool> racing{c.updates};
        std::thread publisher([&] {
            while (racing) {
                auto s = std::make_shared<LiveSnapshot>(*big);
                s->version = ++version;
                w.server.publish(s);
                std::this_thread::sleep_for(5ms);
            }
        });
        if (c.updates) std::this_thread::sleep_for(1500ms);  // long enough for every write to stall
        RawClient reader(w.port, "127.0.4.1");
        reader.send(stream_request);
        EXPECT_TRUE(got_stream(reader, 10s));
        racing = false;
        publisher.join();
        EXPECT_EQ(w.server.viewers(), 4u);
    }
}

TEST(WebLimits, SlowAndIdleClientsAreDropped) {
    WebServerConfig config;
    config.request_timeout = 300ms;
    WebFixture w(config);
    RawClient idle(w.port);  // connects and says nothing
    RawClient slow(w.port);
    slow.send("GET / HTTP/1.1\r\nHo");  // never finishes its head
    EXPECT_EQ(idle.read_until_closed(), "");
    EXPECT_EQ(slow.read_until_closed(), "");
    RawClient huge(w.port);
    huge.send("GET / HTTP/1.1\r\nX-Big: " + std::string(20000, 'a') + "\r\n\r\n");
    EXPECT_NE(huge.read_until_closed().find("431"), std::string::npos);
}

TEST(WebLimits, AViewerThatStopsReadingIsDroppedNotBuffered) {
    WebServerConfig config;
    config.write_timeout = 300ms;
    config.push_interval = 5ms;
    WebFixture w(config);
    RawClient stuck(w.port);
    stuck.send(stream_request);
    ASSERT_TRUE(wait_for([&] { return w.server.viewers() == 1; }));
    // Large states, a new one every few milliseconds, that the viewer never reads.
    auto big = std::make_shared<LiveSnapshot>();
    for (int i = 0; i < 2000; ++i) big->tracks.push_back({"T" + std::to_string(i), std::string(100, 'n')});
    std::uint64_t version = 1;
    const bool dropped = wait_for(
        [&] {
            auto s = std::make_shared<LiveSnapshot>(*big);
            s->version = ++version;
            w.server.publish(s);
            return w.server.viewers() == 0;
        },
        20s);
    EXPECT_TRUE(dropped) << "after " << version << " states";
}

// A race's snapshots, a new one every few milliseconds: a viewer that applies
// each update to the state it holds ends with the state /api/state gives, and
// gets the whole state again now and then.
TEST(WebStream, AViewerRebuildsTheStateFromItsUpdates) {
    WebServerConfig config;
    config.push_interval = 20ms;
    config.full_state_every = 300ms;
    WebFixture w(config);
    RawClient viewer(w.port);
    viewer.send(stream_request);
    ASSERT_TRUE(wait_for([&] { return w.server.viewers() == 1; }));
    LiveSnapshot s;
    s.track = "OVAL";
    s.session = Race;
    s.started = true;
    s.track_length = 6000;
    for (int i = 0; i < 10; ++i) s.standings.push_back(LiveCar{i + 1, i + 2, "Car", 0, 100u * i});
    std::string text;
    nlohmann::json held;
    int whole = 0, updates = 0;
    auto read_all = [&] {
        viewer.socket.non_blocking(true);
        char buffer[8192];
        for (;;) {
            beast::error_code ec;
            const std::size_t n = viewer.socket.read_some(asio::buffer(buffer), ec);
            if (ec) break;
            text.append(buffer, n);
        }
        for (const auto& e : stream_reader::take_events(text)) {
            if (e.name == "state") {
                held = nlohmann::json::parse(e.data);
                ++whole;
            } else if (e.name == "delta") {
                ASSERT_TRUE(stream_reader::apply(held, nlohmann::json::parse(e.data))) << e.data;
                ++updates;
            }
        }
    };
    for (int step = 1; step <= 150; ++step) {
        s.version = static_cast<std::uint64_t>(step);
        s.tick = step;
        s.clock_ticks = step;
        for (LiveCar& c : s.standings) c.dlong = (c.dlong + 37) % 6000;
        if (step % 40 == 0) {  // an overtake
            std::swap(s.standings[3], s.standings[4]);
            s.standings[3].position = 4;
            s.standings[4].position = 5;
        }
        w.server.publish(std::make_shared<LiveSnapshot>(s));
        std::this_thread::sleep_for(5ms);
        read_all();
    }
    const nlohmann::json final_state = request(w.port, http::verb::get, "/api/state").json();
    ASSERT_EQ(final_state["version"], 150);
    EXPECT_TRUE(wait_for([&] {
        read_all();
        return held == final_state;
    })) << held.dump();
    EXPECT_GE(whole, 2) << "the first state and at least one more";
    EXPECT_GT(updates, 10);
}

}  // namespace
