/*
 * Turns the bytes of a replay file into a Replay. After the header come blocks, each framed to its
 * CHECK record and verified by CRC before its records are decoded. The tick and the cars' last
 * reports carry over from record to record, so decoding must follow file order; a SYNC at the head
 * of each block sets the tick outright and clears the cars. The first fault ends the reading, and
 * what was decoded before it is still returned, with the damage described, as long as a SESSION
 * record was among it.
 */
#include "race/replay_read.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <limits>

#include "race/replay_format.h"

namespace {

using replay::Record;

// Ticks since the initialisation fit a report's 32 bits with room to spare.
constexpr std::int64_t max_tick = std::numeric_limits<std::int32_t>::max();

// Why reading stopped and where, as an offset from the start of the file: the block's first byte
// for a framing or check fault, the record's first byte for a decoding fault.
struct Fault {
    std::size_t at;
    std::string reason;
};

// A record's payload, read field by field; `ok` turns false at the first
// field that is missing or out of its range.
class Fields {
public:
    explicit Fields(std::string_view payload) : data_(payload) {}

    // Once a field has failed, later calls read nothing and give 0, so a caller can read a whole
    // record and test ok() once at the end. The range check comes before the callers' narrowing
    // casts, which therefore lose nothing.
    std::uint64_t uv(std::uint64_t max) {
        const auto v = ok_ ? replay::get_uv(data_, at_) : std::nullopt;
        if (!v || *v > max) return fail();
        return *v;
    }
    std::int64_t sv(std::int64_t min, std::int64_t max) {
        const auto v = ok_ ? replay::get_sv(data_, at_) : std::nullopt;
        if (!v || *v < min || *v > max) return static_cast<std::int64_t>(fail());
        return *v;
    }
    std::uint8_t u8() {
        if (!ok_ || at_ >= data_.size()) return static_cast<std::uint8_t>(fail());
        return static_cast<std::uint8_t>(data_[at_++]);
    }
    // A car number, 1 to 63.
    std::int32_t car() {
        const std::uint64_t c = uv(replay::max_car);
        // Zero is refused here; fields where 0 is allowed, such as the car of GREEN and FLAG, are
        // read with uv instead.
        if (c == 0) return static_cast<std::int32_t>(fail());
        return static_cast<std::int32_t>(c);
    }
    std::string text() {
        const std::uint64_t size = uv(replay::max_text);
        // Compares with the bytes left rather than adding size to at_, so the sum cannot wrap; at_
        // never passes the end of the data.
        if (!ok_ || data_.size() - at_ < size) {
            fail();
            return {};
        }
        std::string out(data_.substr(at_, size));
        at_ += size;
        return out;
    }
    bool ok() const { return ok_; }
    // The bytes after what was read.
    std::string_view rest() const { return data_.substr(std::min(at_, data_.size())); }

private:
    // Returns 0 so that a reader can fail and give its value in one statement.
    std::uint64_t fail() {
        ok_ = false;
        return 0;
    }

    std::string_view data_;
    std::size_t at_ = 0;
    bool ok_ = true;
};

// Keeps references to the limits and the result, which must outlive it. Every offset it handles
// counts from the start of the file, header included.
class Reader {
public:
    Reader(std::string_view bytes, const ReplayReadLimits& limits, Replay& out)
        : bytes_(bytes), limits_(limits), out_(out) {}

    // Every whole block from `at` on; the first fault stops it.
    std::optional<Fault> blocks(std::size_t at) {
        while (at < bytes_.size()) {
            std::size_t check_at = 0, end = 0;
            if (auto fault = frame_block(at, check_at, end)) return fault;
            if (auto fault = decode_block(at, check_at)) return fault;
            at = end;
            // Moves only when a block has decoded whole. After a fault inside a block it still
            // marks that block's start, though the records decoded before the fault stay in the
            // result.
            out_.read_bytes = at;
        }
        return std::nullopt;
    }

private:
    // What the next report of a car is predicted from: its last dlong, dlat and 16-bit heading,
    // and the last steps of dlong and heading. Flags and damage hold their last value until a
    // report carries new ones.
    struct CarState {
        bool seen = false;
        std::int64_t dlong = 0, dstep = 0, dlat = 0;
        std::uint32_t head = 0, hstep = 0;
        std::uint8_t flags = 0;
        std::uint32_t dmg = 0;
    };

