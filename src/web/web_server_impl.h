// What the web server's pieces share: the server's state (WebServer::Impl),
// owned by its thread, and the small helpers every answer uses. Internal to
// the web layer; callers see web_server.h only.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <nlohmann/json.hpp>

#include "web/admin_auth.h"
#include "web/web_server.h"

namespace web {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;
using nlohmann::json;

inline std::int64_t steady_ms() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// Built by appends: GCC 12 at -O3 warns (-Wrestrict) on the concatenation.
inline std::string endpoint_text(const tcp::endpoint& e) {
    const auto a = e.address();
    std::string text;
    if (a.is_v6()) text += '[';
    text += a.to_string();
    if (a.is_v6()) text += ']';
    text += ':';
    text += std::to_string(e.port());
    return text;
}

inline std::string dump(const json& j) { return j.dump(-1, ' ', false, json::error_handler_t::replace); }

inline std::string error_body(const std::string& reason) { return dump(json{{"ok", false}, {"error", reason}}); }

class HttpSession;
class Viewer;

}  // namespace web

struct WebServer::Impl : std::enable_shared_from_this<WebServer::Impl> {
    explicit Impl(WebServerConfig c) : config(std::move(c)) {}

    WebServerConfig config;
    web::asio::io_context ioc{1};
    web::tcp::acceptor acceptor{ioc};
    web::asio::steady_timer push_timer{ioc};
    web::asio::steady_timer stop_guard{ioc};
    web::asio::steady_timer accept_retry{ioc};
    std::thread thread;
    std::atomic<int> bound_port{0};

    std::mutex snapshot_mutex;
    std::shared_ptr<const LiveSnapshot> snapshot;  // the newest, swapped under the mutex

    std::mutex figures_mutex;
    LoopFigures figures;  // the loop's newest, copied under the mutex

    std::mutex notice_mutex;
    std::vector<std::string> notices;
    std::size_t notices_dropped = 0;

    // The server's thread only, from here on.
    std::uint64_t state_version = 0;
    std::shared_ptr<const std::string> state_body;     // JSON of the newest snapshot
    std::shared_ptr<const std::string> state_message;  // the same as a stream event
    // The stream's newest states, oldest first: a viewer whose last state is
    // among them is sent what changed since, else the whole state. The two
    // newest keep their trees, which nearly every update is worked out
    // between; an older one (a tree of a full field is some 90 kB, its text
    // a tenth of that) is read again from its text when a viewer needs it.
    struct RecentState {
        std::uint64_t version;
        std::shared_ptr<const std::string> body;
        std::shared_ptr<const web::json> tree;  // null once older than the two newest
    };
    std::deque<RecentState> recent_states;
    static constexpr std::size_t recent_states_kept = 8;
    // The updates to the newest state worked out so far, by the version they
    // start from: one text for every viewer that holds that version.
    std::map<std::uint64_t, std::shared_ptr<const std::string>> updates;
    std::shared_ptr<const std::vector<SessionResult>> results = std::make_shared<const std::vector<SessionResult>>();
    std::uint64_t results_version = 0;
    std::shared_ptr<const std::string> results_body;
    std::string commands_body;  // commands_text's, made once
    // The championship as JSON and CSV, worked out again when the archive
    // changed or the answer is older than championship_max_age_ms (a file
    // rewritten in place after a penalty changes no listing).
    std::uint64_t championship_version = 0;
    std::int64_t championship_at_ms = 0;
    std::shared_ptr<const std::string> championship_body, championship_csv_body;
    // Tells the pages to fetch /api/results again.
    const std::shared_ptr<const std::string> results_event =
        std::make_shared<const std::string>("event: results\ndata: {}\n\n");
    std::int64_t last_push_ms = 0;
    std::list<std::weak_ptr<web::HttpSession>> sessions;
    std::list<std::weak_ptr<web::Viewer>> viewer_list;
    std::atomic<std::size_t> viewer_count{0};
    std::size_t connections = 0;
    WrongTokenLimit wrong_tokens;
    std::int64_t last_refused_note_ms = -1000000;
    static constexpr std::int64_t refused_note_interval_ms = 10000;
    bool stopping = false;
    // For /metrics: every answer by its status code, and the wrong tokens.
    std::map<unsigned, std::uint64_t> responses;
    std::uint64_t wrong_token_count = 0;

    // A line for the host's log (web_server.cpp).
    void notice(std::string line);
    void accept();
    void shutdown();
    void connection_closed();

    // The pages' data (web_routes.cpp). The newest snapshot as JSON, worked
    // out once per version for every reader.
    void refresh_state();
    // The state's JSON and stream event from a snapshot, made the newest.
    void take_state(const LiveSnapshot& snapshot);
    const std::string& results_text();
    // Session `number` of this run's replay page, when its replay is in the results folder.
    std::string replay_page_of(std::int32_t number) const;
    // GET /api/championship (csv false) and /api/championship.csv.
    const std::string& championship_text(bool csv);
    // The loop's newest figures, a copy taken under the lock.
    LoopFigures loop_figures();

    // Admin (web_admin.cpp). The console's commands and the race settings they
    // set, for the admin page's hints; the same for the whole run.
    const std::string& commands_text();
    // The listed command a line runs, by its first word; none when unknown.
    const CommandInfo* find_command(const std::string& line) const;

    // The live stream (web_live.cpp): new state, new results and heartbeats
    // to every viewer, every push_interval.
    void push_tick();
    // A state tree joins recent_states (web_live.cpp).
    void remember_state(std::shared_ptr<const web::json> tree);
    // The stream event that brings a viewer holding version `base` to the
    // newest state: what changed, or the whole state when that is shorter
    // or `base` is no longer kept. Null when it has the newest.
    std::shared_ptr<const std::string> update_from(std::uint64_t base);
    // When every viewer's place is taken: closes the one that reads least,
    // if any gives way (web_live.cpp says which).
    void make_room_for_viewer();
    // A write that waits this long marks its viewer as not reading.
    static constexpr std::int64_t viewer_stall_ms = 1000;
};
