// Message handling: the handler the packet intake runs for every message a
// car's block transfer completes, and the handshake that takes a game from its
// first HELLO to the track menu. Payloads are client bytes: every field is read
// only after its length is checked, and short payloads fall back as the game
// expects rather than being refused.
#include <algorithm>
#include <cstring>
#include <string>

#include "protocol/bytes.h"
#include "protocol/layouts.h"
#include "protocol/messages.h"
#include "race/race.h"

namespace {

// The reply echoes the car's version block; a game whose HELLO is too short
// to carry one gets the block hello_payload writes.
Bytes build_hello_reply(const RaceOptions& options, const CarConnection& car, const Bytes& hello) {
    using namespace hello_layout;
    Bytes reply =
        hello_payload("MASTER", static_cast<std::uint8_t>(car.car_number), options.host_name, options.host_nick);
    if (hello.size() >= version_end)
        std::copy(hello.begin() + version_at, hello.begin() + version_end, reply.begin() + version_at);
    return reply;
}

void handle_hello(RaceControl& race, CarConnection& car, const Bytes& payload) {
    car.hello = payload;
    if (payload.size() >= hello_layout::length) {
        HelloFields fields = read_hello(payload);
        car.driver_name = std::move(fields.name);
        car.driver_nick = std::move(fields.nick);
    }
    // Turned away before the answer: the game gets no reply and its line is
    // closed, as a kick closes it, and never reaches the track menu.
    if (const BanEntry* ban = race.bans.match(car.driver_name, car.link.peer)) {
        race.publish(event::CarBanned{car.car_number, car.driver_name, car.link.peer, ban->address, ban->reason});
        drop(car.link, DropReason::Banned);
        return;
    }
    // A game set to answer calls sends "MASTER"; it still gets a reply.
    if (payload.size() >= 6 && std::memcmp(payload.data() + hello_layout::role_at, "SLAVE", 5) != 0)
        race.publish(event::HelloNotSlave{car.car_number, car.link.peer});
    race.send_message(car, Hello, build_hello_reply(race.options, car, payload));
    car.phase = Identified;
    race.publish(event::CarIdentified{car.car_number, car.driver_name, car.driver_nick, car.link.peer});
}

}  // namespace

bool autogo_due(const RaceControl& race) {
    if (!race.autogo || race.session_started || race.session == NoSession) return false;
    return std::all_of(race.cars.begin(), race.cars.end(),
                       [](const auto& car) { return car->phase != InSession || car->entered; });
}

void RaceControl::handle_message(CarConnection& car, const Message& m) {
    const Bytes& payload = m.payload;
    if (events.wants<event::MessageReceived>()) publish(event::MessageReceived{car.car_number, m.id, payload});

    switch (m.id) {
    case Hello: handle_hello(*this, car, payload); break;

    case TrackList:
        car.track_list_payload = payload;
        car.parse_track_list();
        send_message(car, TrackList, payload);
        // The game's clock starts from this zero; the TRACKSEL brings the real tick.
        send_message(car, ClockSync, clock_sync_payload(0));
        car.phase = TrackMenu;
        publish(event::TrackListReceived{car.car_number, static_cast<std::int32_t>(car.track_short_names.size())});
        if (track_selected) send_track_selection(car);
        break;

    case GridReady:
        if (payload.size() <= grid_layout::ready_max_length && events.wants<event::CarReady>())
            publish(event::CarReady{car.car_number});
        break;

    case Command: {
        if (payload.size() < command_layout::length) break;
        const std::uint16_t code = read_u16(payload, command_layout::code_at);
        const std::int32_t param = read_i32(payload, command_layout::param_at);
        if (code == EnteringSession) {
            car.entered = true;
            publish(event::CarEntered{car.car_number, session});
            if (autogo_due(*this)) start_session();
        } else if (code == PitStop) {
            publish(event::Pit{car.car_number, param != 0});
        } else {
            publish(event::CarCommand{car.car_number, code, param});
        }
        break;
    }

    case TrackCheck: break;

    case Exit:
        publish(event::CarExit{car.car_number, payload.empty() ? -1 : static_cast<std::int32_t>(payload[0])});
        break;

    default: publish(event::UnhandledMessage{car.car_number, m.id, static_cast<std::uint32_t>(payload.size())}); break;
    }
}
