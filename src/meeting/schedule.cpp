/*
 * Parses schedule entries and finds the earliest next start among them. For each entry the current
 * moment is moved to that entry's local clock, the next start is found there by plain day
 * arithmetic, and the result is moved back to UTC for comparison. Local times are counted in
 * seconds since 1970 as the wall clock reads, so every local day has 86400 of them. Changes of the
 * clock are left to the conversion functions passed in.
 */
#include "meeting/schedule.h"

#include <array>
#include <cctype>
#include <sstream>

#include "platform/local_time.h"

namespace {

constexpr std::int64_t day_s = 86400;
constexpr std::int64_t week_s = 7 * day_s;
// The index is the weekday number stored in an entry and must agree with weekday_of, so Sunday
// stays first in both arrays.
constexpr std::array<const char*, 7> day_names = {"sun", "mon", "tue", "wed", "thu", "fri", "sat"};
constexpr std::array<const char*, 7> full_day_names = {"sunday",   "monday", "tuesday", "wednesday",
                                                       "thursday", "friday", "saturday"};

std::string lower(std::string text) {
    // The cast is needed because tolower is undefined for negative char values, which bytes beyond
    // ASCII can have.
    for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

bool digits(const std::string& text) {
    if (text.empty()) return false;
    for (const char c : text)
        if (std::isdigit(static_cast<unsigned char>(c)) == 0) return false;
    return true;
}

// "H:MM" or "HH:MM" into hours and minutes; none when it is not that shape.
std::optional<std::pair<int, int>> hours_minutes(const std::string& text) {
    const auto colon = text.find(':');
    if (colon == std::string::npos) return std::nullopt;
    const std::string h = text.substr(0, colon);
    const std::string m = text.substr(colon + 1);
    // Two digits at most, so stoi cannot throw. Only the shape is judged: "99:99" passes, and
    // callers check the ranges.
    if (!digits(h) || h.size() > 2 || !digits(m) || m.size() != 2) return std::nullopt;
    return std::pair{std::stoi(h), std::stoi(m)};
}

// 1970-01-01 was a Thursday.
std::int64_t weekday_of(std::int64_t local_seconds) {
    // Rounds down, where plain division would round towards zero: -1 gives day -1, not day 0.
    const std::int64_t days = local_seconds >= 0 ? local_seconds / day_s : (local_seconds - day_s + 1) / day_s;
    // Day 0 gives 4, Thursday, and day -1 gives 3, Wednesday. The second +7 keeps negative days
    // within 0 to 6.
    return ((days + 4) % 7 + 7) % 7;
}

std::int64_t floor_day(std::int64_t local_seconds) {
    const std::int64_t days = local_seconds >= 0 ? local_seconds / day_s : (local_seconds - day_s + 1) / day_s;
    return days * day_s;
}

}  // namespace

std::variant<ScheduleEntry, std::string> parse_schedule_entry(const std::string& text) {
    std::istringstream in(text);
    std::vector<std::string> words;
    for (std::string w; in >> w;) words.push_back(w);
    const char* shape =
        "expected \"HH:MM\" or \"Day HH:MM\" (Mon..Sun), optionally with an offset from UTC "
        "such as +01:00 or UTC";
    if (words.empty() || words.size() > 3) return std::string(shape);
    ScheduleEntry entry;
    entry.text = text;
    std::size_t at = 0;
    // Only a first word without the shape of a time is tried as a day, so "25:00" gets the message
    // about hours.
    if (!hours_minutes(words[0])) {
        const std::string day = lower(words[0]);
        for (std::size_t i = 0; i < day_names.size(); ++i)
            if (day == day_names[i] || day == full_day_names[i]) entry.weekday = static_cast<std::int32_t>(i);
        if (entry.weekday < 0) return "'" + words[0] + "' is not a day (Mon, Tue, Wed, Thu, Fri, Sat, Sun)";
        at = 1;
    }
    if (at >= words.size()) return std::string(shape);
    const auto hm = hours_minutes(words[at]);
    if (!hm) return "'" + words[at] + "' is not a time of day (HH:MM)";
    if (hm->first > 23) return "'" + words[at] + "': the hour goes from 0 to 23";
    if (hm->second > 59) return "'" + words[at] + "': the minutes go from 00 to 59";
    entry.minute = hm->first * 60 + hm->second;
    ++at;
    if (at < words.size()) {
        const std::string& zone = words[at];
        if (lower(zone) == "utc" || zone == "Z" || lower(zone) == "gmt") {
            entry.utc_offset = 0;
        } else if ((zone[0] == '+' || zone[0] == '-') && hours_minutes(zone.substr(1))) {
            const auto off = *hours_minutes(zone.substr(1));
            // The total is tested as well, since 14:30 passes both single limits but is 870
            // minutes, above 840.
            if (off.first > 14 || off.second > 59 || off.first * 60 + off.second > 14 * 60)
                return "'" + zone + "': an offset from UTC goes from -14:00 to +14:00";
            // The sign covers hours and minutes together: "-05:30" is -330.
            entry.utc_offset = (zone[0] == '-' ? -1 : 1) * (off.first * 60 + off.second);
        } else {
            return "'" + zone +
                   "' is not an offset from UTC (such as +01:00, -05:00 or UTC); named time zones are not "
                   "taken: leave the zone out for the machine's own";
        }
        ++at;
    }
    if (at != words.size()) return std::string(shape);
    return entry;
}

std::int64_t next_local_start(const ScheduleEntry& entry, std::int64_t local_now) {
    const std::int64_t today = floor_day(local_now);
    std::int64_t start = today + std::int64_t{entry.minute} * 60;
    if (entry.weekday < 0) return start >= local_now ? start : start + day_s;
    // Days ahead to the wanted weekday, 0 to 6: from Wednesday (3) to Friday (5) it is 2, from
    // Saturday (6) it is -1 + 7 = 6. With 0 the start may already have passed today, and the next
    // line then adds a week.
    start += ((entry.weekday - weekday_of(local_now)) % 7 + 7) % 7 * day_s;
    return start >= local_now ? start : start + week_s;
}

LocalClock machine_clock() { return LocalClock{machine_local_seconds, machine_utc_seconds}; }

std::optional<ScheduledStart> next_scheduled_start(const std::vector<ScheduleEntry>& schedule, std::int64_t now_ms,
                                                   const LocalClock& machine) {
    // Whole seconds: a start now (within the second) still counts.
    const std::int64_t now_s = now_ms >= 0 ? now_ms / 1000 : (now_ms - 999) / 1000;
    std::optional<ScheduledStart> best;
    for (std::size_t i = 0; i < schedule.size(); ++i) {
        const ScheduleEntry& e = schedule[i];
        std::int64_t utc = 0;
        if (e.utc_offset) {
            const std::int64_t offset = std::int64_t{*e.utc_offset} * 60;
            // The offset is added to reach the entry's clock and taken off again: 20:00 at +01:00
            // comes out as 19:00 UTC.
            utc = next_local_start(e, now_s + offset) - offset;
        } else {
            utc = machine.to_utc(next_local_start(e, machine.to_local(now_s)));
            // A start the clock skipped may come out before now: the next one.
            if (utc < now_s) utc = machine.to_utc(next_local_start(e, machine.to_local(now_s) + 60));
        }
        // When two entries fall on the same moment the earlier one in the list wins. As now was
        // cut to whole seconds, at_ms can lie up to 999 ms before now_ms.
        if (!best || utc * 1000 < best->at_ms) best = ScheduledStart{utc * 1000, i};
    }
    return best;
}
