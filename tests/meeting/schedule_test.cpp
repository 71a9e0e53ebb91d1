// The schedule's entries and the next start they give, on clocks made up for
// the test: a fixed offset, and a zone that moves its clock an hour.
#include "meeting/schedule.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Times in these tests are whole seconds counted from 1970-01-01 00:00. Only next_scheduled_start
// works in milliseconds, so its test converts.
constexpr std::int64_t minute = 60;
constexpr std::int64_t hour = 60 * minute;
constexpr std::int64_t day = 24 * hour;
// Thursday 1970-01-01 was day 0: day 1 a Friday, day 3 a Sunday, day 7 Thursday again.
constexpr std::int64_t thursday = 0;
// Each day constant is a midnight, so a moment is written as the day plus hours and minutes:
// friday + 20 * hour is 158400.
constexpr std::int64_t friday = 1 * day;
constexpr std::int64_t sunday = 3 * day;

// Reports a parse error without ending the test: ASSERT_ macros need a void function, and this one
// returns a value. The caller then goes on with a default entry, so its later expectations may
// fail as well.
ScheduleEntry entry(const std::string& text) {
    auto parsed = parse_schedule_entry(text);
    if (const auto* what = std::get_if<std::string>(&parsed)) ADD_FAILURE() << text << ": " << *what;
    return std::get_if<ScheduleEntry>(&parsed) != nullptr ? std::get<ScheduleEntry>(parsed) : ScheduleEntry{};
}

TEST(Schedule, EntriesAndWhatIsWrongWithThem) {
    struct Good {
        const char* text;
        // Sunday is 0 and Saturday 6; -1 stands for an entry without a day, which starts daily.
        std::int32_t weekday;
        std::int32_t minute;
        // Minutes ahead of UTC, with the sign applied to hours and minutes together: -09:30 is -(9
        // * 60 + 30) = -570. Zero and nullopt differ: "UTC" and "Z" give 0, while an entry without
        // an offset follows the local clock.
        std::optional<std::int32_t> offset;
    };
    const std::vector<Good> good = {
        {"20:00", -1, 20 * 60, std::nullopt},
        {"0:05", -1, 5, std::nullopt},
        {"Fri 20:00", 5, 20 * 60, std::nullopt},
        {"  SUN   15:30 ", 0, 15 * 60 + 30, std::nullopt},
        {"saturday 23:59", 6, 23 * 60 + 59, std::nullopt},
        {"Mon 08:00 +01:00", 1, 8 * 60, 60},
        {"Mon 08:00 -09:30", 1, 8 * 60, -570},
        {"20:00 UTC", -1, 20 * 60, 0},
        {"20:00 Z", -1, 20 * 60, 0},
    };
    for (const Good& g : good) {
        const ScheduleEntry e = entry(g.text);
        EXPECT_EQ(e.weekday, g.weekday) << g.text;
        EXPECT_EQ(e.minute, g.minute) << g.text;
        EXPECT_EQ(e.utc_offset, g.offset) << g.text;
        // The entry keeps its text as typed, so the padded "  SUN   15:30 " must come back with
        // its spaces and capitals.
        EXPECT_EQ(e.text, g.text);
    }
    struct Bad {
        const char* text;
        const char* what;
    };
    // Messages are compared whole, so a change of wording in the parser has to be made here too.
    // Wrong shape, unknown day, malformed time and out-of-range number each have their own
    // message.
    const std::vector<Bad> bad = {
        {"",
         "expected \"HH:MM\" or \"Day HH:MM\" (Mon..Sun), optionally with an offset from UTC such as +01:00 or UTC"},
        {"Fri",
         "expected \"HH:MM\" or \"Day HH:MM\" (Mon..Sun), optionally with an offset from UTC such as +01:00 or "
         "UTC"},
        {"Fri 20:00 +01:00 x",
         "expected \"HH:MM\" or \"Day HH:MM\" (Mon..Sun), optionally with an offset from UTC "
         "such as +01:00 or UTC"},
        {"Fr 20:00", "'Fr' is not a day (Mon, Tue, Wed, Thu, Fri, Sat, Sun)"},
        {"Fri 8pm", "'8pm' is not a time of day (HH:MM)"},
        {"Fri 20:0", "'20:0' is not a time of day (HH:MM)"},
        {"24:00", "'24:00': the hour goes from 0 to 23"},
        {"12:60", "'12:60': the minutes go from 00 to 59"},
        {"12:00 +15:00", "'+15:00': an offset from UTC goes from -14:00 to +14:00"},
        {"12:00 CET",
         "'CET' is not an offset from UTC (such as +01:00, -05:00 or UTC); named time zones are not "
         "taken: leave the zone out for the machine's own"},
    };
    for (const Bad& b : bad) {
        const auto parsed = parse_schedule_entry(b.text);
        const auto* what = std::get_if<std::string>(&parsed);
        // Has to be an ASSERT, as the next line dereferences the pointer.
        ASSERT_NE(what, nullptr) << b.text;
        EXPECT_EQ(*what, b.what) << b.text;
    }
}

