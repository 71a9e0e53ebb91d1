// The machine's time zone: a moment (seconds since 1970, UTC) as the local
// wall clock reads it, and back. A local time is counted like a UTC one
// (seconds since 1970-01-01 00:00 on the local clock), so the day and the
// weekday come out of it by plain arithmetic. Both use the C library's
// reentrant calls; neither sets the process's zone.
#pragma once

#include <cstdint>

// The local wall clock's reading at `utc_seconds`.
std::int64_t machine_local_seconds(std::int64_t utc_seconds);
// The moment the local wall clock reads `local_seconds`. A time the clock
// skips (a spring-forward gap) comes out as the C library places it, an
// hour later; one it reads twice (autumn) as its first.
std::int64_t machine_utc_seconds(std::int64_t local_seconds);
