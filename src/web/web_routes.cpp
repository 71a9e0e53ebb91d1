// Routing and the pages: which path and method get which answer, the built-in
// page files, and the JSON of the live state and of the ended sessions, worked
// out once per snapshot for every reader.
#include <algorithm>
#include <cstdlib>
#include <optional>

#include <nlohmann/json.hpp>

#include "protocol/messages.h"
#include "race/result_json.h"
#include "web/assets.h"
#include "web/cars_json.h"
#include "web/state_json.h"
#include "web/web_session.h"

// Brings the server's texts up to the newest snapshot. Requests call it as well as the push tick,
// and whichever comes first after a new version pays for the encoding. When it returns, state_body
// is set, which callers rely on when they dereference it.
void WebServer::Impl::refresh_state() {
    std::shared_ptr<const LiveSnapshot> s;
    {
        // The lock covers only the copy of the pointer. The encoding below works on the shared
        // snapshot without it, so nobody else who needs the mutex waits for the JSON.
        std::lock_guard lock(snapshot_mutex);
        s = snapshot;
    }
    if (!s) {
        // Before the first snapshot an empty one is encoded, once, so that a reader gets a
        // complete state object rather than a null body.
        if (!state_body) take_state(LiveSnapshot{});
        return;
    }
    // The version alone is not enough: while nothing has been encoded yet, the numbers could be
    // equal with no body to serve.
    if (s->version == state_version && state_body) return;
    // Results are taken over only when the snapshot carries them and their version moved.
    // push_tick() compares results_version before and after this call to decide whether to tell
    // the viewers.
    if (s->results && s->results_version != results_version) {
        results = s->results;
        results_version = s->results_version;
        results_body = nullptr;  // worked out when asked for
    }
    take_state(*s);
}

// Makes the tree once and derives everything from it: the body for /api/state, the event for a
// viewer's whole update and the base for later deltas.
void WebServer::Impl::take_state(const LiveSnapshot& s) {
    auto tree = std::make_shared<const web::json>(state_tree(s));
    state_version = s.version;
    state_body = std::make_shared<const std::string>(web::dump(*tree));
    // In an event stream the blank line ends the event; without it the browser would hold the data
    // back and wait for more.
    std::string message = "event: state\ndata: ";
    message += *state_body;
    message += "\n\n";
    // One shared text for every viewer. Viewer::send_state() compares its message with this
    // pointer to tell a whole state from a delta, so it has to be the same object that
    // update_from() falls back to.
    state_message = std::make_shared<const std::string>(std::move(message));
    // Comes last: it stores the version and body set above and drops the deltas worked out towards
    // the previous state. The tree is given away here, so nothing may use it afterwards.
    remember_state(std::move(tree));
}

// Empty when there is no archive or it has no replay for the session. The empty id is passed
// through as it is, because a page path built from it would look like a real link;
// listed_session_json() makes it null.
std::string WebServer::Impl::replay_page_of(std::int32_t number) const {
    const std::string id = config.archive ? config.archive->replay_of_this_run(number) : std::string();
    return id.empty() ? id : replay_page_path(id);
}

const std::string& WebServer::Impl::results_text() {
    // Has to run before the test below, since it is what drops results_body when newer results
    // arrive.
    refresh_state();
    // Built on the first request after a change, replay links included, and then reused until
    // results_version moves. The returned reference points into this shared text, so it is good
    // only until a later refresh drops it.
    if (!results_body)
        results_body = std::make_shared<const std::string>(
            results_json(*results, [this](std::int32_t number) { return replay_page_of(number); }));
    return *results_body;
}

namespace {

constexpr std::int64_t championship_max_age_ms = 10000;

}  // namespace