TEST(Schedule, NextStartOnTheLocalClock) {
    struct Case {
        const char* entry;
        std::int64_t now;
        std::int64_t start;
    };
    // The start is the first match at or after now; one second past 20:00 already moves a daily
    // entry to the next day and a weekly one by seven. In the last row now is day -3, a Monday,
    // and the Sunday after it is day 3. This needs weekday arithmetic that holds for negative
    // days, where plain C++ division rounds toward zero.
    const std::vector<Case> cases = {
        {"20:00", thursday + 19 * hour, thursday + 20 * hour},                // later today
        {"20:00", thursday + 20 * hour, thursday + 20 * hour},                // now is still its start
        {"20:00", thursday + 20 * hour + 1, friday + 20 * hour},              // day wrap
        {"0:00", thursday + 23 * hour + 59 * minute, friday},                 // midnight
        {"Fri 20:00", thursday + 21 * hour, friday + 20 * hour},              // tomorrow
        {"Thu 20:00", thursday + 21 * hour, thursday + 7 * day + 20 * hour},  // week wrap
        {"Thu 20:00", thursday + 20 * hour, thursday + 20 * hour},
        {"Wed 09:00", friday, thursday + 6 * day + 9 * hour},  // across the week's end
        {"Sun 15:00", sunday + 16 * hour, sunday + 7 * day + 15 * hour},
        {"Sun 15:00", -3 * day, sunday + 15 * hour},  // from a Monday before 1970
    };
    for (const Case& c : cases)
        EXPECT_EQ(next_local_start(entry(c.entry), c.now), c.start) << c.entry << " at " << c.now;
}

std::int64_t same(std::int64_t seconds) { return seconds; }
// A zone one hour ahead of UTC until Friday 02:00 local, two hours ahead
// after it (the clock jumps from 02:00 to 03:00).
constexpr std::int64_t jump_utc = friday + 1 * hour;
// At jump_utc itself the new offset applies: one second earlier reads Friday 01:59:59, and
// jump_utc reads 03:00:00.
std::int64_t jumping_to_local(std::int64_t utc) { return utc + (utc < jump_utc ? hour : 2 * hour); }
// The inverse of jumping_to_local outside the gap: local 03:00 gives 01:00 UTC, exactly jump_utc.
// Inside the gap it doesn't return to its input: 02:30 becomes 01:30 UTC, which jumping_to_local
// reads as 03:30.
std::int64_t jumping_to_utc(std::int64_t local) {
    if (local < friday + 2 * hour) return local - hour;
    if (local < friday + 3 * hour) return local - hour;  // in the gap: read with the old offset, as mktime does
    return local - 2 * hour;
}

TEST(Schedule, TheFirstStartOfAllEntriesInTheirZones) {
    // The order of the pair matters: the conversion from UTC to local comes first, the one back
    // second.
    const LocalClock utc{same, same};
    const LocalClock jumping{jumping_to_local, jumping_to_utc};
    struct Case {
        const char* what;
        std::vector<const char*> entries;
        LocalClock clock;
        std::int64_t now;  // s
        std::int64_t start;
        // Index in entries of the one that gives the start.
        std::size_t from;
    };
    // Where an entry has an offset, its weekday is that of its own zone. Thursday 23:00 UTC is
    // already Friday 02:00 at +03:00, so "Fri 01:00 +03:00" has passed and comes a week later, at
    // Thursday 22:00 UTC. Friday 02:00 UTC is still Thursday 21:00 at -05:00, so "Thu 22:00
    // -05:00" is one hour away. In the second case Friday 09:00 has just passed, so next week's
    // Thursday wins although it is listed first.
    const std::vector<Case> cases = {
        {"the earliest of two", {"Sun 15:00", "Fri 20:00"}, utc, thursday, friday + 20 * hour, 1},
        {"one past this week, one next",
         {"Thu 10:00", "Fri 09:00"},
         utc,
         friday + 10 * hour,
         thursday + 7 * day + 10 * hour,
         0},
        {"a fixed offset east: 20:00 at +02:00 is 18:00 UTC", {"20:00 +02:00"}, utc, thursday, thursday + 18 * hour, 0},
        {"its local day has turned already",
         {"Fri 01:00 +03:00"},
         utc,
         thursday + 23 * hour,
         friday + 7 * day - 2 * hour,
         0},
        {"a fixed offset west, its local Thursday still",
         {"Thu 22:00 -05:00"},
         utc,
         friday + 2 * hour,
         friday + 3 * hour,
         0},
        {"the machine's zone before its clock moves", {"Thu 20:00"}, jumping, thursday, thursday + 19 * hour, 0},
        {"the machine's zone after it", {"Fri 20:00"}, jumping, thursday, friday + 18 * hour, 0},
        {"a start in the skipped hour: when the clock reads 03:30",
         {"Fri 02:30"},
         jumping,
         thursday + 12 * hour,
         friday + 1 * hour + 30 * minute,
         0},
    };
    for (const Case& c : cases) {
        std::vector<ScheduleEntry> schedule;
        for (const char* e : c.entries) schedule.push_back(entry(e));
        const auto next = next_scheduled_start(schedule, c.now * 1000, c.clock);
        ASSERT_TRUE(next) << c.what;
        EXPECT_EQ(next->at_ms, c.start * 1000) << c.what;
        EXPECT_EQ(next->entry, c.from) << c.what;
    }
    // An empty schedule has no next start, and the result is empty instead of some default time.
    EXPECT_FALSE(next_scheduled_start({}, 0, utc));
}

}  // namespace
