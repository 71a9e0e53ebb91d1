// The timing of one session: the only place that decides a car's laps, lap
// times, best and last lap, total time, gap and place. The race tells it
// what happened at the line (crossings, the green, finishes, cars leaving);
// everything that shows timing (the game's standings record, the console's
// tables, the results files, the live page) reads what it decides.
//
// The rules, as docs/operator-guide.md states them for the people who check results:
// - Laps are counted at the line. In a race the count starts at the green: a
//   car that is in the second half of the lap then first crosses to lap 0.
//   Other sessions count from their start; the first crossing ends lap 1.
// - A lap runs from one crossing to the next. Lap 1 of a race runs from the
//   green, so a finished car's lap times add up to its total; lap 1 of the
//   other sessions has no timed start (the car came from the pits or the
//   grid) and is untimed.
// - Best lap: the fastest lap from 2 on (lap 1 is never a lap from line to
//   line); a tie goes to the one set first.
// - A car that backs over the line loses its last lap: the lap is driven
//   again, timed from the crossing before it.
// - A race's total runs from the green to the car's last counted crossing.
// - Gap in a race, at the line: when a car completed its last lap, the leader
//   had completed as many laps (the time between the two crossings) or more
//   (laps down). A car that crossed before the leader has none. Other
//   sessions: best lap against the leader's.
// - Interval: the same rule against the car one place ahead instead of the
//   leader (the leader and the second car have the same gap and interval).
// - Places: a race by finishing order, then the cars still out by laps and
//   distance, then those who left by laps and when they last crossed; other
//   sessions by best lap, cars without one last by laps.
// - Penalties, given by the stewards after the session (apply_penalties): a
//   time penalty adds to a race car's total, so among the cars that finished
//   (or left) on the same lap count the order is by total with penalties;
//   gaps and intervals between cars on the same lap count are their totals'
//   difference with penalties (cars laps apart keep theirs at the line). It applies to a car with a race time that
//   finished or left; a timed session is classified by best lap, where added
//   time means nothing, and a car still out when a race was stopped is placed
//   by distance: both are refused. A disqualified car is placed last (the
//   disqualified in their earlier order), marked, with no gap. The rest of a
//   row (its laps, lap times, finishing order, lap chart) is what happened.
//
// Works on ticks handed in; never touches a clock.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

enum class ResultStatus : std::uint8_t { Running, Finished, Disconnected, Kicked };
const char* result_status_name(ResultStatus status);

// One car's line in a classification.
// A car's link over the session (LinkFigures, the counts since the session
// was initialised; the round trip over the minute before it ended or the car left).
struct RowLink {
    std::uint64_t packets_in = 0;
    std::uint64_t packets_out = 0;
    std::uint64_t damaged_frames = 0;
    std::uint64_t resent_blocks = 0;
    std::uint64_t duplicate_blocks = 0;
    std::int64_t round_trip_median_ms = -1;  // -1: none measured
    std::int64_t round_trip_p95_ms = -1;
    bool operator==(const RowLink&) const = default;
};

struct ResultRow {
    std::int32_t position = 0;  // 1-based place
    std::int32_t car = 0;
    std::string name;
    std::string nick;
    // Times in ms, -1 for none. They are differences of the session's clock
    // read at the line (ticks to whole ms), so a race's lap times add up to
    // its total to the millisecond.
    std::int32_t laps = 0;       // laps completed in the classification
    std::int64_t total_ms = -1;  // race: from the green to the last counted crossing
    // Gap to the leader: laps down when gap_laps > 0, else ms; -1: none.
    std::int64_t gap_ms = -1;
    std::int32_t gap_laps = 0;
    // Interval to the car one place ahead, by the gap's rule: laps when
    // interval_laps > 0, else ms; -1: none.
    std::int64_t interval_ms = -1;
    std::int32_t interval_laps = 0;
    std::int64_t best_lap_ms = -1;
    std::int32_t best_lap_number = 0;
    std::int64_t last_lap_ms = -1;
    std::vector<std::int64_t> lap_ms;           // lap k+1 at index k; -1 when untimed
    std::vector<std::int32_t> position_at_lap;  // race: the place it held when it completed lap k+1
    ResultStatus status = ResultStatus::Running;
    std::int32_t status_lap = 0;  // the lap at which it left
    std::int32_t finish_position = 0;
    bool white = false;       // it has been shown its last lap
    std::uint32_t dlong = 0;  // last known distance along the lap
    // The stewards' decisions on it (apply_penalties): time added to its
    // total, or out: the row stays, placed last, and scores nothing in a
    // championship.
    std::int64_t penalty_ms = 0;
    bool disqualified = false;
    std::optional<RowLink> link;  // none: the car's link was not measured
};

