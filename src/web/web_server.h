// The embedded web server: the live timing page, its JSON API and live stream,
// and the admin API. It runs on a thread of its own and never touches the
// race: the loop publishes immutable snapshots into it, and admin commands go
// into the loop through the command queue, as console lines do.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/command_queue.h"
#include "web/join_kit.h"
#include "web/live_timing.h"
#include "web/metrics.h"
#include "web/results_archive.h"

// Live viewers at a time unless --max-viewers says otherwise.
constexpr std::size_t default_max_viewers = 1000;

struct WebServerConfig {
    std::string address = "127.0.0.1";
    int port = 0;  // 0: any free port (tests)
    std::string token;
    std::shared_ptr<CommandQueue> commands;
    // The console's commands (commands/interpreter.h): GET /api/commands lists
    // them to the token holder, and POST /api/command refuses one that may not
    // run from the web. Empty: none listed, none refused.
    std::vector<CommandInfo> command_list;
    // The results folder (--results): GET /api/archive lists it, and
    // /api/results pages this run's sessions that memory no longer keeps from
    // it. None: an empty archive.
    std::shared_ptr<const ResultsArchive> archive;
    // The championship's settings ([championship]): GET /api/championship and
    // /api/championship.csv work it out from the archive. None: the defaults.
    std::shared_ptr<const ChampionshipSettings> championship;
    // The players' join kit (/api/join, /dosbox-ovalhub.conf): the game's port
    // and telnet mode, and the address to dial (--public-address; empty: the
    // one the page was reached at).
    JoinKitInput join;

    std::size_t max_viewers = default_max_viewers;      // live streams; the next one gets 503 (web_live.cpp)
    std::size_t viewer_send_buffer = 16384;             // a live stream's socket send buffer, bytes
    std::size_t max_connections = 128;                  // at once besides the viewers
    std::size_t max_body = 4096;                        // request body
    std::size_t max_header = 8192;                      // request line and headers
    std::chrono::milliseconds request_timeout{10000};   // a whole request, idle keep-alive included
    std::chrono::milliseconds write_timeout{10000};     // one response or one stream update
    std::chrono::milliseconds command_timeout{10000};   // the loop's answer to an admin command
    std::chrono::milliseconds push_interval{100};       // live stream updates at most this often
    std::chrono::milliseconds heartbeat{15000};         // a comment on a quiet stream
    std::chrono::milliseconds full_state_every{60000};  // a viewer gets the whole state again
    // /livez and /readyz fail when the loop's figures are older than this.
    std::chrono::milliseconds loop_stale_after{5000};
};

class WebServer {
public:
    WebServer();
    ~WebServer();
    WebServer(const WebServer&) = delete;
    WebServer& operator=(const WebServer&) = delete;

    // Opens the address and starts the thread; an empty string on success,
    // else the reason in one line.
    std::string start(WebServerConfig config);
    int port() const;
    // From any thread (the loop's): the newest state for the page.
    void publish(std::shared_ptr<const LiveSnapshot> snapshot);
    // From the loop's thread, once a tick: its figures for /metrics and the
    // health checks. A copy under a lock; nothing is allocated.
    void publish_figures(const LoopFigures& figures);
    // Lines for the host's log (wrong tokens, refused viewers), taken on the
    // loop's thread: the server's thread never writes to the log itself. A
    // new one notifies the command queue's wake signal, so an idle loop
    // takes it at once (HostState::after_wake).
    std::vector<std::string> take_notices();
    std::size_t viewers() const;
    // Answers what is being answered (quit's reply included), closes the rest
    // and joins the thread; at most about two seconds.
    void stop();

    struct Impl;

private:
    std::shared_ptr<Impl> impl_;
};
