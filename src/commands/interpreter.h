// The operator's command interpreter: one console line against the host state,
// run on the loop's thread between passes.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform/command_queue.h"
#include "race/results.h"

struct RaceControl;
class Logger;

// Runs one line against `race` and answers what it did: its lines, or why it
// did nothing. It prints nothing itself; the caller shows the reply. `log` is
// only the verbosity that `verbose` sets and `show` shows. `quit` sets
// race.stop_requested.
CommandReply execute_command(RaceControl& race, Logger& log, const std::string& line);

// The one of `names` that `word` is most likely a slip for (a letter or two
// wrong, missing or extra, the case aside, or the beginning of it), the first
// of equals; empty when none is near. For the hints after a refusal.
std::string nearest_name(const std::string& word, const std::vector<std::string>& names);

// What the interpreter hands on to the parts beside it: `meeting` goes to the
// meeting program with the rest of its line (unset: no program).
// `penalty` and `penalties` on a session of this run no longer kept in memory
// take it from `stored_session` (unset: no results folder): session n as its
// results file keeps it, or none with the reason.
struct CommandHooks {
    std::function<CommandReply(const std::string& args)> meeting;
    std::function<std::optional<StoredSession>(std::int32_t number, std::string& error)> stored_session;
};
CommandReply execute_command(RaceControl& race, Logger& log, const std::string& line, const CommandHooks& hooks);

// Every command the interpreter knows, in `help`'s order, for the web admin's
// list and its check of what may run from the web.
std::vector<CommandInfo> command_list();