    // One record's frame at `at`: its type and payload, `next` past it.
    std::optional<std::string> frame(std::size_t at, Record& type, std::string_view& payload, std::size_t& next) const {
        if (at >= bytes_.size()) return "block ends past the end of the file";
        type = static_cast<Record>(static_cast<std::uint8_t>(bytes_[at]));
        std::size_t p = at + 1;
        const auto length = replay::get_uv(bytes_, p);
        // The length can fail in two ways; where p stopped decides the wording: at the end of the
        // bytes it counts as a cut file, before it as a number too big for 64 bits.
        if (!length) return p >= bytes_.size() ? "block ends past the end of the file" : "bad record length";
        if (*length > replay::max_record_payload) return "record longer than 65535 bytes";
        if (bytes_.size() - p < *length) return "block ends past the end of the file";
        payload = bytes_.substr(p, static_cast<std::size_t>(*length));
        next = p + static_cast<std::size_t>(*length);
        return std::nullopt;
    }

    // The block at `at` up to its CHECK (at `check_at`, the block's end at
    // `end`), its framing and its check verified.
    std::optional<Fault> frame_block(std::size_t at, std::size_t& check_at, std::size_t& end) const {
        Record type{};
        std::string_view payload;
        std::size_t p = at, next = 0;
        bool first = true;
        for (;;) {
            // Measures the records already framed, so the one framed next may still run past the
            // limit. Together with the file's size this bounds the search for a CHECK.
            if (p - at > limits_.max_block_bytes) return Fault{at, "block longer than the limit"};
            if (auto problem = frame(p, type, payload, next)) return Fault{at, *problem};
            if (first && type != Record::Sync) return Fault{at, "block does not begin with SYNC"};
            first = false;
            if (type == Record::Check) break;
            p = next;
        }
        std::size_t q = 0;
        // The CHECK payload opens with a tick field, like every record, which is stepped over
        // here; the stored CRC is the four bytes after it, lowest byte first. Bytes 26 39 F4 CB
        // give 0xCBF43926.
        if (!replay::get_uv(payload, q) || payload.size() - q < 4) return Fault{at, "CHECK record too short"};
        std::uint32_t stored = 0;
        for (int i = 0; i < 4; ++i)
            stored |= static_cast<std::uint32_t>(static_cast<std::uint8_t>(payload[q + i])) << (8 * i);
        // The CRC covers the block from the first byte of SYNC up to, but not including, the CHECK
        // record's type byte.
        if (stored != replay::crc32(bytes_.substr(at, p - at))) return Fault{at, "block check failed"};
        check_at = p;
        end = next;
        return std::nullopt;
    }

    std::optional<Fault> decode_block(std::size_t at, std::size_t check_at) {
        Record type{};
        std::string_view payload;
        std::size_t next = 0;
        for (std::size_t p = at; p < check_at; p = next) {
            frame(p, type, payload, next);  // framed whole by frame_block
            if (auto problem = decode(type, payload)) return Fault{p, *problem};
        }
        return std::nullopt;
    }

    void add(std::int64_t tick, decltype(ReplayRecord::data) data) { out_.records.push_back({tick, std::move(data)}); }

