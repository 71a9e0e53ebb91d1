// Position broadcast: the packet every car gets on each even tick. Until the
// track selection reaches it the game only needs a keep-alive (NULL); from then
// on a MASTERPOS shows it the cars nearest on the track, rotates the others
// through the spare slots, and on every other packet gives one slot to a
// standings record that walks through the field.
#include <algorithm>
#include <array>
#include <cstring>
#include <limits>

#include "link/frame.h"
#include "protocol/bytes.h"
#include "protocol/wire.h"
#include "race/race.h"

namespace {

using masterpos_layout::first_slot_at;
using masterpos_layout::slot_count;
using masterpos_layout::slot_size;
constexpr std::size_t standings_slot = 6;

using masterpos_layout::damage_record_code;
using masterpos_layout::timing_record_code;

constexpr std::array<std::uint8_t, slot_size> empty_entry{32, 32, 32, 0, 0, 0, masterpos_layout::empty_slot_code};
// The host's own car (number 1), which never drives: no lateral position, at dlong 0.
constexpr std::array<std::uint8_t, slot_size> host_car_entry{1, 128, 0, 0, 0, 0, 1};

// Beyond this the game has no lateral position to draw; it is told so with the marker.
constexpr std::int32_t max_lateral = 1020000;
constexpr std::uint16_t no_lateral_marker = 0x8001;
constexpr std::uint8_t flag_no_lateral = 16;

constexpr char signature[] = "Quillon Design Group, Inc.";

// Remainder in 0..divisor-1 whatever the sign of the counter.
std::int32_t non_negative_mod(std::int32_t value, std::int32_t divisor) {
    const std::int32_t r = value % divisor;
    return r < 0 ? r + divisor : r;
}

// The rotation counters only ever count up; let them wrap rather than overflow.
void advance(std::int32_t& counter) { counter = static_cast<std::int32_t>(static_cast<std::uint32_t>(counter) + 1u); }

void write_car_entry(std::span<std::uint8_t> slot, const CarConnection& car) {
    const bool no_lateral =
        (car.state.flags & flag_no_lateral) != 0 || car.state.dlat < -max_lateral || car.state.dlat > max_lateral;
    // Arithmetic shift: rounds toward minus infinity, as the game expects.
    const auto lateral = no_lateral ? no_lateral_marker : static_cast<std::uint16_t>(car.state.dlat >> 5);
    write_u16(slot, masterpos_layout::slot_lateral_at, lateral);
    slot[masterpos_layout::slot_orient_at] = static_cast<std::uint8_t>(car.state.orient >> 22);
    const std::uint32_t word = ((car.state.dlong >> 5) & 0x00FFFFFFu) |
                               ((static_cast<std::uint32_t>(car.car_number) & 0x3Fu) << 24) |
                               (car.state.orient & 0xC0000000u);
    write_u32(slot, masterpos_layout::slot_word_at, word);
}

void write_fixed(std::span<std::uint8_t> slot, const std::array<std::uint8_t, slot_size>& entry) {
    std::copy(entry.begin(), entry.end(), slot.begin());
}

// std::stable_sort's order without its scratch allocation: for the few dozen
// cars of a field an insertion sort is as quick, and it keeps equal elements
// in their order just the same.
template <class T, class Less>
void stable_sort_small(std::vector<T>& v, Less less) {
    if (v.size() > 64) {
        std::stable_sort(v.begin(), v.end(), less);
        return;
    }
    for (std::size_t i = 1; i < v.size(); ++i) {
        T x = v[i];
        std::size_t j = i;
        for (; j > 0 && less(x, v[j - 1]); --j) v[j] = v[j - 1];
        v[j] = x;
    }
}

using Ranked = RaceControl::Ranked;

// The standings order (see RaceControl::standings) into a reused list: the
// session's classification of the cars that report a position.
void standings_into(const RaceControl& race, std::vector<Ranked>& ranked, std::vector<CarConnection*>& order) {
    ranked.clear();
    for (const auto& car : race.cars)
        if (car->phase == InSession && car->state.has_position)
            ranked.push_back({race.timing.order_key(car->car_number), car.get()});
    stable_sort_small(ranked, [](const Ranked& a, const Ranked& b) { return a.key < b.key; });
    order.clear();
    for (const Ranked& r : ranked) order.push_back(r.car);
}

// Distance along the track, the short way round when the lap length is known.
std::uint32_t track_distance(std::uint32_t a, std::uint32_t b, std::uint32_t length) {
    std::uint32_t d = a > b ? a - b : b - a;
    if (length != 0 && d > length / 2) d = length - d;  // wraps (far) if a dlong lies beyond the length
    return d;
}

}  // namespace

void RaceControl::send_position_packet(CarConnection& car) {
    FullPacket packet{};
    packet[header_layout::tick_at] = static_cast<std::uint8_t>(tick);
    packet[header_layout::lat_at] = static_cast<std::uint8_t>(car.lag);
    if (car.phase <= TrackMenu)
        write_null_packet(packet);
    else
        write_masterpos_packet(car, packet);
    send_packet(car.link, packet);
}

// Before the session's menus are left: the host's signature only.
void RaceControl::write_null_packet(FullPacket& packet) const {
    using namespace null_layout;
    packet[header_layout::type_at] = static_cast<std::uint8_t>(PacketType::Null);
    packet[host_at] = 1;
    std::memcpy(packet.data() + signature_at, signature, sizeof signature);  // with its NUL
    std::fill(packet.begin() + signature_at + sizeof signature, packet.begin() + signature_end, std::uint8_t{32});
}

