// Track lists and the track selection. Each game reports the tracks it has
// installed; the operator picks one by short name and every car in the track
// menu is told its index in the car's own list.
#include <algorithm>
#include <cstring>

#include "protocol/bytes.h"
#include "protocol/layouts.h"
#include "protocol/messages.h"
#include "race/race.h"

namespace {

constexpr std::int32_t max_listed_tracks = 255;

// Reads a NUL-terminated name from `at`, or up to the end of the payload when
// the NUL is missing, and moves `at` past the NUL.
std::string read_name(const Bytes& payload, std::size_t& at) {
    const auto begin = payload.begin() + static_cast<std::ptrdiff_t>(at);
    const auto nul = std::find(begin, payload.end(), std::uint8_t{0});
    std::string name(begin, nul);
    at = static_cast<std::size_t>(nul - payload.begin());
    if (nul != payload.end()) ++at;
    return name;
}

bool lists_track(const CarConnection& car, const std::string& name) {
    return std::find(car.track_short_names.begin(), car.track_short_names.end(), name) != car.track_short_names.end();
}

}  // namespace

void CarConnection::parse_track_list() {
    track_short_names.clear();
    track_long_names.clear();
    const Bytes& payload = track_list_payload;
    if (payload.size() <= tracklist_layout::names_at) return;
    std::int32_t count = read_i32(payload, tracklist_layout::count_at);
    if (count < 0 || count > max_listed_tracks) count = max_listed_tracks;
    std::size_t at = tracklist_layout::names_at;
    // Each name takes at least its NUL: the lists' room from what the payload can hold.
    const auto pairs = std::min(static_cast<std::size_t>(count), (payload.size() - at + 1) / 2);
    track_short_names.reserve(pairs);
    track_long_names.reserve(pairs);
    for (std::int32_t i = 0; i < count && at < payload.size(); ++i) {
        std::string short_name = read_name(payload, at);
        std::string long_name = read_name(payload, at);
        track_short_names.push_back(std::move(short_name));
        track_long_names.push_back(std::move(long_name));
    }
}

Bytes RaceControl::build_track_selection(const CarConnection& car) const {
    using namespace tracksel_layout;
    Bytes payload(length, 0);
    const auto& names = car.track_short_names;
    const auto found = std::find(names.begin(), names.end(), selected_track);
    // A car that lacks the track is pointed at its first one; at most 255 are listed.
    payload[index_at] = found == names.end() ? 0 : static_cast<std::uint8_t>(found - names.begin());
    payload[next_car_at] = static_cast<std::uint8_t>(next_car_number_byte());
    payload[byte3_at] = 2;
    payload[damage_at] = static_cast<std::uint8_t>(settings.damage);
    payload[pace_at] = static_cast<std::uint8_t>(settings.pace);
    payload[yellow_at] = static_cast<std::uint8_t>(settings.yellow);
    payload[byte7_at] = 1;
    // An eight-byte name fills the field with no NUL; the game reads it so.
    put_text(payload, name_at, selected_track, name_size);
    payload[race_length_at] = static_cast<std::uint8_t>(settings.length);
    payload[byte18_at] = 0x21;
    return payload;
}

void RaceControl::send_track_selection(CarConnection& car) {
    send_message(car, TrackSel, build_track_selection(car));
    send_message(car, ClockSync, clock_sync_payload(tick));
    car.phase = TrackSelected;
}

void RaceControl::select_track(const std::string& name) {
    selected_track = name;
    track_selected = true;
    for (auto& car : cars) {
        if (car->phase < TrackMenu) continue;  // it gets the selection with its track list
        if (!lists_track(*car, name)) publish(event::TrackNotListed{car->car_number, name});
        send_track_selection(*car);
    }
    publish(event::TrackSelected{name});
}