// Works out the JSON and the CSV together and keeps both, so the two downloads agree with each
// other and a request for one also prepares the other.
const std::string& WebServer::Impl::championship_text(bool csv) {
    // The 1 added keeps an archive at version 0 apart from no archive at all, which counts as 0.
    // It is read before the sessions are, so a change that comes during the work shows as a new
    // version on the next call.
    const std::uint64_t version = config.archive ? config.archive->version() + 1 : 0;
    const std::int64_t now = web::steady_ms();
    // An unchanged archive still gets a new calculation once the texts are too old: at an age of
    // 10000 ms they are served again, at 10001 ms they are rebuilt.
    if (!championship_body || version != championship_version || now - championship_at_ms > championship_max_age_ms) {
        // Static, so that the texts can be worked out with default settings when none are
        // configured, without building them on each rebuild.
        static const ChampionshipSettings defaults;
        const ChampionshipSettings& settings = config.championship ? *config.championship : defaults;
        std::vector<ChampionshipSession> sessions;
        std::size_t left_out = 0;
        std::vector<std::string> notes;
        if (config.archive) sessions = championship_sessions(*config.archive, settings, left_out, notes);
        // Logged while rebuilding, so requests answered from the kept texts do not repeat the
        // notes.
        for (std::string& line : notes) notice(std::move(line));
        Standings standings = compute_championship(sessions, settings);
        // Sessions passed over while reading the archive are added to the count the calculation
        // itself made.
        standings.left_out += left_out;
        championship_body = std::make_shared<const std::string>(web::dump(championship_json(standings)));
        championship_csv_body = std::make_shared<const std::string>(championship_csv(standings));
        championship_version = version;
        championship_at_ms = now;
    }
    return csv ? *championship_csv_body : *championship_body;
}

namespace web {

// Picks the answer by path, first match first. A known path with the wrong method is refused in
// its own branch, and what no branch takes ends as 404. Some answers are not sent before this
// returns: a command waits for the loop, and a live stream goes on.
void HttpSession::handle(const Request& request) {
    // This and head_only_ are set before any branch, since every answer, even a refusal or a late
    // command reply, is sent under them.
    keep_alive_ = request.keep_alive();
    const std::string_view target(request.target().data(), request.target().size());
    // Without a '?' find() gives npos and the path is the whole target. Both views point into the
    // request, so they must not outlive it.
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
        // On refusal admin_allowed() has already sent the answer, so sending another here would
        // answer one request twice.
        if (!admin_allowed(request)) return;
        return send_json(http::status::ok, server_.commands_text(), keep_alive_);
    }
    if (path == "/api/state") {
        if (!get) return method_not_allowed("GET, HEAD");
        server_.refresh_state();
        return send_json(http::status::ok, *server_.state_body, keep_alive_);
    }
    // For "/api/results?page=2" the path has 12 characters, so the query starts at 13: "page=2".
    // The size test is needed because without a '?' that start would lie past the end and substr()
    // would throw.
    const std::string_view query = path.size() < target.size() ? target.substr(path.size() + 1) : std::string_view();
    // The 13 is the length of "/api/results/". Its closing slash keeps a path such as
    // "/api/resultsx" out; the other prefixes below work the same way, and each number must match
    // its text.
    if (path == "/api/results" || path.substr(0, 13) == "/api/results/") {
        if (!get) return method_not_allowed("GET, HEAD");
        return serve_results(path, query);
    }
    if (path == "/api/archive" || path.substr(0, 13) == "/api/archive/") {
        if (!get) return method_not_allowed("GET, HEAD");
        return serve_archive(path, query);
    }
    if (path.substr(0, 12) == "/api/replay/") {
        if (!get) return method_not_allowed("GET, HEAD");
        return serve_replay(path.substr(12));
    }
    // If no asset is built in under "/replay", the request falls through to the checks below
    // instead of being answered here.
    if (path.substr(0, 8) == "/replay/") {
        if (!get) return method_not_allowed("GET, HEAD");
        // One page for every replay: it takes the id from its own address.
        if (const WebAsset* asset = find_asset("/replay")) return serve_asset(*asset);
    }
    if (path == "/api/championship" || path == "/api/championship.csv") {
        if (!get) return method_not_allowed("GET, HEAD");
        if (path == "/api/championship")
            return send_json(http::status::ok, server_.championship_text(false), keep_alive_);
        return serve_csv(server_.championship_text(true), "championship.csv");
    }
    // The cars' link figures, as /metrics has them: no token.
    if (path == "/api/cars") {
        if (!get) return method_not_allowed("GET, HEAD");
        return send_json(http::status::ok, dump(cars_json(server_.loop_figures())), keep_alive_);
    }
    // The health checks and the metrics: no token, nothing secret in them.
    if (path == "/metrics" || path == "/livez" || path == "/readyz") {
        if (!get) return method_not_allowed("GET, HEAD");
        if (path == "/metrics") return serve_metrics();
        return serve_health(path == "/readyz");
    }
    if (path == "/api/events") {
        // HEAD is refused too, unlike on the other read paths: the answer is a connection that
        // stays open as a stream.
        if (method != http::verb::get) return method_not_allowed("GET");
        return open_stream();
    }
    if (path == "/api/join" || path == "/dosbox-ovalhub.conf") {
        if (!get) return method_not_allowed("GET, HEAD");
        return serve_join(request, path != "/api/join");
    }
    // Looked up before the method is checked, so an unknown path is 404 whatever the method, and
    // 405 is kept for assets that exist.
    if (const WebAsset* asset = find_asset(path)) {
        if (!get) return method_not_allowed("GET, HEAD");
        return serve_asset(*asset);
    }
    send_error(http::status::not_found, "no such page", keep_alive_);
}

