// The meeting program's schedule: meetings at set local times. An entry is
// "20:00" (every day) or "Fri 20:00" (every week), on the machine's clock, or
// with a fixed offset from UTC ("Fri 20:00 +01:00", "20:00 UTC"). Named zones
// are not taken: an offset does not follow a zone's summer time, so the
// operator who wants that gives no offset and runs the machine in that zone.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

struct ScheduleEntry {
    std::string text;                        // as written, for the log and `meeting`
    std::int32_t weekday = -1;               // 0 Sunday .. 6 Saturday; -1: every day
    std::int32_t minute = 0;                 // of the day, 0 .. 1439
    std::optional<std::int32_t> utc_offset;  // minutes east of UTC; none: the machine's zone

    bool operator==(const ScheduleEntry&) const = default;
};

// An entry, or what is wrong with it.
std::variant<ScheduleEntry, std::string> parse_schedule_entry(const std::string& text);

// The first start of `entry` at or after `local_now` (seconds since 1970 on
// the entry's local clock), on that same clock.
std::int64_t next_local_start(const ScheduleEntry& entry, std::int64_t local_now);

// How a zone turns a moment into its wall clock's reading and back (seconds).
struct LocalClock {
    std::int64_t (*to_local)(std::int64_t utc_seconds);
    std::int64_t (*to_utc)(std::int64_t local_seconds);
};
// The machine's zone (platform/local_time.h).
LocalClock machine_clock();

// The schedule's next start at or after `now_ms` (ms since 1970, UTC), and the
// entry it comes from; none when the schedule is empty.
struct ScheduledStart {
    std::int64_t at_ms = 0;
    std::size_t entry = 0;
};
std::optional<ScheduledStart> next_scheduled_start(const std::vector<ScheduleEntry>& schedule, std::int64_t now_ms,
                                                   const LocalClock& machine);
