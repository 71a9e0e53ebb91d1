// A scripted game client on a real socket against the built host: it sends its
// HELLO and TRACKLIST through the project's own block transfer, the operator
// selects a track on the console, and the client sees the track selection and
// from then on MASTERPOS instead of NULL packets.
#if !defined(_WIN32)

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "link/arq.h"
#include "link/frame.h"
#include "protocol/layouts.h"
#include "protocol/messages.h"
#include "protocol/wire.h"
#include "race/car.h"
#include "support/process.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// Plays one game client against the host over loopback and records what it is sent. The test
// queues messages with send and then calls pump_until, which alone moves data: it sends due
// blocks, reads the socket and hands packets to on_packet, which acknowledges blocks and appends
// to events and payloads. Nothing runs between pumps, so a host reaction that needs the client
// must be pumped for before the console is checked. The recorded events then show which packets
// came before and after the track selection.
struct ScriptedClient {
    LinkEndpoint link;
    FrameScanner scanner;
    ArqSender sender;
    ArqReceiver receiver;
    Clock::time_point start = Clock::now();
    // What arrived, in order: messages by id, position packets by type.
    std::vector<std::uint32_t> messages;
    // Holds only complete block-transfer messages, while events also has the NULL and MASTERPOS
    // runs, so the same index means different things in the two.
    std::vector<Message> payloads;
    std::vector<std::string> events;

    explicit ScriptedClient(std::uint16_t port) {
        link.socket = net::connect_loopback(port);
        if (link.socket != net::invalid_socket) net::set_nonblocking(link.socket);
    }
    // Runs also when a failed ASSERT leaves the test early, so the connection does not outlive it.
    ~ScriptedClient() { net::close_socket(link.socket); }

    std::int64_t ticks() const {
        // Multiplying before dividing keeps fractions of a second: at a rate of 100, 250 ms gives
        // 25, where dividing first would give 0.
        return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count() * ticks_per_second /
               1000;
    }

    void send(std::uint32_t id, Bytes payload) { sender.enqueue(id, std::move(payload)); }

    // Runs the client until `done` or the time is up.
    bool pump_until(const std::function<bool()>& done, std::chrono::milliseconds timeout = 10s) {
        const auto deadline = Clock::now() + timeout;
        // done is asked before the deadline, so a condition already met returns true even when the
        // time is up.
        while (!done()) {
            if (Clock::now() > deadline || link.dead) return false;
            // One reading serves the whole round, as the time and, cut to its low byte, as the
            // stamp: 300 becomes 44.
            const std::int64_t now = ticks();
            while (auto block = sender.next_block(now, static_cast<std::uint8_t>(now), 8)) send_packet(link, *block);
            link.put_replies_first();
            if (!net::send_pending(link.socket, link.output)) link.dead = true;
            // The wait is bounded, so an idle connection still comes round to the deadline and to
            // blocks that have become due.
            if (!net::wait_readable(std::span(&link.socket, 1), 5000)[0]) continue;
            std::array<std::uint8_t, 4096> buffer;
            auto r = net::receive(link.socket, buffer);
            // A closed link does not return here: the next round asks done once more, so data that
            // came before the close still counts.
            if (r.status == net::IoStatus::Closed || r.status == net::IoStatus::Failed) link.dead = true;
            if (r.status != net::IoStatus::Ok) continue;
            // TCP keeps no packet borders: one read may hold several packets or part of one, so
            // the scanner lives as long as the client.
            scanner.feed(std::span(buffer).first(r.bytes), [&](std::span<const std::uint8_t> p) { on_packet(p); });
        }
        return true;
    }

    void on_packet(std::span<const std::uint8_t> p) {
        switch (static_cast<PacketType>(p[0])) {
        case PacketType::Null:
            // Repeats are folded: NULL, NULL, MASTERPOS, MASTERPOS is stored as two events. A
            // message in between starts a new run.
            if (events.empty() || events.back() != "NULL") events.push_back("NULL");
            break;
        case PacketType::MasterPos:
            if (events.empty() || events.back() != "MASTERPOS") events.push_back("MASTERPOS");
            break;
        case PacketType::ArqNew:
        case PacketType::Arq: {
            auto result = receiver.on_block(p);
            // The acknowledgement does not depend on a message being complete. It is sent by the
            // next round of pump_until.
            if (result.ack) send_packet(link, *result.ack);
            if (result.message) {
                events.push_back(message_name(result.message->id));
                payloads.push_back(*result.message);
            }
            break;
        }
        case PacketType::Ack: sender.on_ack(p); break;
        default: break;
        }
    }

