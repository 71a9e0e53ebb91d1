// The command line: usage text and the parser that fills Options and the race
// settings (race/settings.h) for the entry.
#pragma once

#include <string>
#include <vector>

#include "race/settings.h"

void print_usage();

// What the command line asks of the entry.
struct CommandLine {
    bool exit_now = false;  // usage printed or range check failed
    int status = 0;         // exit status when exit_now
};

// Reads the arguments after the program name into `options` and `settings`,
// printing the usage or the first-car message to standard output as needed.
// A --log file is opened into options.log_file (a later --log replaces it).
CommandLine parse_command_line(const std::vector<std::string>& args, Options& options, RaceSettings& settings);