    // Applies one record to the reader's state and the result, or returns what is wrong with it.
    // The first field is the tick: absolute in a SYNC, otherwise the ticks since the previous
    // record. SYNC 300, then records with 5 and 2, stand at 300, 305 and 307.
    std::optional<std::string> decode(Record type, std::string_view payload) {
        Fields f(payload);
        const std::uint64_t tick_field = f.uv(static_cast<std::uint64_t>(max_tick));
        if (!f.ok()) return "bad tick";
        if (type == Record::Sync) {
            if (static_cast<std::int64_t>(tick_field) < tick_) return "tick goes backwards";
            tick_ = static_cast<std::int64_t>(tick_field);
            // Without this a block would depend on the one before it; after it each car's next
            // report carries full values instead of differences.
            cars_.fill(CarState{});
            return std::nullopt;
        }
        tick_ += static_cast<std::int64_t>(tick_field);
        if (tick_ > max_tick) return "tick out of range";
        if (type == Record::Check) return std::nullopt;
        const bool known = type >= Record::Session && type <= Record::End;
        // The tick above has already moved on, so a skipped record's ticks still count for those
        // after it.
        if (!known) return std::nullopt;  // a later record of version 1: skipped
        if (type == Record::Session) {
            if (out_.session) return "a second SESSION record";
        } else if (!out_.session) {
            return "record before the SESSION record";
        }
        // Positions makes the same test itself, in positions().
        if (type != Record::Positions && out_.records.size() >= limits_.max_records) return "too many records";

        switch (type) {
        case Record::Session: {
            replay::Session s;
            s.number = static_cast<std::int32_t>(f.uv(std::numeric_limits<std::int32_t>::max()));
            s.kind = static_cast<std::int32_t>(f.uv(255));
            s.race_laps = static_cast<std::int32_t>(f.uv(std::numeric_limits<std::int32_t>::max()));
            s.start_ms = static_cast<std::int64_t>(f.uv(std::numeric_limits<std::int64_t>::max()));
            s.track_length = static_cast<std::uint32_t>(f.uv(0xFFFFFFFFu));
            s.track = f.text();
            if (!f.ok()) return "bad SESSION record";
            // Kept twice: here for direct access and as the test that a session was read, and in
            // the records at its place in the order. The copy must precede the move.
            out_.session = s;
            add(tick_, std::move(s));
            break;
        }
        case Record::Car: {
            replay::Car c;
            c.car = f.car();
            c.name = f.text();
            c.nick = f.text();
            if (!f.ok()) return "bad CAR record";
            // The number may now belong to another car, so its next report must not be predicted
            // from the old one's, nor inherit its flags and damage.
            cars_[static_cast<std::size_t>(c.car)] = CarState{};
            add(tick_, std::move(c));
            break;
        }
        case Record::Left: {
            // Braces evaluate their parts from left to right, so the car is read before the byte,
            // as they lie in the payload.
            replay::Left l{f.car(), f.u8()};
            if (!f.ok()) return "bad LEFT record";
            add(tick_, l);
            break;
        }
        case Record::Start: add(tick_, replay::Start{}); break;
        case Record::Green: {
            replay::Green g;
            g.car = static_cast<std::int32_t>(f.uv(replay::max_car));
            const std::uint64_t count = f.uv(replay::max_car + 1);
            // Testing ok() in the loop stops it at the first bad number, so a large count over a
            // short payload does not fill the list with zeros.
            for (std::uint64_t i = 0; i < count && f.ok(); ++i) g.behind_line.push_back(f.car());
            if (!f.ok()) return "bad GREEN record";
            add(tick_, std::move(g));
            break;
        }
        case Record::Flag: {
            replay::Flag fl;
            fl.code = static_cast<std::int32_t>(f.uv(0xFFFF));
            fl.car = static_cast<std::int32_t>(f.uv(replay::max_car));
            if (!f.ok()) return "bad FLAG record";
            add(tick_, fl);
            break;
        }
        case Record::Lap: {
            replay::Lap l;
            l.car = f.car();
            l.lap = static_cast<std::int32_t>(f.sv(-1, std::numeric_limits<std::int32_t>::max()));
            l.lap_ms = f.sv(-1, std::numeric_limits<std::int64_t>::max());
            if (!f.ok()) return "bad LAP record";
            add(tick_, l);
            break;
        }
        case Record::LapBack: {
            replay::LapBack l;
            l.car = f.car();
            l.lap = static_cast<std::int32_t>(f.sv(-1, std::numeric_limits<std::int32_t>::max()));
            if (!f.ok()) return "bad LAP_BACK record";
            add(tick_, l);
            break;
        }
        case Record::Finish: {
            replay::Finish fin;
            fin.car = f.car();
            fin.place = static_cast<std::int32_t>(f.uv(std::numeric_limits<std::int32_t>::max()));
            // Places count from 1.
            if (!f.ok() || fin.place == 0) return "bad FINISH record";
            add(tick_, fin);
            break;
        }
        case Record::TrackLength: {
            replay::TrackLength t{static_cast<std::uint32_t>(f.uv(0xFFFFFFFFu))};
            if (!f.ok()) return "bad TRACK_LENGTH record";
            add(tick_, t);
            break;
        }
        case Record::Positions: {
            // A record that does not decode to its end gives none of its reports.
            const std::size_t first = out_.positions.size();
            auto problem = positions(f.rest());
            // The cars' states stay partly advanced, which does no harm: the problem returned here
            // ends the reading.
            if (problem) out_.positions.resize(first);
            return problem;
        }
        case Record::End:
            // Only noted; any blocks that follow are still read.
            out_.ended = true;
            add(tick_, replay::End{});
            break;
        default: break;
        }
        return std::nullopt;
    }

