// SimCar against a scripted host built from the same link layer: the host side
// sends messages block by block and position packets, and reads back what the
// car sends, all without sockets.
#include <gtest/gtest.h>

#include <string>

#include "link/arq.h"
#include "link/frame.h"
#include "link/telnet_filter.h"
#include "protocol/layouts.h"
#include "protocol/messages.h"
#include "protocol/wire.h"
#include "sim_car.h"

namespace {

// The host's end of the connection, kept in memory. Packets for the car gather in link.output, and
// what the car wrote is taken from its own link in step. The telnet flag covers both directions
// and has to match the car's setting, or the two sides would treat a 255 byte differently.
struct FakeHost {
    explicit FakeHost(bool telnet = false) {
        link.filter.enabled = telnet;
        decoder.enabled = telnet;
    }

    LinkEndpoint link;  // bytes on their way to the car
    TelnetFilter decoder;
    FrameScanner scanner;
    ArqSender sender;
    ArqReceiver receiver;
    std::vector<Message> received;
    std::vector<Bytes> positions;  // the car's NULL and SLAVEPOS packets
    std::int64_t tick = 0;

    // Only queues the message; its blocks leave in later calls of step.
    void send(std::uint32_t id, Bytes payload) { sender.enqueue(id, std::move(payload)); }

    // One tick on both sides: the host's blocks and (even ticks) its NULL go
    // to the car, the car runs its tick, and what it wrote comes back.
    void step(SimCar& car) {
        // At most three blocks a tick, and the loop ends early when the sender has nothing due.
        for (int i = 0; i < 3; ++i) {
            auto block = sender.next_block(tick, static_cast<std::uint8_t>(tick), 8);
            if (!block) break;
            send_packet(link, *block);
        }
        // Byte 1 of this packet is the tick the car echoes back. Sending it before the car runs
        // lets the car answer with this same tick.
        if (tick % 2 == 0) {
            FullPacket null{};
            null[header_layout::type_at] = static_cast<std::uint8_t>(PacketType::Null);
            null[header_layout::tick_at] = static_cast<std::uint8_t>(tick);
            null[header_layout::lat_at] = 4;
            null[null_layout::host_at] = 1;
            send_packet(link, null);
        }
        // The car reads before it runs its tick, so its packets already reflect what the host just
        // sent. Each buffer is cleared once read; otherwise the next step would deliver the same
        // bytes again.
        car.receive(link.output, tick);
        link.output.clear();
        car.on_tick(tick);
        Bytes raw = decoder.decode(car.link.output.data(), car.link.output.size());
        car.link.output.clear();
        scanner.feed(raw, [&](std::span<const std::uint8_t> p) {
            switch (p[0]) {
            case 1:
            case 3: positions.emplace_back(p.begin(), p.end()); break;
            case 4:
            case 5: {
                // The ACK and the message are separate results: a block can be acknowledged
                // without completing a message. The ACK is written after the car has read its
                // input, so it reaches the car on the next step.
                auto r = receiver.on_block(p);
                if (r.ack) send_packet(link, *r.ack);
                if (r.message) received.push_back(*r.message);
                break;
            }
            case 6: sender.on_ack(p); break;
            default: break;
            }
        });
        ++tick;
    }

    void run(SimCar& car, int ticks) {
        for (int i = 0; i < ticks; ++i) step(car);
    }

    // Runs until the car has sent `count` messages in all, at most `limit` ticks.
    bool run_until_received(SimCar& car, std::size_t count, int limit = 600) {
        // The count covers everything received since the host was built, not since this call, so
        // callers pass running totals: 1, 2, 3. A false result means the limit ran out first.
        for (int i = 0; i < limit && received.size() < count; ++i) step(car);
        return received.size() >= count;
    }

