/*
 * Turns one session's events into replay bytes, in blocks that each end with a checksum. take()
 * hands an initialisation to begin(), which resets the state and gives out the first block at
 * once; later events become records in block_, with car reports gathered in pending_positions_
 * first. Ticks are stored as steps from last_tick_ and reports as differences from the car's
 * previous one, and open_block() restarts both, so a block can be decoded without those before it.
 * The last_had_ marks describe the latest Output only, so lost() has to be called before the next
 * take().
 */
#include "race/replay_write.h"

#include <algorithm>
#include <type_traits>
#include <variant>

#include "protocol/wire.h"

namespace {

using replay::put_sv;
using replay::put_uv;
using replay::Record;

// A record whole: its type, its length, its tick field, then `body`.
std::string framed(Record type, std::int64_t tick_field, const std::string& body) {
    // The length written covers the tick field as well as the body, so it has to be taken from the
    // joined payload. Callers pass a tick field that is never negative.
    std::string payload;
    put_uv(payload, static_cast<std::uint64_t>(tick_field));
    payload += body;
    std::string out(1, static_cast<char>(type));
    put_uv(out, payload.size());
    out += payload;
    return out;
}

// A bare cast would turn -1 into 2^64 - 1; here a negative value is written as 0.
std::uint64_t unsigned_of(std::int64_t v) { return static_cast<std::uint64_t>(std::max<std::int64_t>(v, 0)); }

// The upper bound keeps the number a legal index into cars_, which has max_car + 1 places.
bool valid_car(std::int32_t car) { return car >= 1 && car <= replay::max_car; }

// A POSITIONS record stays well under the payload limit; a client that sends
// a burst of reports in one tick gets a second record at the same tick.
constexpr std::size_t positions_split = 60000;

}  // namespace

// The common reflected CRC-32, as zlib computes it: "123456789" gives 0xCBF43926. The table is
// built on the first call and kept.
std::uint32_t replay::crc32(std::string_view data) {
    static const auto table = [] {
        std::array<std::uint32_t, 256> t{};
        for (std::uint32_t i = 0; i < 256; ++i) {
            std::uint32_t c = i;
            for (int k = 0; k < 8; ++k) c = (c & 1) != 0 ? 0xEDB88320u ^ (c >> 1) : c >> 1;
            t[i] = c;
        }
        return t;
    }();
    std::uint32_t crc = 0xFFFFFFFFu;
    for (const char ch : data) crc = table[(crc ^ static_cast<std::uint8_t>(ch)) & 0xFF] ^ (crc >> 8);
    return crc ^ 0xFFFFFFFFu;
}

ReplayEncoder::Output ReplayEncoder::take(const Event& e) {
    Output out;
    // Cleared on every call, even one that gives out no bytes.
    last_had_header_ = last_had_preamble_ = false;
    if (const auto* init = std::get_if<event::SessionInitialised>(&e.data)) {
        begin(e, *init, out);
        return out;
    }
    // Events before an initialisation or after the close leave nothing in the file.
    if (!recording_) return out;
    // Checked before the event is added, so a late event starts the next block: with a block
    // opened at tick 10, an event at 39 still joins it and one at 40 closes it. No timer does
    // this; a block waits for the next event.
    if (!block_.empty() && e.tick - init_tick_ - block_tick_ >= block_ticks) finish_block(out);

    std::visit(
        [&](const auto& d) {
            using T = std::decay_t<decltype(d)>;
            // An event type without a branch below writes no record.
            std::string body;
            if constexpr (std::is_same_v<T, event::PositionTaken>) {
                position(e.tick, d);
            } else if constexpr (std::is_same_v<T, event::SessionClosed>) {
                record(Record::End, e.tick, body);
                // Finished here because recording_ goes false, and no later event would bring
                // these bytes out.
                finish_block(out);
                out.end = true;
                recording_ = false;
            } else if constexpr (std::is_same_v<T, event::CarLeft>) {
                // This leaves the lambda only; take() still returns a block finished above.
                if (entrants_.count(d.car) == 0) return;
                put_uv(body, unsigned_of(d.car));
                body += static_cast<char>(d.reason);
                record(Record::Left, e.tick, body);
            } else if constexpr (std::is_same_v<T, event::SessionStarted>) {
                record(Record::Start, e.tick, body);
            } else if constexpr (std::is_same_v<T, event::SessionGreen>) {
                put_uv(body, unsigned_of(d.car));
                put_uv(body, d.behind_line.size());
                for (const std::int32_t car : d.behind_line) put_uv(body, unsigned_of(car));
                record(Record::Green, e.tick, body);
            } else if constexpr (std::is_same_v<T, event::FlagShown>) {
                put_uv(body, unsigned_of(d.code));
                put_uv(body, unsigned_of(d.car));
                record(Record::Flag, e.tick, body);
            } else if constexpr (std::is_same_v<T, event::LapCompleted>) {
                put_uv(body, unsigned_of(d.car));
                put_sv(body, d.lap);
                // Signed, so that a lap time of -1 survives; unsigned_of() would make it 0.
                put_sv(body, d.lap_ms);
                record(Record::Lap, e.tick, body);
            } else if constexpr (std::is_same_v<T, event::LapTakenBack>) {
                put_uv(body, unsigned_of(d.car));
                put_sv(body, d.lap);
                record(Record::LapBack, e.tick, body);
            } else if constexpr (std::is_same_v<T, event::CarFinished>) {
                put_uv(body, unsigned_of(d.car));
                put_uv(body, unsigned_of(d.position));
                record(Record::Finish, e.tick, body);
            } else if constexpr (std::is_same_v<T, event::Standings>) {
                // Standings are used for the track length alone, and only when it changes.
                if (d.track_length == track_length_) return;
                track_length_ = d.track_length;
                put_uv(body, track_length_);
                record(Record::TrackLength, e.tick, body);
            }
        },
        e.data);
    return out;
}

