// The operator's command interpreter with arbitrary lines against a host with
// cars in every phase. Lines are the input split at line feeds, as the
// console reader splits them. `quit` only asks the loop to stop: the lines
// after it still run here, which the loop would not do. An empty line is a
// tick of the loop, which sends what the commands before it queued; one more
// ends the input. The input chooses its ticks as it chooses `verbose 4`; a
// tick after every line was work for every line, whether it queued anything
// or not.
//
// Input: one config byte (see build_field), then the lines.
#include <cstdint>
#include <string>

#include "commands/interpreter.h"
#include "fuzz_support.h"
#include "race/setting_table.h"

namespace {

// One pass of the loop: what is due is sent (and dropped, as a socket would
// take it), departed cars are swept.
void tick(RaceControl& race) {
    ++race.tick;
    race.run_tick();
    race.sweep_dead_cars();
    for (auto& car : race.cars) fuzz::drain_output(car->link);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzz::quiet_logging();
    fuzz::start_fields();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzz::reset_for_input(fuzz::operator_level);
    fuzz::Input in(data, size);
    fuzz::HostedRace hosted;
    RaceControl& race = hosted.race;
    fuzz::copy_field(race, in.byte());

    auto rest = in.rest();
    std::string text(rest.begin(), rest.end());
    std::size_t at = 0;
    while (at <= text.size()) {
        std::size_t end = text.find('\n', at);
        if (end == std::string::npos) end = text.size();
        const std::string line = text.substr(at, end - at);
        at = end + 1;
        const CommandReply reply = execute_command(race, fuzz_logger(), line);
        // A refusal is one line of reason; an answer has none.
        FUZZ_CHECK(reply.ok == reply.error.empty());
        FUZZ_CHECK(reply.error.find('\n') == std::string::npos);
        // `set` keeps every setting within its range.
        for (const SettingInfo& s : setting_table()) FUZZ_CHECK(s.accepts(s.value(race.settings)));
        if (line.empty()) tick(race);
    }
    tick(race);
    return 0;
}