// /api/results: the ended sessions kept in memory, or a page of every one of
// this run (?page=); /api/results/{n}: session n alone.
void HttpSession::serve_results(std::string_view path, std::string_view query) {
    // Any query at all, even one with neither name in it, selects the paged answer with its
    // defaults. The plain path keeps the text built once for every reader.
    if (path == "/api/results" && !query.empty()) return serve_results_page(query);
    if (path == "/api/results") return send_json(http::status::ok, server_.results_text(), keep_alive_);
    const std::string_view n = path.substr(13);
    // Before results is read, so that a session that ended just now is found.
    server_.refresh_state();
    const auto replay_of = [this](std::int32_t number) { return server_.replay_page_of(number); };
    const auto& sessions = *server_.results;
    // Only digits pass, so a sign, a space or an empty number goes straight to the 404. Six digits
    // at most keep the value at 999999 or below, which fits the 32-bit session number.
    if (!n.empty() && n.size() <= 6 && n.find_first_not_of("0123456789") == std::string_view::npos) {
        const long number = std::strtol(std::string(n).c_str(), nullptr, 10);
        for (const SessionResult& s : sessions)
            if (s.number == number) return send_json(http::status::ok, session_result_text(s, replay_of), keep_alive_);
        // No longer in memory: from the results folder, when it was written there.
        std::string error;
        // The reason a load fails is not passed on; the answer below names the session asked for,
        // cut to 16 characters.
        if (const auto& archive = server_.config.archive)
            if (const auto file = archive->load(archive->id_of_this_run(static_cast<std::int32_t>(number)), error))
                return send_json(http::status::ok, session_result_text(file->session, replay_of), keep_alive_);
    }
    send_error(http::status::not_found, "no ended session " + std::string(n.substr(0, 16)), keep_alive_);
}

