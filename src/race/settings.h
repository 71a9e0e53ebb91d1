// What a host is built with: the command line's Options and the race settings
// that the operator tunes and the session messages carry. The caller (the
// program's entry, a test) owns them and hands them to the race it builds; the
// race reads Options and changes RaceSettings only on the operator's word.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

struct Options {
    std::int32_t port = 2323;
    bool telnet = false;
    bool telnet_dosbox = false;  // --telnet=dosbox: telnet as DOSBox's modem speaks it (telnet is set too)
    std::int32_t first_car = 2;
    std::string host_name = "Server";
    std::string host_nick = "SRV";
    std::string proxy_host;
    std::int32_t proxy_port = 0;
    std::string pcap_path;  // sniffer mode: capture file, empty for none
    std::string events_path;  // every event as a JSON line to this file, empty for none
    std::string results_dir;  // each session's results as JSON and CSV files here, empty for none
    bool timestamps = false;  // stamp every line, log the operator's commands and the start and stop
    // --http: the web server's address and port (port 0: no web server).
    std::string http_address = "127.0.0.1";
    std::int32_t http_port = 0;
    std::string admin_token_file;  // empty: a token is made at start
    std::int32_t verbosity = 1;     // the logger's level at start
    std::FILE* log_file = nullptr;  // opened by the command line; the entry closes it
};

struct RaceSettings {
    std::int32_t tracklen = 0;  // dlong units, read unsigned; 0 = learned length
    std::int32_t laps = 20;
    std::int32_t damage = 1;
    std::int32_t pace = 1;
    std::int32_t yellow = 1;
    std::int32_t length = 100;
    std::int32_t temp = 750;
    std::int32_t weather_field2 = 0;
    std::int32_t winddir = 0;
    std::int32_t wind = 0;
    std::int32_t weather_field3 = 0;
    std::int32_t trackver = 0;
};