// A steward's decision on one car after its session.
enum class PenaltyKind : std::uint8_t { Time, Disqualified };
const char* penalty_kind_name(PenaltyKind kind);  // "time", "dsq"

struct Penalty {
    std::int32_t car = 0;
    std::string name;  // the driver's name in the classification
    PenaltyKind kind = PenaltyKind::Time;
    std::int32_t seconds = 0;  // a time penalty's; 0 for a disqualification
    std::string reason;        // one line, may be empty
    bool operator==(const Penalty&) const = default;
};

// The bounds of what a session carries, which the operator's command and the
// results files' reader both hold to.
constexpr std::size_t max_penalties = 64;           // per session
constexpr std::size_t max_penalty_reason = 256;     // bytes
constexpr std::int32_t max_penalty_seconds = 3600;  // one time penalty

struct SessionResult {
    std::int32_t number = 0;   // 1-based, in the order the sessions were initialised this run
    std::int32_t session = 0;  // 0 practice, 2 qualifying, 4 warmup, 6 race
    std::string track;
    std::int64_t start_ms = 0;   // wall clock at the initialisation
    std::int32_t race_laps = 0;  // race only
    bool ended = false;
    std::vector<ResultRow> rows;     // in classification order
    std::vector<Penalty> penalties;  // as given, oldest first (apply_penalties)

    // Laps the untimed ones among a row's, for the views that say so.
    static std::int32_t untimed_laps(const ResultRow& r);
};

// What a crossing of the line forwards made of it.
struct Crossing {
    std::int32_t lap = 0;         // the car's count after it (the game's count: -1, 0, 1, ...)
    std::int64_t lap_ticks = -1;  // the lap it completed; -1: none or untimed
    std::int64_t lap_ms = -1;
};

// Why `p` cannot be given in the session classified as `as_run` that already
// carries `given`; empty when it can. One line, without the command's name.
std::string penalty_refusal(const SessionResult& as_run, const std::vector<Penalty>& given, const Penalty& p);
// The session's classification as it ran (as SessionTiming closed it) with
// `penalties` applied, by the rules above; with none it is `as_run` itself.
SessionResult apply_penalties(const SessionResult& as_run, const std::vector<Penalty>& penalties);

class SessionTiming {
public:
    // A new session; rows for `cars` (number, name, nick) in that order.
    struct Entrant {
        std::int32_t car;
        std::string name;
        std::string nick;
    };
    void begin(std::int32_t number, std::int32_t session, std::string track, std::int64_t start_ms,
               std::int32_t race_laps, std::int64_t tick, const std::vector<Entrant>& cars);
    // The session's clock starts (the green): a race counts its laps from here;
    // `behind_line` lists the cars that must reach the line first (lap -1).
    void green(std::int64_t tick, const std::vector<std::int32_t>& behind_line);
    // A crossing of the line forwards, or backwards (a lap taken back).
    Crossing cross_forward(std::int32_t car, std::int64_t tick);
    void cross_backward(std::int32_t car);
    void moved(std::int32_t car, std::uint32_t dlong);
    void white(std::int32_t car);
    // The car takes the chequered flag: its place (1 for the winner).
    std::int32_t finish(std::int32_t car);
    void left(std::int32_t car, bool kicked);
    // The car's link over the session, kept in its row until the session closes.
    void link(std::int32_t car, const RowLink& link);
    // True once every car has finished or left and at least one finished.
    bool race_complete() const;
    // The session ends: what it is now is its result, frozen.
    void close();

