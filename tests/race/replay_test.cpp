// The replay file: what the encoder makes of the race's events reads back
// as it was, blocks come about every second, and a reader given a file that
// is cut short, altered or foreign keeps what came before the damage and says
// where it stopped.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <variant>
#include <vector>

#include "protocol/messages.h"
#include "race/replay_format.h"
#include "race/replay_read.h"
#include "race/replay_write.h"

namespace {

using ::testing::HasSubstr;

// The recording starts at absolute tick 1000, yet the tests expect file ticks counted from the
// session's initialisation: the close at tick 1400 must read back as 400. A base of zero would
// hide a mix-up of the two.
constexpr std::int64_t init_tick = 1000;

// What one car report should read back as. The tick is relative to the session's start, as in the
// file, and not the absolute tick the event carries.
struct Report {
    std::int64_t tick;
    std::int32_t car;
    std::uint32_t dlong;
    std::int32_t dlat;
    std::uint32_t orient;
    std::uint8_t flags = 0;
    std::uint32_t dmg = 0;
};

// A short race as the race publishes it: three cars, one behind the line at
// the green, one that backs over the line, one kicked, the other two finish.
struct Recording {
    // The encoder's input and the expected answer. Reports stand in the order of their events, so
    // a test can compare the i-th position read with the i-th report.
    std::vector<Event> events;
    std::vector<Report> reports;

    // The wall clock moves one millisecond per tick here, which is not real time; the tests check
    // just the session's start against it.
    void add(std::int64_t tick, EventData data) { events.push_back({init_tick + tick, 1765000000000 + tick, data}); }
    // Use this, not add, for positions: it fills both lists from one value and so keeps them in
    // step.
    void report(const Report& r) {
        reports.push_back(r);
        add(r.tick, event::PositionTaken{r.car, r.dlong, r.dlat, r.orient, r.flags, r.dmg});
    }

