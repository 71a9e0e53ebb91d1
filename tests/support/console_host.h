// A host whose operator lines run the console's commands, as the program's
// entry wires them (for the tests of the program, which links both).
#pragma once

#include <string>

#include "commands/interpreter.h"
#include "support/host_fixture.h"

struct ConsoleHostFixture : HostFixture {
    ConsoleHostFixture() {
        host.run_command = [this](RaceControl& race, const std::string& line) {
            return execute_command(race, logger, line);
        };
    }
};
