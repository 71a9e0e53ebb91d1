// The program's options and the command line: usage text and the parser that
// fills Options and the race settings (race/settings.h) for the entry, which
// hands each part its own: the host loop HostOptions, the sniffer a ProxyConfig.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "app/config_file.h"
#include "host/host_state.h"
#include "race/settings.h"
#include "web/web_server.h"

constexpr const char* default_bans_file = "ovalhub-bans.txt";
constexpr std::int32_t max_viewers_limit = 100000;  // --max-viewers

struct Options {
    std::int32_t port = 2323;
    std::string listen_address;  // --listen: an IPv4 address; empty: every address
    bool telnet = false;
    bool telnet_dosbox = false;  // --telnet=dosbox: telnet as DOSBox's modem speaks it (telnet is set too)
    std::int32_t first_car = 2;
    std::string host_name = "Server";
    std::string host_nick = "SRV";
    std::string proxy_host;
    std::int32_t proxy_port = 0;
    std::string pcap_path;             // sniffer mode: capture file, empty for none
    std::uint64_t pcap_max_mib = 100;  // sniffer mode: the capture stops at this size
    std::string events_path;           // every event as a JSON line to this file, empty for none
    std::string results_dir;           // each session's results as JSON and CSV files here, empty for none
    bool timestamps = false;           // stamp every line, log the operator's commands and the start and stop
    // --http: the web server's address and port (port 0: no web server).
    std::string http_address = "127.0.0.1";
    std::int32_t http_port = 0;
    std::string admin_token_file;                                               // empty: a token is made at start
    std::int32_t max_viewers = static_cast<std::int32_t>(default_max_viewers);  // the live page's streams at a time
    // The ban list's file, read at start and rewritten by each ban and unban;
    // empty: default_bans_file in the working folder (the service's state folder).
    std::string bans_path;
    std::int32_t max_cars = 38;          // cars at a time
    std::int32_t calls_per_address = 4;  // calls from one address at a time
    // The address players dial, for the join kit (empty: the one the page was
    // reached at); --join-kit prints the kit and exits.
    std::string public_address;
    bool join_kit = false;
    std::int32_t verbosity = 1;     // the logger's level at start
    std::FILE* log_file = nullptr;  // opened by the command line; the entry closes it
    // --championship DIR: the championship of the results in DIR printed, and
    // the program ends (--json: as the API's JSON).
    std::string championship_dir;
    bool championship_json = false;
    // --export-replay FROM TO: the replay file FROM made into one web page TO,
    // and the program ends.
    std::string export_replay_from;
    std::string export_replay_to;
};

// What the host loop and its race take of them.
HostOptions to_host_options(const Options& options);

void print_usage();

// What the command line asks of the entry.
struct CommandLine {
    // Not an aggregate: `return {true, 1};` leaves the switches at their defaults.
    CommandLine(bool exit_now_in = false, int status_in = 0) : exit_now(exit_now_in), status(status_in) {}

    bool exit_now = false;              // usage printed or range check failed
    int status = 0;                     // exit status when exit_now
    StartSwitches switches;             // from --config; the race takes them at start
    MeetingSettings meeting;            // from --config's [meeting] table; not enabled without one
    ChampionshipSettings championship;  // from --config's [championship] table
};

// Reads the arguments after the program name into `options` and `settings`,
// printing the usage or the first-car message to standard output as needed.
// A --log file is opened into options.log_file (a later --log replaces it).
// --config FILE is read first and its options put ahead of the arguments;
// its errors (file, line, key) are printed and end with status 1.
CommandLine parse_command_line(const std::vector<std::string>& command_line, Options& o, RaceSettings& settings);
