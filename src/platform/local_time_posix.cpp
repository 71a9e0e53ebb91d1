/*
 * Turns UTC seconds into local wall-clock seconds and back by the C library's zone rules. One
 * direction rebuilds a second count from local calendar fields with its own day arithmetic, the
 * other hands UTC-style fields to mktime. When a library call fails, both return their input
 * unchanged.
 */
#include "platform/local_time.h"

#include <ctime>

namespace {

// Days since 1970-01-01 of a civil date (proleptic Gregorian).
std::int64_t days_from_civil(std::int64_t y, unsigned m, unsigned d) {
    // Years start in March here, so a leap day comes last: 1970-01-01 is year 1969, doy 306, and
    // comes out as day 0.
    y -= m <= 2 ? 1 : 0;
    const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
    const auto yoe = static_cast<unsigned>(y - era * 400);
    const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

}  // namespace

std::int64_t machine_local_seconds(std::int64_t utc_seconds) {
    const auto t = static_cast<std::time_t>(utc_seconds);
    std::tm local{};
    if (localtime_r(&t, &local) == nullptr) return utc_seconds;
    return days_from_civil(std::int64_t{local.tm_year} + 1900, static_cast<unsigned>(local.tm_mon + 1),
                           static_cast<unsigned>(local.tm_mday)) *
               86400 +
           std::int64_t{local.tm_hour} * 3600 + std::int64_t{local.tm_min} * 60 + local.tm_sec;
}

std::int64_t machine_utc_seconds(std::int64_t local_seconds) {
    // Broken down as UTC is broken down, then read back as local time.
    const auto t = static_cast<std::time_t>(local_seconds);
    std::tm fields{};
    if (gmtime_r(&t, &fields) == nullptr) return local_seconds;
    // Leaves it to mktime to find out whether daylight saving applies.
    fields.tm_isdst = -1;
    const std::time_t utc = std::mktime(&fields);
    return utc == static_cast<std::time_t>(-1) ? local_seconds : static_cast<std::int64_t>(utc);
}
