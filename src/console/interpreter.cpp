#include "console/interpreter.h"

#include <sstream>

#include "host/host_state.h"
#include "host/log.h"

void execute_command(HostState& /*host*/, const std::string& line) {
    std::istringstream in(line);
    std::string word;
    in >> word;
    if (word.empty()) return;
    log_print(0, "unknown command (help)");
}
