// What the race reports leaves only as events; the log formats them into the
// operator's lines. Per-packet traces are built only when someone asks.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "link/arq.h"
#include "protocol/layouts.h"
#include "protocol/messages.h"
#include "protocol/wire.h"
#include "race/intake.h"
#include "support/race_fixture.h"

namespace {

// Every event a subscriber received, traces up to `trace_level` included.
struct Recorder {
    std::vector<EventData> seen;

    // A level of 0 or less leaves the interest without a level function, which is how a subscriber
    // asks for no traces. A higher value is wrapped in a function because the bus asks for the
    // level instead of keeping a number. The callback holds this, so the recorder must stay at its
    // address for as long as the bus may publish to it.
    void subscribe(EventBus& bus, int trace_level = 0) {
        EventInterest interest;
        if (trace_level > 0) interest.trace_level = [trace_level] { return trace_level; };
        bus.subscribe([this](const Event& e) { seen.push_back(e.data); }, std::move(interest));
    }
    // Tells events apart only by the alternative the variant holds, so reports that share a type,
    // such as pit start and pit end, count together.
    template <class T>
    std::size_t count() const {
        return static_cast<std::size_t>(
            std::count_if(seen.begin(), seen.end(), [](const EventData& d) { return std::holds_alternative<T>(d); }));
    }
};

// Instantiated as count_of<T>, this converts to the plain function pointer that
// LineCase::published holds, so each row of one table can count a different event type.
template <class T>
std::size_t count_of(const Recorder& r) {
    return r.count<T>();
}

// Builds a position packet field by field; arguments left out are written as zero. dlat is signed
// and its cast keeps the bit pattern, so -3 is stored as 0xFFFFFFFD.
Bytes slavepos(std::uint32_t dlong, std::int32_t dlat = 0, std::uint32_t orient = 0, std::uint8_t flags = 0,
               std::uint32_t dmg = 0) {
    using namespace slavepos_layout;
    Bytes p = make_packet({static_cast<std::uint8_t>(PacketType::SlavePos)});
    p[flags_at] = flags;
    write_u32(p, dlong_at, dlong);
    write_u32(p, dlat_at, static_cast<std::uint32_t>(dlat));
    write_u32(p, orient_at, orient);
    write_u32(p, dmg_at, dmg);
    // The fields were changed after make_packet returned, so the CRC has to be taken last, over
    // everything before the two bytes that hold it.
    write_u16(p, p.size() - 2, crc16(p.data(), p.size() - 2));
    return p;
}

// Enters above the link layer: no framing, sequence or checksum is involved, only the handling of
// a complete message.
void receive(RaceControl& race, CarConnection& car, std::uint32_t id, Bytes payload) {
    race.handle_message(car, Message{id, std::move(payload)});
}

// The tick has to be set first, since take_position gets no time of its own. The race measures the
// gap between two reports from it: ticks 10 and 12 give the "2 ticks" of the out of reach line.
void position(RaceControl& race, CarConnection& car, std::int64_t tick, std::uint32_t dlong) {
    race.tick = tick;
    race.take_position(car, slavepos(dlong));
}

struct LineCase {
    const char* label;
    std::int32_t phase;  // of car 2 (peer 10.0.0.2:50002)
    // The lowest verbosity at which the line is written.
    int level;
    std::function<void(RaceControl&, CarConnection&)> drive;
    // Counts the events of the kind this case must publish; exactly one is expected.
    std::size_t (*published)(const Recorder&);
    std::string line;
};

// Each case runs twice, each time in its own race, at the line's level and one below. For a level
// 0 line the second run uses verbosity -1, which silences even that. The event count must be 1 in
// both runs, while the line may appear only in the first.
TEST(EventLog, EveryReportIsAnEventAndItsLineAtItsLevel) {
    const std::string hex_of_one = hex_dump(Bytes{1});
    const LineCase cases[] = {
        {"HELLO from a game set to answer", Connected, 0,
         [](RaceControl& h, CarConnection& c) { receive(h, c, Hello, hello_payload("MASTER", 2, "Anna", "ANN")); },
         count_of<event::HelloNotSlave>, "[10.0.0.2:50002] remote did not identify as SLAVE - set the game to DIAL"},
        {"identification", Connected, 0,
         [](RaceControl& h, CarConnection& c) { receive(h, c, Hello, hello_payload("SLAVE", 2, "Anna", "ANN")); },
         count_of<event::CarIdentified>, "[car 2] Anna ('ANN') connected from 10.0.0.2:50002"},
        {"track list", Identified, 1,
         [](RaceControl& h, CarConnection& c) {
             Bytes list(tracklist_layout::names_at, 0);
             write_u32(list, tracklist_layout::count_at, 2);
             // The length is given because the names contain NULs, at which a plain string literal
             // would be cut. Each track is a short name and a full name, both ended by a NUL: four
             // pieces of five bytes make 20.
             const std::string names("OVAL\0Oval\0ROAD\0Road\0", 20);
             list.insert(list.end(), names.begin(), names.end());
             receive(h, c, TrackList, list);
         },
         count_of<event::TrackListReceived>, "[car 2] 2 tracks"},
        {"entering the session", InSession, 1,
         [](RaceControl& h, CarConnection& c) { receive(h, c, Command, command_payload(EnteringSession, 0)); },
         count_of<event::CarEntered>, "[car 2] entering session"},
        {"pit start", InSession, 1,
         [](RaceControl& h, CarConnection& c) { receive(h, c, Command, command_payload(PitStop, 1)); },
         count_of<event::Pit>, "[car 2] pit start"},
        {"pit end", InSession, 1,
         [](RaceControl& h, CarConnection& c) { receive(h, c, Command, command_payload(PitStop, 0)); },
         count_of<event::Pit>, "[car 2] pit end"},
        {"other command", InSession, 1,
         [](RaceControl& h, CarConnection& c) { receive(h, c, Command, command_payload(7, -5)); },
         count_of<event::CarCommand>, "[car 2] command 7 param -5"},
        {"exit", InSession, 1, [](RaceControl& h, CarConnection& c) { receive(h, c, Exit, Bytes{1}); },
         count_of<event::CarExit>, "[car 2] exit 1"},
        {"unhandled message", TrackMenu, 1,
         [](RaceControl& h, CarConnection& c) {
             // An id the race has no handling for; the two bytes only supply the length in the
             // line.
             receive(h, c, 1005, Bytes{1, 2});
         },
         count_of<event::UnhandledMessage>, "[car 2] unhandled message 1005 len 2"},
        {"NULL from a host", Connected, 1,
         [](RaceControl& h, CarConnection& c) {
             // A packet of type 1 whose fourth byte is set, which is what the race reads as the
             // sender claiming to be host.
             on_packet(h, c, make_packet({1, 0, 0, 1}));
         },
         count_of<event::HostClaim>,
         "[10.0.0.2:50002] remote also claims to be the host - is it set to dial (client)?"},
        {"host position packet", Connected, 0,
         [](RaceControl& h, CarConnection& c) { on_packet(h, c, make_packet({2})); },
         count_of<event::HostPositionPacket>,
         "[10.0.0.2:50002] received a host position packet - both sides are hosts?"},
        {"position beyond any track", InSession, 0,
         [](RaceControl& h, CarConnection& c) { position(h, c, 0, 0xFFFFFFF0u); }, count_of<event::PositionIgnored>,
         "[car 2] position ignored: dlong 4294967280 is beyond any track"},
        {"position out of reach", InSession, 0,
         [](RaceControl& h, CarConnection& c) {
             h.settings.tracklen = 3000;
             // This report is accepted and becomes the reference. The next one, two ticks later,
             // is almost two million units further on and is measured against it, so the line
             // names both 100 and 2000000.
             position(h, c, 10, 100);
             position(h, c, 12, 2000000);
         },
         count_of<event::PositionIgnored>, "[car 2] position ignored: dlong 2000000 is out of reach of 100 in 2 ticks"},
        {"lap", InSession, 1,
         [](RaceControl& h, CarConnection& c) {
             h.settings.tracklen = 3000;
             h.init_session(Practice);  // laps are counted for the cars of a session
             // With a track length of 3000, going from 2900 to 100 in two ticks is 200 units
             // forward across the line, not 2800 back, so it completes lap 1.
             position(h, c, 10, 2900);
             position(h, c, 12, 100);
         },
         count_of<event::LapCompleted>, "[car 2] lap 1"},
        {"silence", InSession, 0,
         [](RaceControl& h, CarConnection&) {
             // Jumping the tick makes the car's silence long enough at once, so a single run_tick
             // reports the timeout.
             h.tick = 451;
             h.run_tick();
         },
         count_of<event::CarTimedOut>, "[car 2] timed out"},
        {"message too long", TrackMenu, 0,
         [](RaceControl& h, CarConnection& c) { h.send_message(c, TrackList, Bytes(max_message_payload + 1)); },
         count_of<event::MessageTooLong>,
         "[car 2] message TRACKLIST (1002) of 12536 bytes is too long to send - dropped"},
        {"track missing from a car's list", TrackMenu, 0,
         [](RaceControl& h, CarConnection&) { h.select_track("OVAL"); }, count_of<event::TrackNotListed>,
         "warning: car 2 does not list track 'OVAL'"},
        {"message received", TrackMenu, 2, [](RaceControl& h, CarConnection& c) { receive(h, c, Exit, Bytes{1}); },
         count_of<event::MessageReceived>, "[car 2] <- EXIT (1022) len 1"},
        {"its bytes", TrackMenu, 3, [](RaceControl& h, CarConnection& c) { receive(h, c, Exit, Bytes{1}); },
         count_of<event::MessageReceived>, hex_of_one},
        {"message sent", TrackMenu, 2, [](RaceControl& h, CarConnection& c) { h.send_message(c, Weather, Bytes{1}); },
         count_of<event::MessageSent>, "[car 2] -> WEATHER (1004) len 1"},
        {"ready in the track menu", TrackMenu, 2,
         [](RaceControl& h, CarConnection& c) { receive(h, c, GridReady, {}); }, count_of<event::CarReady>,
         "[car 2] ready in track menu"},
        {"position", InSession, 4,
         [](RaceControl& h, CarConnection& c) { h.take_position(c, slavepos(100, -3, 0xABCD, 5, 7)); },
         count_of<event::PositionTaken>, "[car 2] pos dlong 100 dlat -3 orient 0000abcd flags 05 dmg 00000007"},
    };
    for (const LineCase& c : cases) {
        SCOPED_TRACE(c.label);
        // At its level the line comes out as it always has; one level lower
        // it does not, though the event still reaches a subscriber that wants it.
        for (const int verbosity : {c.level, c.level - 1}) {
            // A new race for each verbosity: a second run in the same one would find the phase,
            // lap and event counts already changed.
            RaceFixture f;
            f.logger.verbosity = verbosity;
            Recorder everything;
            // Level 4 takes in the position trace, the highest level in the table. The recorder's
            // interest is separate from the logger's verbosity, which is why it still gets the
            // event when the line is held back.
            everything.subscribe(f.race.events, 4);
            CarConnection& car = add_car(f.race, 2, c.phase);
            c.drive(f.race, car);
            EXPECT_EQ(c.published(everything), 1u) << "verbosity " << verbosity;
            const bool written = std::find(f.log.lines.begin(), f.log.lines.end(), c.line) != f.log.lines.end();
            // Checks both directions: the line must be there at its level and must be absent one
            // below.
            EXPECT_EQ(written, verbosity == c.level) << "verbosity " << verbosity;
        }
    }
}

TEST(EventLog, TracesAreNotPublishedWhenNobodyAsks) {
    RaceFixture f;
    // One below the level of the message traces, so the log does not ask for them either.
    f.logger.verbosity = 1;
    f.settings.tracklen = 3000;
    Recorder file_like;  // asks for no traces, as the event file
    file_like.subscribe(f.race.events);
    CarConnection& car = add_car(f.race, 2, InSession);
    // Run twice on the same car, once with nobody asking for traces and once with two subscribers
    // asking at level 2. Both runs must produce the same traffic for the counts to be comparable.
    auto drive = [&] {
        receive(f.race, car, Hello, hello_payload("SLAVE", 2, "Anna", "ANN"));
        receive(f.race, car, GridReady, {});
        // The HELLO above put the car back to Identified. It has to be in the session again before
        // the position packets of the loop.
        car.phase = InSession;
        f.race.send_message(car, Weather, Bytes{1});
        // Nine packets, from 100 to 900, sent through on_packet so that the whole path from packet
        // to position is covered.
        for (std::uint32_t d = 100; d < 1000; d += 100) on_packet(f.race, car, slavepos(d));
    };

    drive();
    EXPECT_FALSE(f.race.events.wants<event::MessageReceived>());
    EXPECT_FALSE(f.race.events.wants<event::PositionTaken>());
    EXPECT_EQ(file_like.count<event::MessageReceived>() + file_like.count<event::MessageSent>() +
                  file_like.count<event::CarReady>() + file_like.count<event::PositionTaken>(),
              0u);
    // Ordinary events do not depend on a trace level: the recorder that asked for no traces still
    // gets this one.
    EXPECT_EQ(file_like.count<event::CarIdentified>(), 1u);

    // The log's level is asked at every decision: `verbose 2` takes effect at once.
    f.logger.verbosity = 2;
    // wants is true as soon as one subscriber's level reaches the event's. The log at 2 is enough
    // for messages, but positions need 4.
    EXPECT_TRUE(f.race.events.wants<event::MessageReceived>());
    EXPECT_FALSE(f.race.events.wants<event::PositionTaken>());
    Recorder messages_only;
    // Subscribed after the first run, so its counts cover the second run only.
    messages_only.subscribe(f.race.events, 2);
    drive();
    // The HELLO and the GridReady; the position packets are not messages and do not count here.
    EXPECT_EQ(messages_only.count<event::MessageReceived>(), 2u);
    EXPECT_EQ(messages_only.count<event::MessageSent>(), 2u);  // the HELLO's answer and the WEATHER
    EXPECT_EQ(messages_only.count<event::CarReady>(), 1u);
    EXPECT_EQ(messages_only.count<event::PositionTaken>(), 0u);
    // Someone else asking does not send the traces to those that did not.
    EXPECT_EQ(file_like.count<event::MessageReceived>(), 0u);
}

TEST(EventLog, EveryLapIsPublishedWhileTheLogLimitsItsLines) {
    RaceFixture f;
    f.settings.tracklen = 3000;
    Recorder laps;
    laps.subscribe(f.race.events);
    // The car has to exist before init_session, because laps are counted for the cars that belong
    // to the session.
    CarConnection& car = add_car(f.race, 2, InSession);
    f.race.init_session(Practice);
    // Twelve laps in a window of five seconds: four reports a lap, one a tick.
    std::int64_t tick = 1;
    // Each lap ends with the report at 100, so lap 1 is completed at tick 4, lap 10 at tick 40 and
    // lap 12 at tick 48. run_tick is not called here, so the window cannot close between laps.
    for (int lap = 0; lap < 12; ++lap)
        for (std::uint32_t d : {1000u, 2000u, 2900u, 100u}) position(f.race, car, tick++, d);
    EXPECT_EQ(laps.count<event::LapCompleted>(), 12u);
    // rfind with position 0 can match only at the start of the line, so this is a prefix test.
    const auto lap_lines = std::count_if(f.log.lines.begin(), f.log.lines.end(),
                                         [](const std::string& l) { return l.rfind("[car 2] lap ", 0) == 0; });
    // Ten lines fit into the window; laps 11 and 12 are held back, though their events went out.
    EXPECT_EQ(lap_lines, 10);
    EXPECT_EQ(f.log.lines.back(), "[car 2] lap 10");
    // The window closes on a tick: its summary comes then, not with the next lap.
    while (f.race.tick < 4 + RepeatLimiter::window_ticks) {
        // The window opened with the first lap line at tick 4, so it is over at 4 + window_ticks.
        // The summary carries the text of the last line held back, lap 12, and the number held
        // back, 2.
        ++f.race.tick;
        f.race.run_tick();
    }
    EXPECT_EQ(f.log.lines.back(), "[car 2] lap 12 (repeated 2 times)");
}

}  // namespace