    Recording() {
        add(0, event::SessionInitialised{
                   Race, 3, {2, 3, 4}, 5, "SPEEDWY", 0, {{2, "Ann", "ANN"}, {3, "Bo\xe9", "BO"}, {4, "Cy", "CY"}}});
        add(10, event::SessionStarted{Race});
        const std::uint32_t length = 60000;
        // Gives 194 steps, from tick 12 to 398. Cars 2 and 3 report at each of them and car 4 at
        // 145, so a recording holds 533 reports.
        for (std::int64_t t = 12; t < 400; t += 2) {
            if (t == 40) add(t, event::Standings{Race, length, {}});
            // Green and its flag are added ahead of the reports of tick 60, so events of different
            // kinds share one tick and their order matters.
            if (t == 60) add(t, event::SessionGreen{Race, 2, {4}});
            if (t == 60) add(t, event::FlagShown{GreenFlag, 0});
            for (std::int32_t car = 2; car <= 4; ++car) {
                // Car 4 reports for the last time at tick 300 and its CarLeft follows at 302, so
                // no position comes after its departure.
                if (car == 4 && t > 300) continue;  // kicked
                // Speed that changes, a lap wrap, heading through its own wrap,
                // a weave, a flag byte and damage that change now and then.
                const std::uint32_t dlong =
                    static_cast<std::uint32_t>((car * 7000 + t * (390 + car * 3) + t * t / 40) % length);
                // Car 3 climbs by 74 every step, from -300 to 366, then drops back at each
                // multiple of 20. The other cars hold a constant negative value: -2400 for car 2.
                const std::int32_t dlat = car == 3 ? static_cast<std::int32_t>((t % 20) * 37) - 300 : -1200 * car;
                // The heading is the share of the lap driven, scaled to 32 bits: a dlong of 30000
                // out of 60000 gives 0x80000000. The shift needs 64 bits, and the quotient fits in
                // 32 because dlong is below length. Car 2 wraps between ticks 114 and 116, from
                // 59468 to 272, and its heading with it.
                const auto orient = static_cast<std::uint32_t>((static_cast<std::uint64_t>(dlong) << 32) / length);
                // Flags stay zero up to tick 200 and then equal the car number; damage appears for
                // car 2 alone, after tick 250. Both the unchanged and the changed case are thus
                // covered.
                report({t, car, dlong, dlat, orient, static_cast<std::uint8_t>(t > 200 ? car : 0),
                        t > 250 && car == 2 ? 0x00012345u : 0u});
            }
            if (t == 100) add(t, event::LapCompleted{2, 1, 40, 1333});
            if (t == 120) add(t, event::LapTakenBack{3, -1});
            if (t == 150) add(t, event::FlagShown{WhiteFlag, 2});
            if (t == 250) add(t, event::CarFinished{2, 1});
            if (t == 302) add(t, event::CarLeft{4, event::LeaveReason::Kicked, "10.0.0.4:5004", {}});
            if (t == 310)
                add(t, event::CarLeft{9, event::LeaveReason::Closed, "10.0.0.9:5009", {}});  // not in the session
        }
        // The close carries no result, so the replay's end must not depend on one.
        add(400, event::SessionClosed{Race, 5, nullptr});
    }
};

// The whole file as the host would have written it, and each output's bytes.
std::string encode(const std::vector<Event>& events, std::vector<std::string>* outputs = nullptr) {
    // One encoder must see the whole sequence, since it gathers events into blocks between calls.
    ReplayEncoder encoder;
    std::string file;
    for (const Event& e : events) {
        ReplayEncoder::Output out = encoder.take(e);
        file += out.bytes;
        // Many events yield no bytes because they wait for their block. Leaving those out makes
        // the index in outputs the number of the block.
        if (outputs != nullptr && !out.bytes.empty()) outputs->push_back(out.bytes);
    }
    return file;
}

// Picks the records of one type, in file order, each with its tick. Car positions are not among
// them; the reader keeps those in a list of their own.
template <class T>
std::vector<std::pair<std::int64_t, T>> records_of(const Replay& r) {
    std::vector<std::pair<std::int64_t, T>> out;
    for (const ReplayRecord& rec : r.records)
        if (const auto* d = std::get_if<T>(&rec.data)) out.emplace_back(rec.tick, *d);
    return out;
}

TEST(ReplayFormat, NumbersAndTheBlockCheckAsDocumented) {
    // The standard check value of CRC-32 for these nine digits.
    EXPECT_EQ(replay::crc32("123456789"), 0xCBF43926u);
    std::string out;
    // Seven bits go into each byte, lowest first, and the top bit says that more follow. 300 is 2
    // * 128 + 44, so 44 with the top bit set gives 0xAC, then 2.
    replay::put_uv(out, 300);
    EXPECT_EQ(out, "\xAC\x02");
    out.clear();
    // Signed numbers are folded so that small ones of either sign stay short: 0, -1, 1, -2 become
    // 0, 1, 2, 3.
    for (const std::int64_t v : {0, -1, 1, -2}) replay::put_sv(out, v);
    // The length is given because the first byte is zero and would otherwise end the string.
    EXPECT_EQ(out, std::string("\x00\x01\x02\x03", 4));

    // More than 64 bits, or a number the bytes end inside, is refused.
    const std::string too_long(10, '\xFF');
    // The read position is passed in by reference, so it is set back to zero before each case.
    std::size_t at = 0;
    EXPECT_FALSE(replay::get_uv(too_long + '\x01', at));
    at = 0;
    // Nine bytes carry 63 bits, which leaves one bit for the tenth. There a 1 completes the
    // largest 64-bit value, while a 2 would need bit 64.
    EXPECT_FALSE(replay::get_uv(std::string(9, '\xFF') + '\x02', at));
    at = 0;
    EXPECT_EQ(replay::get_uv(std::string(9, '\xFF') + '\x01', at), 0xFFFFFFFFFFFFFFFFull);
    at = 0;
    // Both bytes promise another one, and the input ends.
    EXPECT_FALSE(replay::get_uv("\x80\x80", at));
}

TEST(ReplayFile, EveryReportAndEventReadsBackAsRecorded) {
    const Recording rec;
    const std::string file = encode(rec.events);
    std::string error;
    const auto r = read_replay(file, error);
    ASSERT_TRUE(r) << error;
    EXPECT_EQ(r->damage, "");
    EXPECT_TRUE(r->ended);
    // No bytes are left over after the end record.
    EXPECT_EQ(r->read_bytes, file.size());
    EXPECT_EQ(r->ticks_per_second, 30);

    ASSERT_TRUE(r->session);
    EXPECT_EQ(r->session->number, 5);
    EXPECT_EQ(r->session->kind, Race);
    EXPECT_EQ(r->session->race_laps, 3);
    EXPECT_EQ(r->session->start_ms, 1765000000000);
    EXPECT_EQ(r->session->track, "SPEEDWY");
    const auto cars = records_of<replay::Car>(*r);
    ASSERT_EQ(cars.size(), 3u);
    // The byte 0xE9 is not valid UTF-8 here, so names must pass through as raw bytes without
    // conversion.
    EXPECT_EQ(cars[1].second.name, "Bo\xe9");
    EXPECT_EQ(cars[1].second.nick, "BO");

    // Stops here on a mismatch, since the loop below indexes both lists with the same i.
    ASSERT_EQ(r->positions.size(), rec.reports.size());
    for (std::size_t i = 0; i < rec.reports.size(); ++i) {
        const Report& want = rec.reports[i];
        const ReplayPosition& got = r->positions[i];
        SCOPED_TRACE("report " + std::to_string(i) + " car " + std::to_string(want.car) + " tick " +
                     std::to_string(want.tick));
        EXPECT_EQ(got.tick, want.tick);
        EXPECT_EQ(got.car, want.car);
        EXPECT_EQ(got.dlong, want.dlong);
        EXPECT_EQ(got.dlat, want.dlat);
        // The file keeps the upper 16 bits of the heading. The recorded value has lower bits too,
        // so they are masked off before comparing.
        EXPECT_EQ(got.orient, want.orient & 0xFFFF0000u);
        EXPECT_EQ(got.flags, want.flags);
        EXPECT_EQ(got.dmg, want.dmg);
    }

    const auto green = records_of<replay::Green>(*r);
    ASSERT_EQ(green.size(), 1u);
    // Relative to the session's start: the event itself carried tick 1060.
    EXPECT_EQ(green[0].first, 60);
    EXPECT_EQ(green[0].second.car, 2);
    EXPECT_EQ(green[0].second.behind_line, std::vector<std::int32_t>{4});
    const auto laps = records_of<replay::Lap>(*r);
    ASSERT_EQ(laps.size(), 1u);
    EXPECT_EQ(laps[0].first, 100);
    EXPECT_EQ(laps[0].second.lap, 1);
    EXPECT_EQ(laps[0].second.lap_ms, 1333);
    const auto back = records_of<replay::LapBack>(*r);
    ASSERT_EQ(back.size(), 1u);
    EXPECT_EQ(back[0].second.lap, -1);
    const auto flags = records_of<replay::Flag>(*r);
    ASSERT_EQ(flags.size(), 2u);
    EXPECT_EQ(flags[1].second.code, WhiteFlag);
    EXPECT_EQ(flags[1].second.car, 2);
    // Using at(0) makes a missing record fail the test with an exception, where an index would
    // read past the end.
    EXPECT_EQ(records_of<replay::Finish>(*r).at(0).second.place, 1);
    const auto left = records_of<replay::Left>(*r);
    ASSERT_EQ(left.size(), 1u);  // the car of no session is not in its replay
    EXPECT_EQ(left[0].second.car, 4);
    EXPECT_EQ(left[0].second.reason, static_cast<std::uint8_t>(event::LeaveReason::Kicked));
    EXPECT_EQ(records_of<replay::TrackLength>(*r).at(0).second.length, 60000u);
    EXPECT_EQ(records_of<replay::Start>(*r).at(0).first, 10);
    EXPECT_EQ(records_of<replay::End>(*r).at(0).first, 400);
}

TEST(ReplayFile, BlocksComeAboutEverySecondAndTheFirstAtTheStart) {
    const Recording rec;
    std::vector<std::string> outputs;
    encode(rec.events, &outputs);
    // The header and the session's first block at its initialisation, then one
    // a second (390 ticks of driving), then the last.
    EXPECT_GE(outputs.size(), 13u);
    EXPECT_LE(outputs.size(), 15u);
    EXPECT_EQ(outputs[0].substr(0, replay::magic.size()), std::string(replay::magic.begin(), replay::magic.end()));
    // Starts at 1 because output 0 opens with the file header, ahead of its own SYNC.
    for (std::size_t i = 1; i < outputs.size(); ++i)
        EXPECT_EQ(outputs[i][0], static_cast<char>(replay::Record::Sync)) << "output " << i;
}

// A block the disk had no room for: the next one carries what a reader needs
// of the lost ones, so the file still reads without them.
TEST(ReplayFile, ABlockLostToAFullDiskLeavesAFileThatStillReads) {
    const Recording rec;
    // Output 0 holds the file header and the session, without which nothing can be read; output 3
    // is a block from the middle of the race.
    for (const std::size_t lose : {std::size_t{0}, std::size_t{3}}) {
        SCOPED_TRACE("output " + std::to_string(lose) + " lost");
        ReplayEncoder encoder;
        std::string file;
        std::size_t outputs = 0;
        for (const Event& e : rec.events) {
            ReplayEncoder::Output out = encoder.take(e);
            if (out.bytes.empty()) continue;
            // The encoder has to be told before it takes the next event, so that its next output
            // can restate what went missing. The counter advances for lost outputs as well.
            if (outputs++ == lose)
                encoder.lost();
            else
                file += out.bytes;
        }
        std::string error;
        const auto r = read_replay(file, error);
        ASSERT_TRUE(r) << error;
        // A gap in time is not damage: the blocks on either side are whole.
        EXPECT_EQ(r->damage, "");
        EXPECT_TRUE(r->ended);
        ASSERT_TRUE(r->session);
        EXPECT_EQ(records_of<replay::Car>(*r).size(), 3u);
        EXPECT_EQ(records_of<replay::TrackLength>(*r).back().second.length, 60000u);
        // Output 0 comes from the initialisation event alone, before any car has reported, so
        // losing it need not cost a position.
        if (lose != 0) {
            EXPECT_LT(r->positions.size(), rec.reports.size());
        }
        // After a gap the indexes no longer match, so each position is looked up by tick and car.
        // Exact values show that a block does not build on numbers from the lost one.
        for (const ReplayPosition& p : r->positions) {
            const auto it = std::find_if(rec.reports.begin(), rec.reports.end(),
                                         [&](const Report& w) { return w.tick == p.tick && w.car == p.car; });
            ASSERT_NE(it, rec.reports.end());
            EXPECT_EQ(p.dlong, it->dlong);
            EXPECT_EQ(p.dlat, it->dlat);
        }
    }
}

// The file cut at every length, as a host killed mid-write leaves it: the
// reader keeps the whole blocks before the cut and names the first byte of
// the torn one.
TEST(ReplayFile, ACutFileGivesItsWholeBlocksAndWhereItStops) {
    const Recording rec;
    const std::string file = encode(rec.events);
    std::string error;
    const auto whole = read_replay(file, error);
    ASSERT_TRUE(whole);
    // The longest cut so far that fell exactly on the end of a block; zero while the first block
    // is still incomplete.
    std::size_t last_good = 0;
    // Starts one byte past the header, because a header alone is refused with a different message,
    // and stops short of the full file.
    for (std::size_t cut = replay::header_size + 1; cut < file.size(); ++cut) {
        const auto r = read_replay(std::string_view(file).substr(0, cut), error);
        if (!r) {
            // Only while the session's own block is not whole.
            EXPECT_EQ(last_good, 0u) << "cut at " << cut;
            EXPECT_THAT(error, HasSubstr("damaged at byte 10: block ends past the end of the file"));
            continue;
        }
        // No damage means the cut fell between two blocks. The file then reads cleanly but has not
        // ended, as the end record sits in the last block.
        if (r->damage.empty()) {
            last_good = cut;
            EXPECT_FALSE(r->ended);
            EXPECT_EQ(r->read_bytes, cut);
        } else {
            EXPECT_EQ(r->damage,
                      "damaged at byte " + std::to_string(r->read_bytes) + ": block ends past the end of the file")
                << "cut at " << cut;
            // Bytes of the torn block do not count as read.
            EXPECT_EQ(r->read_bytes, last_good);
        }
        // What is read from a cut file must be a prefix of what the whole file gives, with nothing
        // taken from the torn block.
        ASSERT_LE(r->positions.size(), whole->positions.size());
        for (std::size_t i = 0; i < r->positions.size(); ++i)
            ASSERT_EQ(r->positions[i].dlong, whole->positions[i].dlong) << "cut at " << cut;
    }
}

TEST(ReplayFile, DamageAndForeignFilesAreToldInOneLine) {
    const std::string file = encode(Recording().events);
    std::string error;
    const auto whole = read_replay(file, error);
    ASSERT_TRUE(whole);
    // Where the second block begins: a fault there keeps the first.
    const std::size_t second = [&] {
        // A fresh encoder given just the first event returns the header and the first block, so
        // the size of that output is the offset of the second.
        ReplayEncoder encoder;
        return encoder.take(Recording().events[0]).bytes.size();
    }();

    // Changes a single bit inside the second block and leaves its length as it was, so the check
    // has to catch it.
    std::string flipped = file;
    flipped[second + 20] = static_cast<char>(flipped[second + 20] ^ 0x10);
    // This change also breaks the block's check, yet the missing SYNC is what must be reported.
    std::string no_sync = file;
    no_sync[second] = static_cast<char>(replay::Record::Lap);

    // A case with a refusal expects no replay and that exact error; the others expect a replay
    // that keeps the session and names its damage.
    const struct {
        const char* name;
        std::string bytes;
        ReplayReadLimits limits;
        const char* refusal;  // nullptr: read, with damage
        std::string damage;
    } cases[] = {
        {"a byte altered", flipped, {}, nullptr, "damaged at byte " + std::to_string(second) + ": block check failed"},
        {"a block not opened by SYNC",
         no_sync,
         {},
         nullptr,
         "damaged at byte " + std::to_string(second) + ": block does not begin with SYNC"},
        {"more reports than the limit", file, {.max_reports = 100}, nullptr, "too many car reports"},
        {"a block over the limit",
         file,
         {.max_block_bytes = 16},
         "damaged at byte 10: block longer than the limit",
         ""},
        {"text", "hello, this is not a replay", {}, "not a replay file", ""},
        {"empty", "", {}, "not a replay file", ""},
        {"too big", file, {.max_file_bytes = 1000}, "larger than 1000 bytes: not a replay file", ""},
        {"the header alone", file.substr(0, 10), {}, "replay file without its session", ""},
        {"another version", std::string(file).replace(8, 1, "\x02"), {}, "replay version 2 is not supported", ""},
        {"header cut short", file.substr(0, 9), {}, "replay file cut short in its header", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto r = read_replay(c.bytes, error, c.limits);
        if (c.refusal != nullptr) {
            EXPECT_FALSE(r);
            EXPECT_EQ(error, c.refusal);
            continue;
        }
        ASSERT_TRUE(r) << error;
        EXPECT_THAT(r->damage, HasSubstr(c.damage));
        EXPECT_FALSE(r->ended);
        EXPECT_TRUE(r->session);
        EXPECT_LT(r->positions.size(), whole->positions.size());
    }
}

// A block whose check matches but whose records do not decode (made by hand,
// as a hostile file would be): the reader stops at the record.
TEST(ReplayFile, ARecordThatDoesNotDecodeStopsAtItsFirstByte) {
    using replay::Record;
    // Builds one record: the type byte, the payload's length as a variable-length number, then the
    // payload.
    const auto framed = [](Record type, const std::string& payload) {
        std::string out(1, static_cast<char>(type));
        replay::put_uv(out, payload.size());
        return out + payload;
    };
    // Wraps the given records in a valid file: header, SYNC at tick 0, a session, the records, and
    // a matching check. What the reader objects to can then come from the records alone.
    const auto file_of = [&](const std::string& records) {
        std::string block = framed(Record::Sync, std::string(1, '\0'));
        // The length of 14 is spelled out because of the zero bytes: seven bytes of fields, the
        // last being the track name's length, then the seven letters.
        std::string session("\0\x01\x06\x03\x00\x00\x07SPEEDWY", 14);
        block += framed(Record::Session, session);
        block += records;
        // Covers everything from SYNC up to the CHECK record, which is itself left out.
        const std::uint32_t crc = replay::crc32(block);
        std::string check(1, '\0');
        // The check is stored low byte first, after the payload's leading zero byte.
        for (int i = 0; i < 4; ++i) check += static_cast<char>(crc >> (8 * i));
        std::string file(replay::magic.begin(), replay::magic.end());
        file += '\x01';
        // 0x1E is the 30 ticks per second of the header.
        file += '\x1E';
        return file + block + framed(Record::Check, check);
    };
    // Ten bytes of header, three of framed SYNC and sixteen of framed SESSION (type, length and 14
    // bytes) put the first record of a case at byte 29.
    const std::size_t first_record = 10 + 3 + 16;
    // Explicit lengths keep the zero bytes in each payload. The negative dlong is the byte 0x01,
    // which unfolds to -1; the heading bytes 0x80 0x80 0x04 stand for 4 * 16384 = 65536, the first
    // number that needs 17 bits.
    const struct {
        const char* name;
        std::string records;
        const char* damage;  // nullptr: reads whole
    } cases[] = {
        {"car 0", framed(Record::Lap, std::string("\0\0\0\0", 4)), "bad LAP record"},
        {"a LAP short of its fields", framed(Record::Lap, std::string("\0\x02", 2)), "bad LAP record"},
        {"a report of car 0", framed(Record::Positions, std::string("\0\x00\x00", 3)), "car report without a car"},
        {"a report cut short", framed(Record::Positions, std::string("\0\x02", 2)), "car report cut short"},
        // Found by fuzzing: the good report before the fault stayed behind
        // without its record.
        {"a good report, then one cut short", framed(Record::Positions, std::string("\0\x82\x04\x02", 4)),
         "car report cut short"},
        {"a negative dlong", framed(Record::Positions, std::string("\0\x82\x01", 3)), "dlong out of range"},
        {"a heading residual beyond 16 bits", framed(Record::Positions, std::string("\0\x02\x00\x00\x80\x80\x04", 7)),
         "heading out of range"},
        {"an unknown state bit", framed(Record::Positions, std::string("\0\x42\x04\x00", 4)),
         "unknown car report state"},
        {"a second SESSION", framed(Record::Session, std::string("\0\x01\x06\x03\x00\x00\x00", 7)),
         "a second SESSION record"},
        {"a SYNC that goes back in time",
         framed(Record::Flag, std::string("\x05\x01\x00", 3)) + framed(Record::Sync, std::string("\x01", 1)),
         "tick goes backwards"},
        {"a record type of later files, skipped", framed(static_cast<Record>(0x7E), std::string("\0whatever", 9)),
         nullptr},
        {"fields added at the end, skipped", framed(Record::Finish, std::string("\0\x02\x01\x09\x09", 5)), nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::string error;
        const auto r = read_replay(file_of(c.records), error);
        ASSERT_TRUE(r) << error;
        if (c.damage == nullptr) {
            EXPECT_EQ(r->damage, "");
            continue;
        }
        EXPECT_THAT(r->damage, HasSubstr(c.damage));
        EXPECT_THAT(r->damage, HasSubstr("damaged at byte "));
        EXPECT_TRUE(r->session);
        // Holds even where a good report precedes the cut one: a record counts as a whole or not
        // at all.
        EXPECT_TRUE(r->positions.empty());
        // In the SYNC case a good five-byte FLAG record comes first, so its fault lies at byte 34,
        // not 29. The case is recognised by its name, so another name containing SYNC would skip
        // this check too.
        if (std::string(c.name).find("SYNC") == std::string::npos) {
            EXPECT_THAT(r->damage, HasSubstr("at byte " + std::to_string(first_record) + ":"));
        }
    }
}

}  // namespace
