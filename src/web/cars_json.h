// GET /api/cars: the connected cars' link figures as the loop last handed
// them over (LoopFigures::car_links), each with its verdict, decided by
// link_verdict as every other view of them is.
#pragma once

#include <nlohmann/json.hpp>

#include "web/metrics.h"

nlohmann::json car_link_json(const LinkFigures& figures);
nlohmann::json cars_json(const LoopFigures& loop);
