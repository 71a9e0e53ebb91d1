// The one reader of a replay file (race/replay_write.h writes it;
// docs/replay-format.md describes it). A replay may come from anywhere (the
// export takes any file), so it is read within limits and every length and
// field is checked. A damaged file gives what could be read before the damage
// and where the reading stopped.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

struct ReplayReadLimits {
    std::size_t max_file_bytes = std::size_t{64} << 20;
    std::size_t max_block_bytes = std::size_t{1} << 20;  // a block holds about a second
    std::size_t max_reports = 8000000;                   // hours of a full field
    std::size_t max_records = 1000000;                   // records besides the reports
};

namespace replay {

struct Session {
    std::int32_t number = 0;
    std::int32_t kind = 0;  // 0 practice, 2 qualifying, 4 warmup, 6 race
    std::int32_t race_laps = 0;
    std::int64_t start_ms = 0;
    std::uint32_t track_length = 0;
    std::string track;
};
struct Car {
    std::int32_t car = 0;
    std::string name;
    std::string nick;
};
struct Left {
    std::int32_t car = 0;
    std::uint8_t reason = 0;  // as event::LeaveReason
};
struct Start {};
struct Green {
    std::int32_t car = 0;
    std::vector<std::int32_t> behind_line;
};
struct Flag {
    std::int32_t code = 0;
    std::int32_t car = 0;
};
struct Lap {
    std::int32_t car = 0;
    std::int32_t lap = 0;
    std::int64_t lap_ms = -1;
};
struct LapBack {
    std::int32_t car = 0;
    std::int32_t lap = 0;
};
struct Finish {
    std::int32_t car = 0;
    std::int32_t place = 0;
};
struct TrackLength {
    std::uint32_t length = 0;
};
// The reports of one POSITIONS record: Replay::positions[first, first + count).
struct Positions {
    std::size_t first = 0;
    std::size_t count = 0;
};
struct End {};

}  // namespace replay

// One car's report, decoded.
struct ReplayPosition {
    std::uint32_t tick = 0;
    std::uint32_t dlong = 0;
    std::int32_t dlat = 0;
    std::uint32_t orient = 0;  // the top 16 bits as recorded, the rest 0
    std::uint32_t dmg = 0;
    std::uint8_t car = 0;
    std::uint8_t flags = 0;
};

struct ReplayRecord {
    std::int64_t tick = 0;  // since the session's initialisation
    std::variant<replay::Session, replay::Car, replay::Left, replay::Start, replay::Green, replay::Flag, replay::Lap,
                 replay::LapBack, replay::Finish, replay::TrackLength, replay::Positions, replay::End>
        data;
};

struct Replay {
    int ticks_per_second = 0;
    std::optional<replay::Session> session;
    std::vector<ReplayRecord> records;  // in the file's order, the session's own among them
    std::vector<ReplayPosition> positions;
    bool ended = false;          // the session's close is recorded
    std::size_t read_bytes = 0;  // where the reading stopped: the file's size when whole
    std::string damage;          // "damaged at byte N: ..."; empty when whole
};

// The file's bytes as a replay; none, with the reason in one line, when they
// are not a replay file at all (too big, no magic, another version). A
// damaged file still gives what came before the damage.
std::optional<Replay> read_replay(std::string_view bytes, std::string& error, const ReplayReadLimits& limits = {});