    // Looks at the whole history, so once true it stays true.
    bool has(const std::string& event) const { return std::find(events.begin(), events.end(), event) != events.end(); }
};

Bytes track_list(const std::vector<TrackNames>& tracks) { return track_list_payload(tracks); }

TEST(ScriptedClient, HandshakeThenTrackSelectionThenMasterpos) {
    const kit::Listening started = start_host({});
    ASSERT_TRUE(started.child) << "cannot start " << OVALHUB_BINARY;
    ChildProcess& host = *started.child;
    const std::uint16_t port = started.port;
    ASSERT_TRUE(host.wait_for("type 'help'")) << host.output();

    ScriptedClient car(port);
    ASSERT_NE(car.link.socket, net::invalid_socket);
    car.send(Hello, hello_payload("SLAVE", 0, "Ada", "ADA"));
    car.send(TrackList, track_list({{"OVAL1", "First Oval"}, {"SPEEDWY", "Grand Speedway"}}));
    // Pumping comes before the console checks, because the queued HELLO and TRACKLIST leave the
    // client only here.
    ASSERT_TRUE(car.pump_until([&] { return car.has("CLOCKSYNC"); })) << host.output();
    ASSERT_TRUE(host.wait_for("[car 2] Ada ('ADA') connected from 127.0.0.1:")) << host.output();
    ASSERT_TRUE(host.wait_for("[car 2] 2 tracks")) << host.output();
    EXPECT_FALSE(car.has("MASTERPOS"));

    host.write_line("track SPEEDWY");
    auto clock_syncs = [&] { return std::count(car.events.begin(), car.events.end(), "CLOCKSYNC"); };
    // Both conditions are needed, as the position packets and the second CLOCKSYNC may arrive in
    // either order.
    ASSERT_TRUE(car.pump_until([&] { return car.has("MASTERPOS") && clock_syncs() == 2; })) << host.output();
    ASSERT_TRUE(host.wait_for("track SPEEDWY selected")) << host.output();

    // The messages in order; NULL packets until the selection, MASTERPOS after it.
    std::vector<std::string> messages;
    for (const auto& e : car.events)
        if (e != "NULL" && e != "MASTERPOS") messages.push_back(e);
    EXPECT_EQ(messages, (std::vector<std::string>{"HELLO", "TRACKLIST", "CLOCKSYNC", "TRACKSEL", "CLOCKSYNC"}));
    // If TRACKSEL never came, this equals the number of events, and the ranges below stay valid.
    const auto selected_at = std::find(car.events.begin(), car.events.end(), "TRACKSEL") - car.events.begin();
    for (std::ptrdiff_t i = 0; i < static_cast<std::ptrdiff_t>(car.events.size()); ++i) {
        if (i < selected_at) {
            EXPECT_NE(car.events[i], "MASTERPOS") << i;
        }
        if (i > selected_at) {
            EXPECT_NE(car.events[i], "NULL") << i;
        }
    }
    // Without at least one NULL before the selection, the loop above could pass on no packets at
    // all.
    EXPECT_TRUE(std::find(car.events.begin(), car.events.begin() + selected_at, "NULL") !=
                car.events.begin() + selected_at);
    // Fourth of the five messages checked above: HELLO 0, TRACKLIST 1, CLOCKSYNC 2, TRACKSEL 3.
    const Message& selection = car.payloads[3];
    ASSERT_EQ(selection.id, TrackSel);
    EXPECT_EQ(selection.payload[tracksel_layout::index_at], 1);  // SPEEDWY is the car's second track
    EXPECT_EQ(field_text(selection.payload, tracksel_layout::name_at, tracksel_layout::name_size), "SPEEDWY");
}

}  // namespace

#endif
