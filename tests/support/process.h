// The built programs as child processes for black-box tests: the kit's
// ChildProcess and free ports (tools/kit), and the host started the way the
// end-to-end tests start it.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "child_process.h"

using kit::ChildProcess;
using kit::free_tcp_port;

// The host with `args` on a free port on 127.0.0.1 only (no port opened on
// every address), once it has printed its banner; started again on another
// port when the one picked was taken first. `listening.child` is null only
// when it could not be started at all. `options`: how it is started (its
// environment, say).
inline kit::Listening start_host(const std::vector<std::string>& args, const kit::StartOptions& options = {}) {
    return kit::start_listening(
        [&](std::uint16_t port) {
            std::vector<std::string> argv{OVALHUB_BINARY, "--port", std::to_string(port), "--listen", "127.0.0.1"};
            argv.insert(argv.end(), args.begin(), args.end());
            return argv;
        },
        [](std::uint16_t port) { return "ovalhub host listening on port " + std::to_string(port) + " at 127.0.0.1"; },
        kit::ChildProcess::default_timeout, 5, options);
}

// The same for sniffer mode, forwarding to `upstream`.
inline kit::Listening start_sniffer(const std::string& upstream, const std::vector<std::string>& args = {}) {
    return kit::start_listening(
        [&](std::uint16_t port) {
            std::vector<std::string> argv{OVALHUB_BINARY, "--port", std::to_string(port), "--listen", "127.0.0.1",
                                          "--proxy",      upstream};
            argv.insert(argv.end(), args.begin(), args.end());
            return argv;
        },
        [](std::uint16_t port) { return "proxy: listening on " + std::to_string(port); });
}
