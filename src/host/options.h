// The command line: usage text and the parser that fills Options and the race
// settings (race/settings.h) for the entry.
#pragma once

#include <string>
#include <vector>

#include "host/config_file.h"
#include "race/settings.h"

void print_usage();

// What the command line asks of the entry.
struct CommandLine {
    // Not an aggregate: `return {true, 1};` leaves the switches at their defaults.
    CommandLine(bool exit_now_in = false, int status_in = 0) : exit_now(exit_now_in), status(status_in) {}

    bool exit_now = false;  // usage printed or range check failed
    int status = 0;         // exit status when exit_now
    StartSwitches switches;  // from --config; the race takes them at start
};

// Reads the arguments after the program name into `options` and `settings`,
// printing the usage or the first-car message to standard output as needed.
// A --log file is opened into options.log_file (a later --log replaces it).
// --config FILE is read first and its options put ahead of the arguments;
// its errors (file, line, key) are printed and end with status 1.
CommandLine parse_command_line(const std::vector<std::string>& args, Options& options, RaceSettings& settings);
