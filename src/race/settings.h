// What a race is built with: who the host is to the cars and where its car
// numbers start (RaceOptions, fixed for the race's life), and the race settings
// that the operator tunes and the session messages carry. The caller (the
// program's entry, a test) owns them and hands them to the race it builds; the
// race changes RaceSettings only on the operator's word.
#pragma once

#include <cstdint>
#include <string>

struct RaceOptions {
    std::string host_name = "Server";
    std::string host_nick = "SRV";
    std::int32_t first_car = 2;  // the lowest number a car is given
};

struct RaceSettings {
    std::int32_t tracklen = 0;  // dlong units, read unsigned; 0 = learned length
    std::int32_t laps = 20;
    std::int32_t damage = 1;
    std::int32_t pace = 1;
    std::int32_t yellow = 1;
    std::int32_t length = 100;
    std::int32_t temp = 750;
    std::int32_t weather_field2 = 0;
    std::int32_t winddir = 0;
    std::int32_t wind = 0;
    std::int32_t weather_field3 = 0;
    std::int32_t trackver = 0;
};
