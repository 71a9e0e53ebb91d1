// Process-wide settings: the command line's Options and the race settings that
// the operator tunes and the session messages carry. Written by the entry before
// any thread starts, later only by console commands on the loop's thread.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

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
    std::int32_t verbosity = 1;
    std::FILE* log_file = nullptr;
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

Options& options();
RaceSettings& race_settings();

// Back to the start values (closes a log file); for tests.
void reset_settings();

void print_usage();

// What the command line asks of the entry.
struct CommandLine {
    bool exit_now = false;  // usage printed or range check failed
    int status = 0;         // exit status when exit_now
};

// Reads the arguments after the program name into Options and RaceSettings,
// printing the usage or the first-car message to standard output as needed.
CommandLine parse_command_line(const std::vector<std::string>& args);