    bool open() const { return open_; }
    bool closed() const { return closed_; }
    std::int32_t session() const { return session_; }
    std::int32_t number() const { return number_; }
    bool green_given() const { return green_tick_ >= 0; }

    // The game's own figures for a car: its lap count (-1 until it reaches the
    // line after a race's green), the session time of its last crossing and its
    // best lap in ms (-1 and 0 for none), whether it finished and where.
    std::int32_t laps(std::int32_t car) const;
    std::int32_t line_time_ms(std::int32_t car) const;
    std::int32_t best_lap_ms(std::int32_t car) const;
    bool is_finished(std::int32_t car) const;
    std::int32_t finish_position(std::int32_t car) const;
    std::int32_t finish_count() const { return finish_count_; }

    // Sets a car's count as if it had crossed the line so often (fixtures and
    // benchmarks that start from the middle of a session).
    void set_laps_for_fixture(std::int32_t car, std::int32_t laps);

    // The classification as it stands (every car that took part).
    SessionResult classify() const;
    // A car's place in the classification as a key: the smaller key is ahead.
    // The game's standings sort by it too, once a packet: comparing keys is
    // cheaper than looking both cars up for every comparison. A car that takes
    // no part comes last.
    struct OrderKey {
        std::int64_t first = 0, second = 0, third = 0;
        bool operator<(const OrderKey& o) const {
            if (first != o.first) return first < o.first;
            if (second != o.second) return second < o.second;
            return third < o.third;
        }
    };
    OrderKey order_key(std::int32_t car) const;
    bool before(std::int32_t a, std::int32_t b) const { return order_key(a) < order_key(b); }

private:
    struct Car {
        ResultRow row;                      // name, nick, status, dlong, white, finish, position_at_lap
        std::int32_t laps = 0;              // the game's count; after the finish it counts on
        std::int32_t classified_laps = -1;  // frozen at the finish or when it left; -1: not yet
        // line_ticks[k]: when lap k ended (k = 0: when lap 1 began, -1 when unknown).
        std::vector<std::int64_t> line_ticks;
        std::int64_t last_line_tick = -1;  // the last forward crossing, the lap -1 to 0 one included
        std::int64_t best_ms = -1;
        std::int32_t best_number = 0;
        std::int64_t best_set_tick = -1;
    };
    // The session's clock at a tick, in whole ms: from the green in a race,
    // from the initialisation in the other sessions.
    std::int64_t clock_ms(std::int64_t tick) const;
    // Lap k of the car (from 1) in ms; -1 when untimed.
    std::int64_t lap_ms(const Car& c, std::size_t k) const;
    Car* find(std::int32_t car);
    const Car* find(std::int32_t car) const;
    // The car's row, made on its first report when the session did not list it.
    Car* row(std::int32_t car);
    void index(std::int32_t car);
    std::int32_t shown_laps(const Car& c) const;
    void refresh_best(Car& c) const;
    ResultRow row_of(const Car& c) const;
    std::pair<std::int32_t, std::int64_t> behind(const Car& car, const ResultRow& r, const Car& ahead,
                                                 const ResultRow& ahead_row) const;
    OrderKey key(const Car& c) const;

    bool open_ = false;
    bool closed_ = false;
    std::int32_t number_ = 0;
    std::int32_t session_ = 0;
    std::string track_;
    std::int64_t start_ms_ = 0;
    std::int32_t race_laps_ = 0;
    std::int64_t init_tick_ = 0;
    std::int64_t green_tick_ = -1;
    std::int32_t finish_count_ = 0;
    // At most max_cars rows, room reserved at the start: a row keeps its address.
    static constexpr std::size_t max_cars = 64;
    std::vector<Car> cars_;
    std::array<std::int16_t, 64> index_{};        // car number -> 1 + index into cars_, 0: none
    std::vector<std::int32_t> crossings_at_lap_;  // race: cars that completed lap k+1 so far
    SessionResult frozen_;                        // the result once closed
};
