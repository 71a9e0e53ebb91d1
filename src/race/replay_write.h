// The replay's bytes from the race's events: a subscriber that turns each
// session (from its initialisation to its close) into the file
// docs/replay-format.md describes, one block about every second. It makes
// bytes only; the host writes them where they belong (host/replay_files.h),
// so the race touches no file. It takes every position the race keeps
// (EventInterest::positions).
#pragma once

#include <array>
#include <cstdint>
#include <set>
#include <string>

#include "race/events.h"
#include "race/replay_format.h"

class ReplayEncoder {
public:
    // A block spans at most this many ticks: what a crash can lose.
    static constexpr std::int64_t block_ticks = 30;

    struct Output {
        // A session begins: its file is to be started (named after these).
        bool begin = false;
        std::int32_t number = 0;
        std::int32_t session = 0;
        std::string track;
        std::int64_t start_ms = 0;
        // Whole blocks to append (the file's header before the first).
        std::string bytes;
        // The session closed: its last block is in `bytes`, the file is done.
        bool end = false;
    };

    static EventInterest interest() {
        EventInterest i;
        i.positions = true;
        return i;
    }

    // What the event adds; bytes come once a block is due.
    Output take(const Event& e);
    // The bytes last handed out could not be written: what a reader needs
    // from them (the header, the session and its cars, the track length) goes
    // out again with the next block.
    void lost();

    bool recording() const { return recording_; }

private:
    struct CarState {
        bool seen = false;
        std::int64_t dlong = 0, dstep = 0;
        std::int64_t dlat = 0;
        std::uint32_t head = 0, hstep = 0;
        std::uint8_t flags = 0;
        std::uint32_t dmg = 0;
    };

    void begin(const Event& e, const event::SessionInitialised& d, Output& out);
    // A record at tick `tick` (the race's) with `body` after its tick field.
    void record(replay::Record type, std::int64_t tick, const std::string& body);
    void position(std::int64_t tick, const event::PositionTaken& p);
    void flush_positions();
    void open_block(std::int64_t tick);
    void finish_block(Output& out);
    std::string preamble() const;

    bool recording_ = false;
    std::int64_t init_tick_ = 0;
    std::int64_t last_tick_ = 0;  // of the last record, since the initialisation
    std::string block_;           // the open block, empty when none
    std::int64_t block_tick_ = 0;
    std::string pending_positions_;  // reports at pending_tick_, not yet a record
    std::int64_t pending_tick_ = 0;
    std::array<CarState, replay::max_car + 1> cars_{};

    // The session's record and its cars', for a file whose first block was lost.
    std::string session_body_;
    std::string car_records_;
    std::set<std::int32_t> entrants_;
    std::uint32_t track_length_ = 0;
    bool header_written_ = false, preamble_written_ = false, block_has_preamble_ = false;
    bool last_had_header_ = false, last_had_preamble_ = false, resend_track_length_ = false;
};