namespace {

// A whole number from the query (?page=2&per_page=20): the default when the
// name is absent, none when it is there but not a number in [lo, hi].
std::optional<std::size_t> query_number(std::string_view query, std::string_view name, std::size_t fallback,
                                        std::size_t lo, std::size_t hi) {
    // Takes one name=value pair at a time. For "page=2&per_page=20" and the name "per_page", the
    // first pair is "page=2"; it is dropped with its '&' and the second one matches. The first
    // match decides, so a repeated name later on is not looked at. Names and values are compared
    // as sent, without decoding.
    while (!query.empty()) {
        const std::string_view pair = query.substr(0, query.find('&'));
        // The last pair has no '&' after it, so its length plus 1 would go past the end; the
        // minimum stops at what is left.
        query.remove_prefix(std::min(query.size(), pair.size() + 1));
        const auto eq = pair.find('=');
        if (pair.substr(0, eq) != name) continue;
        // A name without '=' counts as given with an empty value, which gives none rather than the
        // default.
        const std::string_view value = eq == std::string_view::npos ? std::string_view() : pair.substr(eq + 1);
        // Nine digits at most, 999999999, so the conversion cannot overflow even where long has 32
        // bits.
        if (value.empty() || value.size() > 9 || value.find_first_not_of("0123456789") != std::string_view::npos)
            return std::nullopt;
        const auto n = static_cast<std::size_t>(std::strtoul(std::string(value).c_str(), nullptr, 10));
        // A value outside the limits is refused, not moved to the nearest one, so the caller can
        // answer 400.
        if (n < lo || n > hi) return std::nullopt;
        return n;
    }
    // The limits apply only to a value in the query; the default goes back unchecked.
    return fallback;
}

// One line of the archive's list. "winner" and "replay" are there even when null, while
// "race_laps" is left out for any session but a race, so a reader must allow for its absence. The
// date is the first ten characters of the start.
json archive_entry_json(const ArchiveEntry& e) {
    json out = {
        {"id", e.id},         {"start", e.start},     {"date", e.start.substr(0, 10)},
        {"number", e.number}, {"session", e.session}, {"session_name", session_name(e.session)},
        {"track", e.track},   {"cars", e.cars},       {"winner", e.winner.empty() ? json(nullptr) : json(e.winner)}};
    if (e.session == Race) out["race_laps"] = e.race_laps;
    out["replay"] = e.replay ? json(replay_page_path(e.id)) : json(nullptr);
    return out;
}

// Bounds the multiplication that turns a page into an offset: (1000000 - 1) * 200 = 199999800
// still fits a 32-bit size.
constexpr std::size_t max_page = 1000000;
constexpr std::size_t results_per_page_max = 20;  // read from files on the server's thread
constexpr std::size_t archive_per_page_max = 200;

}  // namespace

// ?page=P&per_page=M: this run's sessions by number, page 1 the newest, each
// page oldest first as the unpaged answer is. Those memory no longer keeps
// come from the results folder; a session in neither is left out.
void HttpSession::serve_results_page(std::string_view query) {
    const auto page = query_number(query, "page", 1, 1, max_page);
    const auto per_page = query_number(query, "per_page", results_kept_in_memory, 1, results_per_page_max);
    // The text repeats the limits in words, so it has to change together with
    // results_per_page_max.
    if (!page || !per_page) return send_error(http::status::bad_request, "page from 1, per_page 1 to 20", keep_alive_);
    server_.refresh_state();
    const auto replay_of = [this](std::int32_t number) { return server_.replay_page_of(number); };
    const auto& kept = *server_.results;
    // Sessions are numbered from 1 in the run's order, so the newest one's number is also how many
    // there were, including those memory no longer keeps.
    const std::size_t total = kept.empty() ? 0 : static_cast<std::size_t>(kept.back().number);
    json sessions = json::array();
    const std::size_t skip = (*page - 1) * *per_page;
    // A page past the end gives an empty list. The test also guards the unsigned subtraction
    // below, which would wrap to a huge number.
    if (skip < total) {
        // With 45 sessions and 20 to a page, page 1 is 26 to 45, page 2 is 6 to 25, and page 3 has
        // last = 5, which is not above 20, so first is 1 and the page is short.
        const std::size_t last = total - skip, first = last > *per_page ? last - *per_page + 1 : 1;
        for (std::size_t n = first; n <= last; ++n) {
            const auto number = static_cast<std::int32_t>(n);
            // Memory comes first, which saves reading a file for each recent session.
            const auto in_memory =
                std::find_if(kept.begin(), kept.end(), [number](const SessionResult& s) { return s.number == number; });
            if (in_memory != kept.end()) {
                sessions.push_back(listed_session_json(*in_memory, replay_of));
                continue;
            }
            std::string error;
            // A session that cannot be loaded is skipped without an error, so a page may hold
            // fewer than per_page while "total" still counts it.
            if (const auto& archive = server_.config.archive)
                if (const auto file = archive->load(archive->id_of_this_run(number), error))
                    sessions.push_back(listed_session_json(file->session, replay_of));
        }
    }
    // "pages" rounds up: 45 sessions at 20 give (45 + 19) / 20 = 3, and none give 19 / 20 = 0.
    const json out = {{"sessions", std::move(sessions)},
                      {"total", total},
                      {"page", *page},
                      {"per_page", *per_page},
                      {"pages", (total + *per_page - 1) / *per_page}};
    send_json(http::status::ok, dump(out), keep_alive_);
}

