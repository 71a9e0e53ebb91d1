/*
 * Holds one process-wide set of options, settings and logger behind accessors, and returns them to
 * defaults on reset while the logger keeps its sink.
 */
#include <cstdio>

#include "support/log_capture.h"

namespace {

Options g_options;
HostOptions g_host_options;
RaceSettings g_settings;
Logger g_logger;

}  // namespace

Options& options() { return g_options; }
HostOptions& host_options() { return g_host_options; }
RaceSettings& race_settings() { return g_settings; }
Logger& test_logger() { return g_logger; }

void reset_settings() {
    if (g_options.log_file) std::fclose(g_options.log_file);
    g_options = Options{};
    g_host_options = HostOptions{};
    g_settings = RaceSettings{};
    // Assigning a fresh Logger would discard the sink, so it is moved out first.
    LogSink sink = std::move(g_logger.sink);
    g_logger = Logger{};
    g_logger.sink = std::move(sink);
}