// Writes nothing itself. It clears marks: finish_block() looks at the header's, open_block() at
// those for the session, its cars and the track length. Other records in the lost bytes are not
// sent again.
void ReplayEncoder::lost() {
    if (last_had_header_) header_written_ = false;
    if (last_had_preamble_) preamble_written_ = false;
    resend_track_length_ = true;
}

void ReplayEncoder::begin(const Event& e, const event::SessionInitialised& d, Output& out) {
    recording_ = true;
    init_tick_ = e.tick;
    last_tick_ = 0;
    block_.clear();
    pending_positions_.clear();
    entrants_.clear();
    track_length_ = d.track_length;
    header_written_ = preamble_written_ = resend_track_length_ = false;

    // Kept as a member, like car_records_, so that open_block() can write it again after lost().
    session_body_.clear();
    put_uv(session_body_, unsigned_of(d.number));
    put_uv(session_body_, unsigned_of(d.session));
    put_uv(session_body_, unsigned_of(d.laps));
    put_uv(session_body_, unsigned_of(e.wall_ms));
    put_uv(session_body_, d.track_length);
    replay::put_text(session_body_, d.track);
    car_records_.clear();
    for (const SessionTiming::Entrant& car : d.entrants) {
        // A car skipped here is not in entrants_ either, so its leaving is not recorded later.
        if (!valid_car(car.car)) continue;
        entrants_.insert(car.car);
        std::string body;
        put_uv(body, static_cast<std::uint64_t>(car.car));
        replay::put_text(body, car.name);
        replay::put_text(body, car.nick);
        car_records_ += framed(Record::Car, 0, body);
    }

    // The session and its cars are on disk at once, before anyone drives.
    open_block(0);
    finish_block(out);
    out.begin = true;
    out.number = d.number;
    out.session = d.session;
    out.track = d.track;
    out.start_ms = e.wall_ms;
}

void ReplayEncoder::record(Record type, std::int64_t tick, const std::string& body) {
    // Waiting reports came earlier and must go first; this also moves last_tick_, which the next
    // line reads. The test on the type stops the recursion, as flush_positions() calls back into
    // record().
    if (type != Record::Positions) flush_positions();
    const std::int64_t at = std::max(tick - init_tick_, last_tick_);  // ticks never go backwards
    if (block_.empty()) open_block(at);
    block_ += framed(type, at - last_tick_, body);
    last_tick_ = at;
}

