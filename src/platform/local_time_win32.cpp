/*
 * Converts with the C runtime's 64-bit calls: fields broken down in one zone are read back as if
 * they belonged to the other. A failed call gives the input back.
 */
#include "platform/local_time.h"

#include <ctime>

std::int64_t machine_local_seconds(std::int64_t utc_seconds) {
    const auto t = static_cast<__time64_t>(utc_seconds);
    std::tm local{};
    if (_localtime64_s(&local, &t) != 0) return utc_seconds;
    // The local fields read back as if they were UTC.
    const __time64_t as_utc = _mkgmtime64(&local);
    return as_utc == -1 ? utc_seconds : static_cast<std::int64_t>(as_utc);
}

std::int64_t machine_utc_seconds(std::int64_t local_seconds) {
    const auto t = static_cast<__time64_t>(local_seconds);
    std::tm fields{};
    if (_gmtime64_s(&fields, &t) != 0) return local_seconds;
    // The runtime works out daylight saving itself.
    fields.tm_isdst = -1;
    const __time64_t utc = _mktime64(&fields);
    return utc == -1 ? local_seconds : static_cast<std::int64_t>(utc);
}