    // Decodes the reports packed into one POSITIONS record. They go into one list shared by the
    // whole file, and the record added at the end says which stretch of it is its own.
    std::optional<std::string> positions(std::string_view data) {
        if (out_.records.size() >= limits_.max_records) return "too many records";
        const std::size_t first = out_.positions.size();
        std::size_t at = 0;
        while (at < data.size()) {
            if (out_.positions.size() >= limits_.max_reports) return "too many car reports";
            // Example: 0xC5 is car 5 with a state byte following (0x40) and steady (0x80). The
            // mask's highest value is 63, so the number always fits cars_.
            const auto head = static_cast<std::uint8_t>(data[at++]);
            const std::int32_t number = head & replay::head_car_mask;
            if (number == 0) return "car report without a car";
            CarState& c = cars_[static_cast<std::size_t>(number)];
            if ((head & replay::head_state_follows) != 0) {
                if (at >= data.size()) return "car report cut short";
                const auto state = static_cast<std::uint8_t>(data[at++]);
                // An unknown bit might announce a field of unknown length, and the rest of the
                // record could then not be located.
                if ((state & ~(replay::state_flags_follow | replay::state_damage_follows)) != 0)
                    return "unknown car report state";
                if ((state & replay::state_flags_follow) != 0) {
                    if (at >= data.size()) return "car report cut short";
                    c.flags = static_cast<std::uint8_t>(data[at++]);
                }
                if ((state & replay::state_damage_follows) != 0) {
                    const auto dmg = replay::get_uv(data, at);
                    if (!dmg || *dmg > 0xFFFFFFFFu) return "bad damage in a car report";
                    c.dmg = static_cast<std::uint32_t>(*dmg);
                }
            }
            const auto rd = replay::get_sv(data, at);
            // A steady report stores only the dlong residual. The zeros here mean dlat as before
            // and the heading turning by the same step again.
            std::optional<std::int64_t> ra = 0, rh = 0;
            if ((head & replay::head_steady) == 0) {
                ra = replay::get_sv(data, at);
                rh = replay::get_sv(data, at);
            }
            if (!rd || !ra || !rh) return "car report cut short";
            // Residuals beyond any field's range are damage before any sum is made.
            constexpr std::int64_t span = std::int64_t{1} << 33;
            // Bounded before the sums: dlong and its step stay within 32-bit magnitudes, so adding
            // a residual of at most 2^33 cannot overflow 64 bits.
            if (*rd < -span || *rd > span || *ra < -span || *ra > span) return "car report out of range";
            if (*rh < -32768 || *rh > 32767) return "heading out of range";
            std::int64_t dlong, dlat;
            std::uint32_t head16;
            if (!c.seen) {
                dlong = *rd;
                dlat = *ra;
                // The first report carries the values themselves. The heading comes signed and is
                // kept as 16 bits: -16384 becomes 49152, or 0xC0000000 once shifted into orient.
                head16 = static_cast<std::uint16_t>(*rh);
                c.dstep = 0;
                c.hstep = 0;
                c.seen = true;
            } else {
                // The residual is the difference from moving on by the same step again: dlong
                // 1000, step 50 and residual 3 give 1053, and the new step is 53. dlat is
                // predicted as unchanged.
                dlong = c.dlong + c.dstep + *rd;
                dlat = c.dlat + *ra;
                // The heading wraps at 65536: 65530 with step 10 and residual 0 gives 4, and the
                // step computed below comes out as 10 again.
                head16 = static_cast<std::uint16_t>(c.head + c.hstep + static_cast<std::uint32_t>(*rh));
                // Both steps need the previous values in c, so they are taken before c is updated
                // further down.
                c.dstep = dlong - c.dlong;
                c.hstep = static_cast<std::uint16_t>(head16 - c.head);
            }
            if (dlong < 0 || dlong > 0xFFFFFFFFll) return "dlong out of range";
            if (dlat < std::numeric_limits<std::int32_t>::min() || dlat > std::numeric_limits<std::int32_t>::max())
                return "dlat out of range";
            c.dlong = dlong;
            c.dlat = dlat;
            c.head = head16;
            ReplayPosition p;
            p.tick = static_cast<std::uint32_t>(tick_);
            p.dlong = static_cast<std::uint32_t>(dlong);
            p.dlat = static_cast<std::int32_t>(dlat);
            p.orient = head16 << replay::heading_shift;
            p.dmg = c.dmg;
            p.car = static_cast<std::uint8_t>(number);
            p.flags = c.flags;
            out_.positions.push_back(p);
        }
        // Start and count in the shared list: with 40 reports before and 3 here, {40, 3}. An empty
        // record is still added, with count 0.
        add(tick_, replay::Positions{first, out_.positions.size() - first});
        return std::nullopt;
    }