void ReplayEncoder::open_block(std::int64_t tick) {
    // Sync carries the whole tick since the initialisation, where later records carry a step: 3
    // for a record at 103 after one at 100.
    block_ = framed(Record::Sync, tick, {});
    block_has_preamble_ = false;
    block_tick_ = tick;
    last_tick_ = tick;
    // Forgets earlier reports, so each car's first one in the block is written in full.
    cars_.fill(CarState{});
    if (!preamble_written_) {
        block_ += framed(Record::Session, 0, session_body_);
        block_ += car_records_;
        preamble_written_ = true;
        block_has_preamble_ = true;
    }
    if (resend_track_length_ && track_length_ != 0) {
        std::string body;
        put_uv(body, track_length_);
        block_ += framed(Record::TrackLength, 0, body);
    }
    resend_track_length_ = false;
}

void ReplayEncoder::position(std::int64_t tick, const event::PositionTaken& p) {
    if (!valid_car(p.car)) return;
    const std::int64_t at = std::max(tick - init_tick_, last_tick_);
    // One record holds one tick's reports, so a new tick closes the waiting one.
    if (!pending_positions_.empty() && (at != pending_tick_ || pending_positions_.size() > positions_split))
        flush_positions();
    if (block_.empty()) open_block(at);
    pending_tick_ = at;

    CarState& c = cars_[static_cast<std::size_t>(p.car)];
    const auto head = static_cast<std::uint16_t>(p.orient >> replay::heading_shift);
    const std::int64_t dlong = p.dlong, dlat = p.dlat;
    std::int64_t rd, ra;
    std::int16_t rh;
    if (!c.seen) {
        rd = dlong;
        ra = dlat;
        rh = static_cast<std::int16_t>(head);
        c.dstep = 0;
        c.hstep = 0;
        c.seen = true;
    } else {
        // The car is expected to repeat its last step, and only the error is stored. For dlong
        // 1000, 1050, 1101 that gives 1000, 50, 1.
        rd = dlong - (c.dlong + c.dstep);
        ra = dlat - c.dlat;
        // Taken modulo 2^16, so a turn through zero stays small: from 65530 to 4 is 10, not
        // -65526.
        rh = static_cast<std::int16_t>(static_cast<std::uint16_t>(head - (c.head + c.hstep)));
        c.dstep = dlong - c.dlong;
        c.hstep = static_cast<std::uint16_t>(head - c.head);
    }
    c.dlong = dlong;
    c.dlat = dlat;
    c.head = head;

    // In a fresh block the previous flags and damage count as 0, so a first report omits them when
    // they are 0.
    std::uint8_t state = 0;
    if (p.flags != c.flags) state |= replay::state_flags_follow;
    if (p.dmg != c.dmg) state |= replay::state_damage_follows;
    c.flags = p.flags;
    c.dmg = p.dmg;
    const bool steady = ra == 0 && rh == 0;

    std::string& out = pending_positions_;
    out +=
        static_cast<char>(p.car | (state != 0 ? replay::head_state_follows : 0) | (steady ? replay::head_steady : 0));
    if (state != 0) {
        out += static_cast<char>(state);
        if ((state & replay::state_flags_follow) != 0) out += static_cast<char>(p.flags);
        if ((state & replay::state_damage_follows) != 0) put_uv(out, p.dmg);
    }
    put_sv(out, rd);
    if (!steady) {
        put_sv(out, ra);
        put_sv(out, rh);
    }
}

void ReplayEncoder::flush_positions() {
    if (pending_positions_.empty()) return;
    std::string body;
    // Emptied before record() runs; the initial tick is added back because record() subtracts it.
    body.swap(pending_positions_);
    record(Record::Positions, pending_tick_ + init_tick_, body);
}

void ReplayEncoder::finish_block(Output& out) {
    flush_positions();
    if (block_.empty()) return;
    std::string check;
    // Covers the block from its Sync record on, but neither the file header nor the Check record.
    // The bytes go out lowest first: 0x12345678 as 78 56 34 12.
    const std::uint32_t crc = replay::crc32(block_);
    for (int i = 0; i < 4; ++i) check += static_cast<char>((crc >> (8 * i)) & 0xFF);
    if (!header_written_) {
        out.bytes.append(reinterpret_cast<const char*>(replay::magic.data()), replay::magic.size());
        out.bytes += static_cast<char>(replay::version);
        out.bytes += static_cast<char>(ticks_per_second);
        header_written_ = true;
        last_had_header_ = true;
    }
    out.bytes += block_;
    out.bytes += framed(Record::Check, 0, check);
    // Joined with the old value because one take() can finish two blocks: one that is due, then
    // the one holding End.
    last_had_preamble_ = last_had_preamble_ || block_has_preamble_;
    block_.clear();
}