namespace {

// A measured car's link leaves with it: one summary line right after its
// disconnect line. A telnet mode unlike the host's is told once, however long
// the evidence keeps coming.
TEST(EventLog, ALeavingCarsLinkSummaryFollowsItsDisconnectLine) {
    RaceFixture f;
    CarConnection& car = add_car(f.race, 2, Connected);
    // Without a running meter the link would not count as measured, and the summary checked below
    // is for measured cars.
    car.link.start_meter(0);
    car.link.filter.enabled = true;  // the standard telnet mode
    // A game's NULL packet whose checksum holds a byte 255, sent undoubled,
    // again and again for two seconds.
    Bytes packet(packet_length(1), 0);
    packet[0] = 1;
    // Uses bytes 1 and 2 as a counter and recomputes the CRC after each change until its last byte
    // is 255. The packet starts out zeroed, so the body runs at least once and the CRC is always
    // filled in.
    for (int n = 0; packet[packet.size() - 1] != 255; ++n) {
        packet[1] = static_cast<std::uint8_t>(n);
        packet[2] = static_cast<std::uint8_t>(n >> 8);
        write_u16(packet, packet.size() - 2, crc16(packet.data(), packet.size() - 2));
    }
    // The packet travels in a frame: two bytes of 16 before it and one after it.
    Bytes wire{16, 16};
    wire.insert(wire.end(), packet.begin(), packet.end());
    wire.push_back(16);
    Recorder events;
    events.subscribe(f.race.events);
    // Sixty ticks are the two seconds, at 30 ticks a second. The same frame arrives in each of
    // them, so the evidence repeats while the event may come only once.
    for (std::int64_t tick = 1; tick <= 60; ++tick) {
        receive_bytes(f.race, car, wire);
        f.race.tick = tick;
        f.race.run_tick();
    }
    EXPECT_EQ(events.count<event::TelnetModeMismatch>(), 1u);
    // Drops what was logged so far, so that the two lines expected next are at index 0 and 1.
    f.log.lines.clear();
    // The race stands at tick 60, so the car was last heard 3 ticks ago, which at 30 ticks a
    // second is the "0.1 s" in the summary.
    car.last_rx_tick = 57;
    f.race.car_leaving(car, event::LeaveReason::Closed);
    ASSERT_EQ(f.log.lines.size(), 2u);
    EXPECT_EQ(f.log.lines[0], "[car 2] disconnected");
    // Only the start of the line and the part from the round trip on are compared; the counters
    // between them are left open.
    EXPECT_EQ(f.log.lines[1].rfind("[car 2] link: packets ", 0), 0u) << f.log.lines[1];
    EXPECT_NE(f.log.lines[1].find("; round trip -; lag 4 ticks; heard 0.1 s ago; "), std::string::npos)
        << f.log.lines[1];
}

}  // namespace
