// A host with socketless cars (support/race_fixture.h): the host's record
// around a race, on options, settings and a logger of its own. Operator lines
// run nothing unless the test hands in a `run_command`.
#pragma once

#include "host/host_state.h"
#include "support/log_capture.h"
#include "support/race_fixture.h"

inline CarConnection& add_car(HostState& host, std::int32_t number, std::int32_t phase = Connected) {
    return add_car(host.race, number, phase);
}

struct HostFixture {
    HostOptions options;
    RaceSettings settings;
    Logger logger;
    LogCapture log{logger};
    HostState host{options, settings, logger};
};