    // Runs until the host's queue is delivered and acknowledged.
    void deliver(SimCar& car, int limit = 600) {
        // The loop ends with the step that brings the last ACK. Two more steps carry what the car
        // sends in reply, which tests read straight afterwards.
        for (int i = 0; i < limit && (sender.busy || !sender.queue.empty()); ++i) step(car);
        run(car, 2);
    }
};

// Reads a fixed-width text field up to its first zero or its full width. The payload has to reach
// that far, as the length is not checked here.
std::string text_at(const Bytes& p, std::size_t at, std::size_t size) {
    std::string s;
    for (std::size_t i = at; i < at + size && p[i] != 0; ++i) s.push_back(static_cast<char>(p[i]));
    return s;
}

Bytes host_hello(std::uint8_t car_number, const std::string& name = "Server") {
    return hello_payload("MASTER", car_number, name, "S");
}

// A selection as the race would send it, with the bytes these tests do not use left at zero.
Bytes tracksel(std::uint8_t index, const std::string& name) {
    using namespace tracksel_layout;
    Bytes p(length, 0);
    p[index_at] = index;
    p[byte3_at] = 2;
    p[byte7_at] = 1;
    put_text(p, name_at, name, name_size);
    p[byte18_at] = 0x21;
    return p;
}

// The cars go in as given, in grid order, so the caller also supplies the closing 1 for the host's
// own car.
Bytes grid(std::uint8_t session, std::initializer_list<std::uint8_t> cars) {
    using namespace grid_layout;
    Bytes p(length, 0);
    p[byte0_at] = 1;
    p[session_at] = session;
    std::size_t at = cars_at;
    for (auto c : cars) p[at++] = c;
    p[next_car_at] = 9;
    return p;
}

// On a track of 3000 at speed 100 the car needs about 30 ticks for a lap, so a test sees several
// laps in a short run. The index sets the number in the name, 1 giving "Tester2", and which
// default track comes first.
CarSettings settings(int index = 1) {
    SimOptions o;
    o.name_prefix = "Tester";
    o.track_length = 3000;
    o.speed = 100;
    return car_settings(o, index);
}

// Runs the handshake until the car is in its track menu.
void bring_to_menu(FakeHost& host, SimCar& car, std::uint8_t number = 7) {
    // The helper returns void because the ASSERT macros need it. A failure here leaves only the
    // helper; the calling test goes on.
    car.start();
    ASSERT_TRUE(host.run_until_received(car, 1));
    host.send(Hello, host_hello(number));
    ASSERT_TRUE(host.run_until_received(car, 2));
    // The host echoes the car's own list, and the car's third message, saying it is ready, comes
    // only after that echo.
    host.send(TrackList, host.received[1].payload);
    ASSERT_TRUE(host.run_until_received(car, 3));
}

// Runs on to the start of driving in a race on grid slot 2 of 3.
void bring_to_start(FakeHost& host, SimCar& car) {
    bring_to_menu(host, car);
    // Delivered on its own first, because a car without a loaded track does not take part in a
    // session.
    host.send(TrackSel, tracksel(0, car.settings().tracks[0].short_name));
    host.deliver(car);
    host.send(Command, command_payload(SessionInit, 1));
    // Car 7, the default number from bring_to_menu, stands second in this list. The car enters the
    // session once it has the init command, the grid and the weather.
    host.send(GridReady, grid(6, {3, 7, 9, 1}));
    host.send(Weather, Bytes(weather_layout::length, 0));
    host.deliver(car);
    host.send(Command, command_payload(StartDriving, 0));
    host.deliver(car);
}

struct Position {
    std::uint8_t type;
    std::uint32_t dlong;
};
Position position(const Bytes& p) {
    // Only a SLAVEPOS packet holds a position; for a NULL the result is 0, which must not be taken
    // for a place on the track.
    const bool slavepos = p[0] == static_cast<std::uint8_t>(PacketType::SlavePos);
    return {p[0], slavepos ? read_u32(p, slavepos_layout::dlong_at) : 0};
}

// The parameter is the telnet setting, used for the host and the car alike.
class SimCarHandshake : public ::testing::TestWithParam<bool> {};

// Follows the handshake message by message: the car's hello, its track list once it has a number,
// and its ready message after the echo. The same steps run plain and over telnet.
TEST_P(SimCarHandshake, HelloTrackListAndReadyInOrder) {
    const bool telnet = GetParam();
    FakeHost host(telnet);
    CarSettings s = settings(1);
    s.telnet = telnet;
    SimCar car(s);
    car.start();
    ASSERT_TRUE(host.run_until_received(car, 1));
    const Bytes& hello = host.received[0].payload;
    EXPECT_EQ(host.received[0].id, Hello);
    ASSERT_EQ(hello.size(), 69u);
    EXPECT_EQ(text_at(hello, 0, 8), "SLAVE");
    EXPECT_EQ(text_at(hello, 8, 22), "BREL    VII.0.1");
    EXPECT_EQ(read_u16(hello, 28), 10);
    EXPECT_EQ(text_at(hello, 32, 26), "Tester2");
    EXPECT_EQ(text_at(hello, 58, 11), "Tester2");

    // Car number 255 and a name full of 255 bytes must survive telnet doubling.
    host.send(Hello, host_hello(255, std::string(25, '\xff')));
    ASSERT_TRUE(host.run_until_received(car, 2));
    EXPECT_EQ(car.car_number(), 255);
    EXPECT_EQ(host.received[1].id, TrackList);
    // A reference into host.received, which the next message may move. It is last used in the send
    // below, which copies the payload before the host runs on.
    const Bytes& list = host.received[1].payload;
    EXPECT_EQ(list, track_list_payload(car.settings().tracks));
    ASSERT_GT(list.size(), 34u);
    EXPECT_EQ(read_u32(list, 0), 3u);
    // Car index 1 lists the default tracks from the second on.
    EXPECT_EQ(text_at(list, 34, 8), "SPEEDWY");
    EXPECT_EQ(car.stage(), CarStage::TrackList);

    host.send(TrackList, list);  // the echo
    ASSERT_TRUE(host.run_until_received(car, 3));
    EXPECT_EQ(host.received[2].id, GridReady);
    EXPECT_EQ(host.received[2].payload.size(), 3u);
    EXPECT_EQ(car.stage(), CarStage::TrackMenu);
    EXPECT_TRUE(car.errors().empty());

    // Long enough for repeated blocks to turn up, so a message accepted twice would show in the
    // count.
    host.run(car, 60);
    EXPECT_EQ(host.received.size(), 3u) << "a message arrived twice";
    EXPECT_FALSE(car.succeeded(false)) << "no track selected yet";
    EXPECT_NE(car.summary(false).find("FAILED: no track selection"), std::string::npos) << car.summary(false);
}

INSTANTIATE_TEST_SUITE_P(PlainAndTelnet, SimCarHandshake, ::testing::Values(false, true));

// Byte 2 of a NULL packet is the last tick heard from the host, and 0 until there is one. The car
// sends its NULLs on even ticks.
TEST(SimCar, NullPacketsEchoTheLastHostTick) {
    SimCar car(settings());
    car.start();
    // Nothing heard from the host yet: lat 0.
    for (std::int64_t t = 0; t < 4; ++t) car.on_tick(t);
    FrameScanner scanner;
    std::vector<Bytes> packets;
    auto collect = [&](std::span<const std::uint8_t> p) { packets.emplace_back(p.begin(), p.end()); };
    scanner.feed(car.link.output, collect);
    // The scanner has read these bytes; left in place, they would be fed to it again further down.
    car.link.output.clear();
    std::vector<Bytes> nulls;
    for (auto& p : packets)
        if (p[0] == 1) nulls.push_back(p);
    ASSERT_EQ(nulls.size(), 2u);  // ticks 0 and 2
    EXPECT_EQ(nulls[1][1], 2);    // its own tick
    EXPECT_EQ(nulls[1][2], 0);    // no host tick seen
    EXPECT_EQ(nulls[1][3], 0);    // not claiming to be the host

    LinkEndpoint from_host;
    FullPacket masterpos{};
    masterpos[0] = 2;
    // The tick, 201, and the next byte, 6, differ so that the test can tell which one the car
    // echoes: it must be the tick.
    masterpos[1] = 201;
    masterpos[2] = 6;
    send_packet(from_host, masterpos);
    car.receive(from_host.output, 4);
    // Tick 4 is even, so a NULL is due, and it comes after any block packets of the same tick.
    car.on_tick(4);
    packets.clear();
    scanner.feed(car.link.output, collect);
    ASSERT_FALSE(packets.empty());
    EXPECT_EQ(packets.back()[0], 1);
    EXPECT_EQ(packets.back()[2], 201);
}

// With three tracks the valid indexes are 0 to 2. A wrong name at a valid index still loads the
// track but is recorded as an error, while index 3 loads nothing. Either way the car does not
// count as successful.
TEST(SimCar, TrackSelectionChecksIndexAndName) {
    struct Row {
        const char* what;
        std::uint8_t index;
        std::string name;  // empty: the name at that index
        bool loads;
        bool error;
    };
    const Row rows[] = {
        {"matching", 2, "", true, false},
        {"name differs", 0, "NOSUCH", true, true},
        {"index outside the list", 3, "OVAL", false, true},
    };
    for (const auto& row : rows) {
        FakeHost host;
        SimCar car(settings(0));
        bring_to_menu(host, car);
        // The list is only indexed when the row has no name of its own, so the row with index 3
        // never reads past its end.
        std::string name = row.name.empty() ? car.settings().tracks[row.index].short_name : row.name;
        host.send(TrackSel, tracksel(row.index, name));
        host.deliver(car);
        EXPECT_EQ(car.loaded_track().has_value(), row.loads) << row.what;
        EXPECT_EQ(!car.errors().empty(), row.error) << row.what;
        EXPECT_EQ(car.succeeded(false), !row.error && row.loads) << row.what;
        if (row.loads) {
            EXPECT_EQ(*car.loaded_track(), row.index) << row.what;
            EXPECT_EQ(car.stage(), CarStage::TrackLoaded) << row.what;
            // Hello, track list and the first ready message make three; the fourth is sent only
            // when a track was loaded.
            ASSERT_EQ(host.received.size(), 4u) << row.what;
            EXPECT_EQ(host.received[3].id, GridReady) << "ready again with the track loaded";
        }
    }
}

// The track is loaded here but no session was announced, so the start command must have no effect.
TEST(SimCar, StartWithoutASessionIsIgnored) {
    FakeHost host;
    SimCar car(settings());
    bring_to_menu(host, car);
    host.send(TrackSel, tracksel(0, car.settings().tracks[0].short_name));
    host.send(Command, command_payload(StartDriving, 0));
    host.deliver(car);
    // Drops the packets collected so far, so that the loop below judges only those sent after the
    // start command.
    host.positions.clear();
    host.run(car, 10);
    EXPECT_FALSE(car.driving());
    for (const auto& p : host.positions) EXPECT_EQ(p[0], 1);
}

// A whole race from the car's side: joining, the grid slot, steady driving, the flags, and parking
// until the finishing message. Most steps clear host.positions first, so that only packets from
// the phase being checked are judged.
TEST(SimCar, JoinsTheSessionAndDrivesTheRace) {
    FakeHost host;
    SimCar car(settings());
    bring_to_menu(host, car);
    host.send(TrackSel, tracksel(0, car.settings().tracks[0].short_name));
    host.deliver(car);
    host.send(Command, command_payload(SessionInit, 1));
    host.send(GridReady, grid(6, {3, 7, 9, 1}));
    host.deliver(car);
    EXPECT_EQ(car.stage(), CarStage::Joining) << "not in before the weather";
    host.send(Weather, Bytes(weather_layout::length, 0));
    host.deliver(car);
    // The fifth message is the car's report that it is entering, after hello, track list and two
    // ready messages.
    ASSERT_TRUE(host.run_until_received(car, 5));
    EXPECT_EQ(car.stage(), CarStage::InSession);
    EXPECT_EQ(car.session(), 6);
    const Message& entering = host.received.back();
    EXPECT_EQ(entering.id, Command);
    ASSERT_EQ(entering.payload.size(), 6u);
    EXPECT_EQ(read_u16(entering.payload, command_layout::code_at), EnteringSession);

    host.positions.clear();
    host.run(car, 6);
    for (const auto& p : host.positions) EXPECT_EQ(p[0], 1) << "NULL until driving starts";

    host.positions.clear();
    host.send(Command, command_payload(StartDriving, 0));
    // Steps singly instead of using deliver, whose two extra ticks would already have moved the
    // car away from the slot checked next.
    for (int i = 0; i < 100 && !car.driving(); ++i) host.step(car);
    ASSERT_TRUE(car.driving());
    // Car 7 is second on the grid: two spacings (L/60) behind the line.
    const std::uint32_t length = 3000;
    // 2 * 3000 / 60 is 100, so the car starts at 2900.
    EXPECT_EQ(car.dlong(), length - 2 * length / 60);
    host.run(car, 60);
    std::vector<Bytes> driving;
    for (const auto& p : host.positions)
        if (p[0] == 3) driving.push_back(p);
    // A report every second tick gives about 30 in 60 ticks, so 20 leaves some room.
    ASSERT_GT(driving.size(), 20u);
    EXPECT_EQ(driving.front().size(), 31u);
    // Every report moves on by two ticks' worth of speed, within 3 percent,
    // wraps at the track length and echoes the host's latest tick.
    bool wrapped = false;
    for (std::size_t i = 1; i < driving.size(); ++i) {
        Position a = position(driving[i - 1]), b = position(driving[i]);
        ASSERT_LT(b.dlong, length);
        // Adding the length before subtracting keeps the unsigned result right across the line:
        // from 2900 to 100 it is (100 + 3000 - 2900) % 3000 = 200. Two ticks at 100 make 200, and
        // 3 percent of that is 6, hence 194 to 206.
        const std::uint32_t step = (b.dlong + length - a.dlong) % length;
        EXPECT_GE(step, 194u) << i;
        EXPECT_LE(step, 206u) << i;
        wrapped = wrapped || b.dlong < a.dlong;
        EXPECT_EQ(driving[i][2], driving[i][1]) << "lat echoes the host's tick of this pass";
    }
    EXPECT_TRUE(wrapped);

    // Green, then laps count at each crossing; white; chequered parks the car.
    host.send(Command, command_payload(GreenFlag, 0));
    host.deliver(car);
    const int laps_before = car.laps();
    // 100 ticks at about 100 each cover some 10000, a little over three laps of 3000 from any
    // starting point.
    host.run(car, 100);  // more than three laps at ~100 per tick on 3000
    EXPECT_GE(car.laps() - laps_before, 3);
    host.send(Command, command_payload(WhiteFlag, 0));
    host.send(Command, command_payload(ChequeredFlag, 0));
    host.deliver(car);
    EXPECT_FALSE(car.driving());
    // The chequered flag stops the car at once, but the race is not done until its finishing place
    // arrives.
    EXPECT_FALSE(car.race_done(host.tick)) << "waits for its finishing message";
    host.positions.clear();
    host.run(car, 10);
    ASSERT_FALSE(host.positions.empty());
    for (const auto& p : host.positions) {
        EXPECT_EQ(p[0], 3) << "a parked car still reports";
        // Each report is compared with the first one after parking, so even a slow roll would be
        // noticed.
        EXPECT_EQ(read_u32(p, slavepos_layout::dlong_at), read_u32(host.positions.front(), slavepos_layout::dlong_at))
            << "and stands still";
    }
    host.send(Command, command_payload(FinishPosition, 2));
    host.deliver(car);
    EXPECT_TRUE(car.race_done(host.tick));
    EXPECT_EQ(car.finish_position(), 2);
    // Only the flags and the finishing place are recorded, in order of arrival; the init and start
    // commands are not among them.
    std::vector<std::uint16_t> codes;
    for (const auto& f : car.flags()) {
        codes.push_back(f.code);
        EXPECT_EQ(f.session, 6);
    }
    EXPECT_EQ(codes, (std::vector<std::uint16_t>{GreenFlag, WhiteFlag, ChequeredFlag, FinishPosition}));
    EXPECT_TRUE(car.succeeded(true));
    EXPECT_NE(car.summary(true).find("race: green white chequered P2"), std::string::npos) << car.summary(true);
}

// Without a finishing place the wait has an end. race_done judges by the tick passed in, so asking
// for a time 100 ticks ahead is enough and the car need not run.
TEST(SimCar, ChequeredWithoutFinishingMessageIsDoneAfterAWhile) {
    FakeHost host;
    SimCar car(settings());
    bring_to_start(host, car);
    host.send(Command, command_payload(ChequeredFlag, 0));
    host.deliver(car);
    EXPECT_FALSE(car.race_done(host.tick));
    EXPECT_TRUE(car.race_done(host.tick + 100));
}

TEST(SimCar, ExitZeroReturnsToTheTrackMenu) {
    FakeHost host;
    SimCar car(settings());
    bring_to_start(host, car);
    ASSERT_TRUE(car.driving());
    // Counted before the exit, so that exactly one new message, the ready one, is expected after
    // it.
    const std::size_t before = host.received.size();
    host.send(Exit, Bytes{0});
    host.deliver(car);
    EXPECT_FALSE(car.driving());
    EXPECT_EQ(car.stage(), CarStage::TrackMenu);
    ASSERT_EQ(host.received.size(), before + 1);
    EXPECT_EQ(host.received.back().id, GridReady);
    host.positions.clear();
    host.run(car, 6);
    for (const auto& p : host.positions) EXPECT_EQ(p[0], 1);
    // A new session needs a new track selection first.
    host.send(Command, command_payload(SessionInit, 1));
    // The exit also ended the track selection, so this init command leaves the car in its menu
    // instead of letting it join.
    host.deliver(car);
    EXPECT_EQ(car.stage(), CarStage::TrackMenu);
}

TEST(SimCar, TimeUpStopsTheCar) {
    FakeHost host;
    SimCar car(settings());
    bring_to_start(host, car);
    // Ends the drive from outside, as when time runs out. The car stops, but without a chequered
    // flag the race does not count as a success.
    car.stop_driving(host.tick);
    EXPECT_FALSE(car.driving());
    EXPECT_FALSE(car.succeeded(true)) << "no chequered flag";
    EXPECT_NE(car.summary(true).find("no chequered flag"), std::string::npos);
}

TEST(SimCarFaults, DropAndCorruptEverything) {
    CarSettings dropping = settings();
    dropping.drop_pct = 100;
    SimCar dropper(dropping);
    dropper.start();
    for (std::int64_t t = 0; t < 20; ++t) dropper.on_tick(t);
    EXPECT_TRUE(dropper.link.output.empty());
    // A dropped packet still counts as sent. The NULLs of 20 ticks are ten, so more than ten means
    // that hello blocks were dropped as well.
    EXPECT_GT(dropper.packets_sent(), 10u);
    EXPECT_EQ(dropper.packets_dropped(), dropper.packets_sent());

    CarSettings corrupting = settings();
    corrupting.corrupt_pct = 100;
    SimCar corrupter(corrupting);
    corrupter.start();
    for (std::int64_t t = 0; t < 20; ++t) corrupter.on_tick(t);
    EXPECT_FALSE(corrupter.link.output.empty());
    int good = 0;
    FrameScanner scanner;
    // The scanner passes on only frames whose checksum holds, so the counter stays at 0 although
    // the output is full of bytes.
    scanner.feed(corrupter.link.output, [&](std::span<const std::uint8_t>) { ++good; });
    EXPECT_EQ(good, 0) << "every frame should fail its checksum";
    EXPECT_EQ(corrupter.packets_corrupted(), corrupter.packets_sent());
}

// Lost and damaged packets from the car (blocks and ACKs alike) are made good
// by retransmission: every message arrives once, whole and in order.
TEST(SimCarFaults, LossyLinkStillDeliversEachMessageOnce) {
    // The seed fixes which packets are lost or damaged, so a failure can be repeated. Three seeds,
    // each plain and over telnet, give six runs.
    for (std::uint64_t seed : {1u, 2u, 3u}) {
        for (bool telnet : {false, true}) {
            CarSettings s = settings();
            s.drop_pct = 30;
            s.corrupt_pct = 20;
            s.seed = seed;
            s.telnet = telnet;
            FakeHost host(telnet);
            SimCar car(s);
            car.start();
            // The limit is 3000 ticks instead of the usual 600, because a block may need many
            // repeats before it and its ACK both get through.
            ASSERT_TRUE(host.run_until_received(car, 1, 3000)) << seed;
            host.send(Hello, host_hello(4));
            ASSERT_TRUE(host.run_until_received(car, 2, 3000)) << seed;
            host.send(TrackList, host.received[1].payload);
            // Queued right behind the echo, without waiting for the car. The car has to handle the
            // two in order and answer each with a ready message, which makes four messages in all.
            host.send(TrackSel, tracksel(1, s.tracks[1].short_name));
            ASSERT_TRUE(host.run_until_received(car, 4, 3000)) << seed;
            // Late repeats get 300 more ticks to arrive; one taken for a new message would add an
            // id to the list below.
            host.run(car, 300);
            std::vector<std::uint32_t> ids;
            for (const auto& m : host.received) ids.push_back(m.id);
            EXPECT_EQ(ids, (std::vector<std::uint32_t>{Hello, TrackList, GridReady, GridReady})) << seed;
            EXPECT_EQ(host.received[1].payload, track_list_payload(s.tracks));
            // Makes sure that this run did meet both kinds of fault; otherwise the delivery checks
            // would prove little.
            EXPECT_GT(car.packets_dropped(), 0u);
            EXPECT_GT(car.packets_corrupted(), 0u);
            EXPECT_TRUE(car.succeeded(false)) << car.summary(false);
        }
    }
}

}  // namespace