void RaceControl::write_masterpos_packet(CarConnection& car, FullPacket& packet) {
    packet[header_layout::type_at] = static_cast<std::uint8_t>(PacketType::MasterPos);
    auto slot = [&](std::size_t k) {
        return std::span<std::uint8_t>(packet).subspan(first_slot_at + slot_size * k, slot_size);
    };
    const bool in_session = car.phase == InSession;

    std::size_t n = slot_count;
    if ((tick & 2) != 0 && in_session) {
        write_standings_record(slot(standings_slot));
        n = slot_count - 1;
    }

    if (in_session)
        sort_nearest(car);
    else
        candidate_scratch_.clear();
    std::array<const CarConnection*, slot_count> chosen{};
    const std::size_t picked = choose_cars(car, n, chosen);

    std::size_t filled = 0;
    for (std::size_t i = 0; i < picked; ++i) write_car_entry(slot(filled++), *chosen[i]);
    if (filled < n && in_session && (tick & 31) == 0) write_fixed(slot(filled++), host_car_entry);
    while (filled < n) write_fixed(slot(filled++), empty_entry);
}

// The other cars in the session, nearest first. Rebuilt for every packet; only
// the storage is kept (15 packets a car a second).
void RaceControl::sort_nearest(const CarConnection& car) {
    std::vector<Candidate>& candidates = candidate_scratch_;
    candidates.clear();
    const std::uint32_t length = track_length();
    for (const auto& other : cars)
        if (other.get() != &car && other->phase == InSession && other->state.has_position)
            candidates.push_back({other.get(), track_distance(other->state.dlong, car.state.dlong, length)});
    stable_sort_small(candidates, [](const Candidate& a, const Candidate& b) { return a.distance < b.distance; });
}

// The nearest always, and the rest rotated through what is left, a few per
// packet; never more than the n slots. Returns how many were chosen.
std::size_t RaceControl::choose_cars(CarConnection& car, std::size_t n, std::span<const CarConnection*> chosen) const {
    const std::vector<Candidate>& candidates = candidate_scratch_;
    std::size_t k = 0;
    const std::size_t nearest = std::min(n - 2, candidates.size());
    for (std::size_t i = 0; i < nearest; ++i) chosen[k++] = candidates[i].car;
    const std::size_t r = candidates.size() - k;
    std::size_t picked = k;
    if (r != 0) {
        // Fewer than 40 cars, so r fits. Consecutive picks are consecutive
        // leftovers, so none is taken twice, even when fill_turn wraps.
        const auto start = static_cast<std::size_t>(non_negative_mod(car.fill_turn, static_cast<std::int32_t>(r)));
        for (std::size_t j = 0; j < n - k && j < r; ++j) {
            chosen[picked++] = candidates[k + (start + j) % r].car;
            advance(car.fill_turn);
        }
    }
    return picked;
}

std::vector<CarConnection*> RaceControl::standings() const {
    std::vector<Ranked> ranked;
    std::vector<CarConnection*> order;
    standings_into(*this, ranked, order);
    return order;
}

event::Standings RaceControl::standings_event() {
    event::Standings s{session, track_length(), {}};
    standings_into(*this, ranked_scratch_, order_scratch_);
    s.rows.reserve(order_scratch_.size());
    for (const CarConnection* car : order_scratch_)
        s.rows.push_back({car->car_number, timing.laps(car->car_number), car->state.dlong,
                          timing.best_lap_ms(car->car_number), timing.line_time_ms(car->car_number),
                          timing.is_finished(car->car_number)});
    return s;
}

void RaceControl::write_standings_record(std::span<std::uint8_t> slot) {
    std::vector<CarConnection*>& order = order_scratch_;
    standings_into(*this, ranked_scratch_, order);
    if (order.empty()) {
        write_fixed(slot, empty_entry);
        return;
    }
    advance(standings_turn);
    const std::int32_t u = standings_turn;
    // Each place is shown twice in a row: as timing, then (every other place) as damage.
    const std::int32_t place = non_negative_mod(u / 2, static_cast<std::int32_t>(order.size()));
    const CarConnection& shown = *order[static_cast<std::size_t>(place)];

    using namespace masterpos_layout;
    if (non_negative_mod(u, 4) == 3) {
        write_u32(slot, record_value_at, shown.state.dmg);
        slot[record_car_at] = static_cast<std::uint8_t>(shown.car_number);
        slot[record_laps_at] = 0;
        slot[record_code_at] = damage_record_code;
        return;
    }

    // Time in ms (-1: none) and laps as the game counts them: still to go in the
    // race, minus the laps driven otherwise. Only their low 26 and 10 bits travel.
    std::int32_t time_ms;
    std::uint32_t lap_figure;
    const std::int32_t laps = timing.laps(shown.car_number);
    if (session == Race) {
        time_ms = green_given ? timing.line_time_ms(shown.car_number) : -1;
        const std::int32_t laps_done = std::max(laps, 0);
        lap_figure = static_cast<std::uint32_t>(settings.laps) - static_cast<std::uint32_t>(laps_done);
    } else {
        const std::int32_t best = timing.best_lap_ms(shown.car_number);
        time_ms = best > 0 ? best : -1;
        lap_figure = 0u - static_cast<std::uint32_t>(laps);
    }
    const std::uint32_t word =
        ((static_cast<std::uint32_t>(place) & 0x3Fu) << 26) | (static_cast<std::uint32_t>(time_ms) & 0x03FFFFFFu);
    write_u32(slot, record_value_at, word);
    slot[record_car_at] = static_cast<std::uint8_t>((static_cast<std::uint32_t>(shown.car_number) & 0x3Fu) |
                                                    (((lap_figure >> 8) & 0x3u) << 6));
    slot[record_laps_at] = static_cast<std::uint8_t>(lap_figure);
    slot[record_code_at] = timing_record_code;
}
