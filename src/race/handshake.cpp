// Message handling: the handler the packet intake runs for every message a
// car's block transfer completes, and the handshake that takes a game from its
// first HELLO to the track menu. Payloads are client bytes: every field is read
// only after its length is checked, and short payloads fall back as the game
// expects rather than being refused.
#include <algorithm>
#include <cstring>
#include <string>

#include "race/race.h"
#include "link/bytes.h"
#include "race/messages.h"

namespace {

constexpr std::size_t hello_length = 69;
constexpr std::size_t hello_role_at = 0;
constexpr std::size_t hello_version_at = 8;
constexpr std::size_t hello_version_end = 30;  // a HELLO this long carries a version block
constexpr std::size_t hello_car_at = 30;
constexpr std::size_t hello_name_at = 32;
constexpr std::size_t hello_name_size = 26;
constexpr std::size_t hello_nick_at = 58;
constexpr std::size_t hello_nick_size = 11;

constexpr std::size_t command_length = 6;
constexpr std::size_t ready_max_length = 3;  // a longer GRID/READY from a car is not "ready"

// Version block sent to a game whose HELLO is too short to carry its own.
constexpr char fallback_version[] = "BREL    VII.0.1";
constexpr std::size_t fallback_version_tag_at = 28;
constexpr std::uint16_t fallback_version_tag = 10;

// Text of a fixed-width field: its bytes up to the first NUL, at most `size`.
std::string field_text(const Bytes& payload, std::size_t at, std::size_t size) {
    const auto begin = payload.begin() + static_cast<std::ptrdiff_t>(at);
    const auto end = begin + static_cast<std::ptrdiff_t>(size);
    return std::string(begin, std::find(begin, end, std::uint8_t{0}));
}

// Writes at most `max` bytes of `text` at `at`; the rest of the field stays 0.
void put_text(Bytes& out, std::size_t at, const std::string& text, std::size_t max) {
    const std::size_t n = std::min(text.size(), max);
    std::memcpy(out.data() + at, text.data(), n);
}

Bytes build_hello_reply(const Options& options, const CarConnection& car, const Bytes& hello) {
    Bytes reply(hello_length, 0);
    put_text(reply, hello_role_at, "MASTER", 8);
    if (hello.size() >= hello_version_end) {
        std::copy(hello.begin() + hello_version_at, hello.begin() + hello_version_end,
                  reply.begin() + hello_version_at);
    } else {
        put_text(reply, hello_version_at, fallback_version, sizeof fallback_version - 1);
        write_u16(reply, fallback_version_tag_at, fallback_version_tag);
    }
    reply[hello_car_at] = static_cast<std::uint8_t>(car.car_number);
    // One byte short of each field, so the game always finds a terminating NUL.
    put_text(reply, hello_name_at, options.host_name, hello_name_size - 1);
    put_text(reply, hello_nick_at, options.host_nick, hello_nick_size - 1);
    return reply;
}

void handle_hello(RaceControl& race, CarConnection& car, const Bytes& payload) {
    const std::int64_t tick = race.tick;
    car.hello = payload;
    if (payload.size() >= hello_length) {
        car.driver_name = field_text(payload, hello_name_at, hello_name_size);
        car.driver_nick = field_text(payload, hello_nick_at, hello_nick_size);
    }
    // A game set to answer calls sends "MASTER"; it still gets a reply.
    if (payload.size() >= 6 && std::memcmp(payload.data() + hello_role_at, "SLAVE", 5) != 0)
        car.repeats.print(race.log, ClientLine::NotSlave, tick, 0, "[%s] remote did not identify as SLAVE - set the game to DIAL",
                          car.peer.c_str());
    race.send_message(car, Hello, build_hello_reply(race.options, car, payload));
    car.phase = Identified;
    car.repeats.print(race.log, ClientLine::Identified, tick, 0, "[car %d] %s ('%s') connected from %s", car.car_number,
                      printable_text(car.driver_name).c_str(), printable_text(car.driver_nick).c_str(),
                      car.peer.c_str());
    race.publish(event::CarIdentified{car.car_number, car.driver_name, car.driver_nick});
}

}  // namespace

bool autogo_due(const RaceControl& host) {
    if (!host.autogo || host.session_started || host.session == NoSession) return false;
    return std::all_of(host.cars.begin(), host.cars.end(),
                       [](const auto& car) { return car->phase != InSession || car->entered; });
}

void RaceControl::handle_message(CarConnection& car, const Message& m) {
    const Bytes& payload = m.payload;
    log.print(2, "[car %d] <- %s (%u) len %zu", car.car_number, message_name(m.id), m.id, payload.size());
    if (log.enabled(3)) log.print(3, "%s", hex_dump(payload).c_str());

    switch (m.id) {
    case Hello:
        handle_hello(*this, car, payload);
        break;

    case TrackList:
        car.track_list_payload = payload;
        car.parse_track_list();
        send_message(car, TrackList, payload);
        // The game's clock starts from this zero; the TRACKSEL brings the real tick.
        send_message(car, ClockSync, clock_sync_payload(0));
        car.phase = TrackMenu;
        car.repeats.print(log, ClientLine::TrackList, tick, 1, "[car %d] %zu tracks", car.car_number,
                          car.track_short_names.size());
        publish(event::TrackListReceived{car.car_number, static_cast<std::int32_t>(car.track_short_names.size())});
        if (track_selected) send_track_selection(car);
        break;

    case GridReady:
        if (payload.size() <= ready_max_length) log.print(2, "[car %d] ready in track menu", car.car_number);
        break;

    case Command: {
        if (payload.size() < command_length) break;
        const std::uint16_t code = read_u16(payload, 0);
        const std::int32_t param = read_i32(payload, 2);
        if (code == EnteringSession) {
            car.entered = true;
            car.repeats.print(log, ClientLine::Entering, tick, 1, "[car %d] entering session", car.car_number);
            publish(event::CarEntered{car.car_number, session});
            if (autogo_due(*this)) start_session();
        } else if (code == PitStop) {
            car.repeats.print(log, ClientLine::Pit, tick, 1, "[car %d] pit %s", car.car_number, param != 0 ? "start" : "end");
        } else {
            car.repeats.print(log, ClientLine::Command, tick, 1, "[car %d] command %d param %d", car.car_number,
                              static_cast<int>(code), param);
        }
        break;
    }

    case TrackCheck:
        break;

    case Exit:
        car.repeats.print(log, ClientLine::Exit, tick, 1, "[car %d] exit %d", car.car_number,
                          payload.empty() ? -1 : static_cast<int>(payload[0]));
        break;

    default:
        car.repeats.print(log, ClientLine::Unhandled, tick, 1, "[car %d] unhandled message %u len %zu", car.car_number, m.id,
                          payload.size());
        break;
    }
}