// /api/archive[?page=P&per_page=M]: the results folder's sessions, newest
// first; /api/archive/{id}: one, read from its file.
void HttpSession::serve_archive(std::string_view path, std::string_view query) {
    const auto& archive = server_.config.archive;
    if (path == "/api/archive") {
        const auto page = query_number(query, "page", 1, 1, max_page);
        const auto per_page = query_number(query, "per_page", 50, 1, archive_per_page_max);
        if (!page || !per_page)
            return send_error(http::status::bad_request, "page from 1, per_page 1 to 200", keep_alive_);
        // Without an archive the list is empty and the answer is still 200, so the page needs no
        // special case. The archive is given an offset and a count: page 3 of 50 skips 100.
        const ArchivePage found = archive ? archive->page((*page - 1) * *per_page, *per_page) : ArchivePage{};
        json list = json::array();
        for (const ArchiveEntry& e : found.entries) list.push_back(archive_entry_json(e));
        const json out = {{"sessions", std::move(list)},
                          {"total", found.total},
                          {"page", *page},
                          {"per_page", *per_page},
                          {"pages", (found.total + *per_page - 1) / *per_page}};
        return send_json(http::status::ok, dump(out), keep_alive_);
    }
    // The id is looked up among those the archive listed, never used as a path.
    const std::string id(path.substr(13, 128));
    // This text is the answer when there is no archive; load() is handed the same string and can
    // put its own reason there.
    std::string error = "no such session";
    if (archive)
        if (const auto file = archive->load(id, error)) {
            json out = {{"id", id}, {"start", file->start}};
            // Merged after "id" and "start", so if the result had a key of the same name its value
            // would win.
            out.update(session_result_json(file->session));
            return send_json(http::status::ok, dump(out), keep_alive_);
        }
    send_error(http::status::not_found, error, keep_alive_);
}

// /api/replay/{id}: the replay file of a session the archive listed, its bytes
// as they are (the page reads them); the id is looked up, never used as a path.
void HttpSession::serve_replay(std::string_view id) {
    std::string error = "no such session";
    if (const auto& archive = server_.config.archive)
        if (auto bytes = archive->load_replay(std::string(id.substr(0, 128)), error)) {
            // The 11 is how Beast writes HTTP/1.1.
            auto res = std::make_shared<Response>(http::status::ok, 11);
            res->set(http::field::content_type, "application/octet-stream");
            res->set(http::field::cache_control, "no-cache");
            // Moved, not copied, since the file's bytes are not needed here again.
            res->body() = std::move(*bytes);
            return send(res, keep_alive_);
        }
    send_error(http::status::not_found, error, keep_alive_);
}

// A CSV file for spreadsheets, offered as a download.
void HttpSession::serve_csv(const std::string& text, const char* file_name) {
    auto res = std::make_shared<Response>(http::status::ok, 11);
    res->set(http::field::content_type, "text/csv; charset=utf-8");
    res->set(http::field::cache_control, "no-cache");
    // The name goes between the quotes without escaping, so callers must pass one without a quote
    // or a backslash.
    std::string disposition = "attachment; filename=\"";
    (disposition += file_name) += '"';
    res->set(http::field::content_disposition, disposition);
    // A copy, because the text belongs to the server's kept CSV and has to remain there for the
    // next request.
    res->body() = text;
    send(res, keep_alive_);
}

// For short texts made for one request: the body is taken by value and moved into the response.
void HttpSession::send_text(http::status status, const std::string& content_type, std::string body) {
    auto res = std::make_shared<Response>(status, 11);
    res->set(http::field::content_type, content_type);
    res->body() = std::move(body);
    send(res, keep_alive_);
}

