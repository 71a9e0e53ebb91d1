// The program's records for the tests of its command line: the options, the
// race settings and the logger a parse fills in, owned by the test (the
// program's entry owns its own).
#pragma once

#include <cstdio>
#include <string>
#include <vector>

#include "app/options.h"
#include "platform/log.h"
#include "race/settings.h"

struct CommandLineRecords {
    CommandLineRecords() = default;
    CommandLineRecords(const CommandLineRecords&) = delete;
    CommandLineRecords& operator=(const CommandLineRecords&) = delete;
    ~CommandLineRecords() { close_log(); }

    // The command line into these records.
    CommandLine parse(const std::vector<std::string>& args) {
        CommandLine cl = parse_command_line(args, options, settings);
        logger.verbosity = options.verbosity;
        return cl;
    }
    // Back to the start values (closes a log file).
    void reset() {
        close_log();
        options = Options{};
        settings = RaceSettings{};
        logger.verbosity = options.verbosity;
    }

    Options options;
    RaceSettings settings;
    Logger logger;

private:
    void close_log() {
        if (options.log_file) std::fclose(options.log_file);
        options.log_file = nullptr;
    }
};
