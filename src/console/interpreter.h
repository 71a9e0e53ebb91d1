// The operator's command interpreter: one console line against the host state,
// run on the loop's thread between passes.
#pragma once

#include <string>

struct HostState;

void execute_command(HostState& host, const std::string& line);
