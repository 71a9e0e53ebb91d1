// ovalhub-sim: plays the game's client side for simulated cars, for trying a
// host without the game and for the end-to-end tests.
#include <csignal>
#include <cstdio>
#include <string>
#include <vector>

#include "platform/net.h"
#include "sim_loop.h"
#include "sim_options.h"

namespace {

volatile std::sig_atomic_t g_stop = 0;

extern "C" void on_signal(int) { g_stop = 1; }

}  // namespace

int main(int argc, char** argv) {
    std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);
    SimCommandLine cl = parse_sim_command_line(args);
    if (cl.exit_now) {
        if (cl.error.empty()) {
            std::fputs(sim_usage(), stdout);
        } else {
            std::fprintf(stderr, "ovalhub-sim: %s (--help lists the options)\n", cl.error.c_str());
        }
        return cl.status;
    }
    net::startup();
    std::signal(SIGINT, on_signal);
    std::signal(SIGTERM, on_signal);
    return run_sim(cl.options, g_stop);
}
