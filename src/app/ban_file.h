// The ban list's file (--bans): read into the race's list at start and
// written again, whole and atomically, after each ban and unban, so that the
// list outlives the run.
#pragma once

#include <string>

#include "platform/log.h"
#include "race/ban_list.h"

// Reads `path` into `bans` (a missing file is an empty list) and makes the
// list save itself there. Damaged lines are skipped, each with a log line (the
// first few; then how many more). False (reason logged) when the file is
// there but cannot be read or is too long.
bool keep_bans_in(BanList& bans, const std::string& path, Logger& log);