    std::string_view bytes_;
    const ReplayReadLimits& limits_;
    Replay& out_;
    std::int64_t tick_ = 0;
    std::array<CarState, replay::max_car + 1> cars_{};
};

}  // namespace

// Returns nothing, with error set, when the file is too large, its header is unusable or no
// session could be read. Damage after the session is no failure: the Replay comes back with
// `damage` filled, so a caller must look at that too.
std::optional<Replay> read_replay(std::string_view bytes, std::string& error, const ReplayReadLimits& limits) {
    if (bytes.size() > limits.max_file_bytes) {
        error = "larger than " + std::to_string(limits.max_file_bytes) + " bytes: not a replay file";
        return std::nullopt;
    }
    // Tested before the header's length, so a short foreign file is called no replay, while one
    // with the right magic but fewer than 10 bytes is reported as cut short.
    if (bytes.size() < replay::magic.size() ||
        std::memcmp(bytes.data(), replay::magic.data(), replay::magic.size()) != 0) {
        error = "not a replay file";
        return std::nullopt;
    }
    if (bytes.size() < replay::header_size) {
        error = "replay file cut short in its header";
        return std::nullopt;
    }
    const auto version = static_cast<std::uint8_t>(bytes[replay::magic.size()]);
    if (version != replay::version) {
        error = "replay version " + std::to_string(version) + " is not supported";
        return std::nullopt;
    }
    Replay out;
    out.ticks_per_second = static_cast<std::uint8_t>(bytes[replay::magic.size() + 1]);
    if (out.ticks_per_second == 0) {
        error = "replay file with 0 ticks a second";
        return std::nullopt;
    }
    // Set before reading, so a file whose first block is bad still counts its header as read.
    out.read_bytes = replay::header_size;
    Reader reader(bytes, limits, out);
    if (const auto fault = reader.blocks(replay::header_size))
        out.damage = "damaged at byte " + std::to_string(fault->at) + ": " + fault->reason;
    if (!out.session) {
        // Nothing of the session read: the file is of no use.
        error = out.damage.empty() ? "replay file without its session" : out.damage;
        return std::nullopt;
    }
    return out;
}
