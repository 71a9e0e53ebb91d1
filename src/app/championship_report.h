// --championship DIR: the championship of a results folder printed once,
// without a host, for the operator or a script (--json: the API's JSON).
#pragma once

#include <cstdio>
#include <string>

#include "race/championship.h"

// Prints the table (or the JSON) to `out`; one line to `err` for each file
// left out (damaged, of another schema) and for a folder that cannot be
// read. 0, also for a folder without results; 1 when `dir` is no folder.
int print_championship(const std::string& dir, const ChampionshipSettings& settings, bool json, std::FILE* out,
                       std::FILE* err);
