// --config FILE: the command line's options, the race settings and the
// operator's switches in a TOML file. Keys are the long options without their
// dashes (`port = 2400` is `--port 2400`; `http` also takes a bare port) and
// the keys of the settings' and switches' tables (race/setting_table.h), a
// setting also by the console's `set` name (`tracklen` for `track-length`).
// The file is turned into arguments ahead of the command line's, so the
// command line wins and both take the same checks.
#pragma once

#include <string>
#include <vector>

#include "meeting/meeting_program.h"
#include "race/championship.h"
#include "race/setting_table.h"
#include "race/settings.h"

struct ConfigFile {
    std::vector<std::string> args;  // long options for the command-line parser
    bool has_verbosity = false;
    int verbosity = 1;                  // the level -v and -q count from
    std::string error;                  // "FILE:LINE: key: what is wrong"; empty when read
    MeetingSettings meeting;            // the [meeting] table (app/meeting_config.h); not enabled without one
    ChampionshipSettings championship;  // the [championship] table (app/championship_config.h); defaults without one
};

// Every key the file takes, in the order the packaged file lists them.
std::vector<std::string> config_keys();

// Reads `path`. Option keys become arguments, except those whose option is
// among `given` (the option words of the command line, without their
// values); race settings and switches are stored at once. Relative paths in
// the file are taken from the file's folder.
ConfigFile read_config_file(const std::string& path, const std::vector<std::string>& given, RaceSettings& settings,
                            StartSwitches& switches);
// The same for text already read (tests); `path` names it in errors.
ConfigFile parse_config_text(const std::string& text, const std::string& path, const std::vector<std::string>& given,
                             RaceSettings& settings, StartSwitches& switches);