// Joins two sources: the web server's own counters, copied here, and the loop's figures from
// loop_figures().
void HttpSession::serve_metrics() {
    ServerFigures figures;
    figures.viewers = server_.viewer_count.load();
    figures.wrong_tokens = server_.wrong_token_count;
    figures.responses = server_.responses;
    send_text(http::status::ok, "text/plain; version=0.0.4; charset=utf-8",
              metrics_text(server_.loop_figures(), figures));
}

// 200 "ok", or 503 with the reason, one line each.
void HttpSession::serve_health(bool ready) {
    const LoopFigures loop = server_.loop_figures();
    // Taken from the steady clock, which a change of the system's time does not move, so the loop
    // cannot seem stale or fresh because of one.
    const auto now_ns =
        std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
            .count();
    const auto stale_ns = std::chrono::nanoseconds(server_.config.loop_stale_after).count();
    // The same figures and limit go to either test: /readyz asks for readiness, /livez for
    // liveness. An empty text means no problem and becomes 200.
    std::string problem = ready ? readiness_problem(loop, now_ns, stale_ns) : liveness_problem(loop, now_ns, stale_ns);
    if (problem.empty()) return send_text(http::status::ok, "text/plain; charset=utf-8", "ok\n");
    problem += '\n';
    send_text(http::status::service_unavailable, "text/plain; charset=utf-8", std::move(problem));
}

void HttpSession::serve_asset(const WebAsset& asset) {
    auto res = std::make_shared<Response>(http::status::ok, 11);
    res->set(http::field::content_type, asset.content_type);
    // The browser may keep a copy but has to ask again before using it, so a page does not go on
    // running from an old file.
    res->set(http::field::cache_control, "no-cache");
    // The replay page is one file, its script and style inside it, so that a
    // copy saved to disk plays alone. It writes what it reads as text, never
    // as markup, so its own inline code is all that can run there.
    if (std::string_view(asset.path) == "/replay")
        res->set("Content-Security-Policy",
                 "default-src 'self'; script-src 'self' 'unsafe-inline'; style-src 'self' 'unsafe-inline'; "
                 "img-src 'self' data:; frame-ancestors 'none'; form-action 'self'");
    // The length is given because an asset's bytes may include zeros, at which a plain C string
    // would end.
    res->body().assign(reinterpret_cast<const char*>(asset.data), asset.size);
    send(res, keep_alive_);
}

// The join kit for the address players dial: the configured public address,
// else the one this page was reached at, else a placeholder.
void HttpSession::serve_join(const Request& request, bool conf_file) {
    // A copy, so an address filled in from this request's Host header does not stay in the
    // configuration for the next one.
    JoinKitInput input = server_.config.join;
    if (input.address.empty()) {
        const auto host = request[http::field::host];
        input.address =
            address_from_host_header(std::string_view(host.data(), host.size())).value_or("<this host's address>");
    }
    const JoinKit kit = make_join_kit(input);
    // Both paths use the same kit, so the downloaded file is the text that the JSON carries as
    // "conf".
    if (conf_file) {
        auto res = std::make_shared<Response>(http::status::ok, 11);
        res->set(http::field::content_type, "text/plain; charset=utf-8");
        res->set(http::field::content_disposition, "attachment; filename=\"dosbox-ovalhub.conf\"");
        res->set(http::field::cache_control, "no-cache");
        res->body() = kit.conf;
        return send(res, keep_alive_);
    }
    // Indexed by the mode's number, so the order must follow the enum and a new mode needs its
    // word here, or the index would run past the end.
    static constexpr const char* modes[] = {"plain", "dosbox", "telnet"};
    const nlohmann::json body = {{"address", input.address},
                                 {"port", input.port},
                                 {"telnet", modes[static_cast<int>(input.mode)]},
                                 {"dial", kit.dial},
                                 {"digits", kit.digits},
                                 {"serial", kit.serial_lines},
                                 {"modem_command", kit.modem_command},
                                 {"phonebook_number", kit.phonebook_number},
                                 {"phonebook_line", kit.phonebook_line},
                                 {"conf", kit.conf},
                                 {"warning", kit.warning}};
    send_json(http::status::ok, body.dump(), keep_alive_);
}

}  // namespace web
