// The config file's [championship] table: the league championship worked out
// from the results folder (race/championship.h), its name, which sessions
// count, the points and the aliases of renamed drivers.
#pragma once

#include <optional>
#include <string>

#include <toml++/toml.h>

#include "race/championship.h"

// The table's name in the file.
constexpr const char* championship_table_name = "championship";

// What is wrong with the table: where, which key ("championship.points") and what.
struct ChampionshipConfigError {
    toml::source_region where;
    std::string key;
    std::string what;
};

// Reads the [championship] table into `settings`; the first error (in the
// file's order) when one is wrong, `settings` then left as it was.
std::optional<ChampionshipConfigError> read_championship_table(const toml::node& node, ChampionshipSettings& settings);
