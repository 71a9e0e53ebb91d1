/*
 * Plays one car against the host and measures it on the side. Received bytes pass through the
 * frame scanner to on_packet, which times positions and ACKs and hands message blocks to the ARQ
 * receiver; finished messages go to on_message, which moves stage_ forward and queues the replies.
 * on_tick draws blocks from the sender and, on even ticks, adds a position packet, all into link.
 * The caller must run about_to_send just before writing link's output, because round trips are
 * counted from that stamp. LoadFigures brings direct and relayed arrivals together by host tick to
 * work out each relay's delay.
 */
#include "load_car.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "protocol/bytes.h"
#include "protocol/layouts.h"
#include "protocol/messages.h"
#include "protocol/wire.h"

namespace {

constexpr double position_interval_ms = 2000.0 / ticks_per_second;  // every second tick
constexpr std::int64_t retransmit_ticks = 8;

Bytes hello(int index) {
    const std::string number = std::to_string(index);
    return hello_payload("SLAVE", 0, "Load " + number, "L" + number);
}

Bytes track_list() {
    const TrackNames tracks[] = {{"OVAL", "Load Oval"}};
    return track_list_payload(tracks);
}

}  // namespace

// The tick byte is the only key, so the packets that different cars get for one host tick meet in
// the same entry, whatever order the cars are read in.
void LoadFigures::position_arrived(Route route, std::uint8_t host_tick, std::int64_t arrival_ns) {
    if (!recording) return;
    TickArrivals& tick = by_host_tick[host_tick];
    // The tick byte comes round every 256 ticks (8.5 s): an entry that old is
    // an earlier tick's.
    if (tick.first_ns >= 0 && arrival_ns - tick.first_ns > 1000000000) settle(tick);
    if (route == Route::Direct) {
        tick.first_ns = tick.first_ns < 0 ? arrival_ns : std::min(tick.first_ns, arrival_ns);
        tick.last_ns = std::max(tick.last_ns, arrival_ns);
        ++tick.direct;
    } else {
        tick.relayed_ns[static_cast<std::size_t>(route)] = arrival_ns;
        if (tick.first_ns < 0) tick.first_ns = arrival_ns;  // for the age check only
    }
}

// An entry is otherwise settled only when its tick byte comes round again, so without this call
// the last ticks of a recording would be lost.
void LoadFigures::settle_positions() {
    for (TickArrivals& tick : by_host_tick) settle(tick);
}

void LoadFigures::settle(TickArrivals& tick) {
    const auto sniffer = static_cast<std::size_t>(Route::Sniffer);
    const auto relay = static_cast<std::size_t>(Route::Relay);
    // Only a whole tick counts: all direct cars and both relayed ones. Fewer than two direct cars
    // would leave no spacing to divide by.
    if (tick.direct == direct_cars && direct_cars >= 2 && tick.relayed_ns[sniffer] >= 0 &&
        tick.relayed_ns[relay] >= 0) {
        // With first_ns at 100 us, last_ns at 135 us and 36 direct cars the spacing is 1 us. The
        // sniffer's send is then put at 98 us and the relay's at 99 us, so a sniffer arrival at
        // 128 us adds 30 us.
        const double spacing_ns = static_cast<double>(tick.last_ns - tick.first_ns) / (direct_cars - 1);
        const auto first = static_cast<double>(tick.first_ns);
        one_way_added_us[sniffer].push_back((static_cast<double>(tick.relayed_ns[sniffer]) - (first - 2 * spacing_ns)) /
                                            1e3);
        one_way_added_us[relay].push_back((static_cast<double>(tick.relayed_ns[relay]) - (first - spacing_ns)) / 1e3);
    }
    // Cleared whether or not it counted, so settling the entry again adds nothing.
    tick = TickArrivals{};
}

LoadCar::LoadCar(LoadCarSettings settings, LoadFigures& figures) : settings_(settings), figures_(figures) {
    // Zero would pass for a send time, and the first use of each sequence number would count as a
    // resend.
    sent_ns_.fill(-1);
    // Spread over the first quarter of the lap, a car length apart.
    grid_dlong_ = static_cast<std::uint32_t>(settings_.index) * (settings_.track_length / 160);
}

void LoadCar::start() { send_message(Hello, hello(settings_.index)); }

void LoadCar::send_message(std::uint32_t id, Bytes payload) { sender_.enqueue(id, std::move(payload)); }

void LoadCar::receive(std::span<const std::uint8_t> bytes, std::int64_t arrival_ns) {
    scanner_.feed(bytes, [&](std::span<const std::uint8_t> p) { on_packet(p, arrival_ns); });
}

void LoadCar::on_packet(std::span<const std::uint8_t> packet, std::int64_t arrival_ns) {
    switch (static_cast<PacketType>(packet[0])) {
    case PacketType::Null:
    case PacketType::MasterPos:
        host_tick_ = packet[header_layout::tick_at];
        figures_.position_arrived(settings_.route, host_tick_, arrival_ns);
        // Relayed cars stay out of the spacing figures, so a relay's jitter is not charged to the
        // host. The last arrival is kept up to date even while not recording, hence
        // restart_spacing before a recording.
        if (figures_.recording && settings_.route == Route::Direct) {
            if (last_position_ns_ >= 0) {
                const double gap_ms = static_cast<double>(arrival_ns - last_position_ns_) / 1e6;
                figures_.spacing_deviation_ms.push_back(std::fabs(gap_ms - position_interval_ms));
                figures_.gaps.push_back({settings_.index, arrival_ns, gap_ms});
            }
            ++figures_.positions;
        }
        last_position_ns_ = arrival_ns;
        break;
    case PacketType::ArqNew:
    case PacketType::Arq: {
        auto result = receiver_.on_block(packet);
        // The ACK goes into link at once, while a reply queued by on_message waits for the next
        // on_tick.
        if (result.ack) send_packet(link, *result.ack);
        if (result.message) on_message(*result.message);
        break;
    }
    case PacketType::Ack: {
        const std::uint8_t seq = packet[ack_layout::seq_at];
        if (sent_ns_[seq] >= 0) {
            // An ACK for a block sent twice may answer either copy, so its round trip is left out.
            if (figures_.recording && !resent_[seq])
                figures_.round_trip_ms[static_cast<std::size_t>(settings_.route)].push_back(
                    static_cast<double>(arrival_ns - sent_ns_[seq]) / 1e6);
            // Cleared so that a repeated ACK is not timed and the next block with this number
            // counts as new.
            sent_ns_[seq] = -1;
        }
        sender_.on_ack(packet);
        break;
    }
    default: break;
    }
}

void LoadCar::on_message(const Message& m) {
    switch (m.id) {
    case Hello:
        if (stage_ == LoadStage::Hello) {
            stage_ = LoadStage::TrackList;
            send_message(TrackList, track_list());
        }
        break;
    case TrackList:
        if (stage_ == LoadStage::TrackList) stage_ = LoadStage::TrackMenu;
        break;
    case TrackSel:
        if (stage_ == LoadStage::TrackMenu) stage_ = LoadStage::TrackLoaded;
        break;
    case GridReady: grid_ = true; break;
    case Weather: weather_ = true; break;
    case Command: {
        if (m.payload.size() < command_layout::length) break;
        const std::uint16_t code = read_u16(m.payload, command_layout::code_at);
        if (code == SessionInit) session_init_ = true;
        if (code == StartDriving && stage_ == LoadStage::Entered) {
            stage_ = LoadStage::Driving;
            drive_start_ = tick_;
        }
        break;
    }
    default: break;
    }
    // The two flags and the session command may come in any order, so this is checked after each
    // message. Moving to Entered keeps it from firing twice.
    if (stage_ == LoadStage::TrackLoaded && session_init_ && grid_ && weather_) {
        stage_ = LoadStage::Entered;
        send_message(Command, command_payload(EnteringSession, 0));
    }
}

void LoadCar::on_tick() {
    // A probe waits for an idle sender, so its round trip holds no queueing behind other blocks.
    // With probe_every at 60, car 5 probes at ticks 55, 115 and so on.
    ++tick_;
    // Offset by the car's index so the cars' probes do not all fall on one tick.
    if (figures_.recording && stage_ == LoadStage::Driving && !sender_.busy && sender_.queue.empty() &&
        (tick_ + settings_.index) % settings_.probe_every == 0)
        send_message(TrackCheck, Bytes(16, static_cast<std::uint8_t>(settings_.index)));
    for (int i = 0; i < 3; ++i) {
        auto block = sender_.next_block(tick_, static_cast<std::uint8_t>(tick_), retransmit_ticks);
        if (!block) break;
        const std::uint8_t seq = (*block)[block_layout::seq_at];
        if (sent_ns_[seq] >= 0) {
            resent_[seq] = true;
            ++figures_.blocks_resent;
        } else {
            resent_[seq] = false;
            unstamped_.push_back(seq);
        }
        send_packet(link, *block);
    }
    if (tick_ % 2 == 0) send_position();
}

void LoadCar::about_to_send(std::int64_t now_ns) {
    for (std::uint8_t seq : unstamped_) sent_ns_[seq] = now_ns;
    unstamped_.clear();
}

void LoadCar::send_position() {
    if (stage_ != LoadStage::Driving) {
        std::array<std::uint8_t, full_packet_length> p{};
        p[header_layout::type_at] = static_cast<std::uint8_t>(PacketType::Null);
        p[header_layout::tick_at] = static_cast<std::uint8_t>(tick_);
        p[header_layout::lat_at] = host_tick_;
        send_packet(link, p);
        return;
    }
    // A steady pace, a little different for each car so the order changes.
    const std::uint64_t speed = settings_.speed + static_cast<std::uint32_t>(settings_.index % 7) * 3;
    // Worked out in 64 bits, so the product does not wrap at 32 bits before the modulo.
    const std::uint64_t travelled = speed * static_cast<std::uint64_t>(tick_ - drive_start_);
    const auto dlong = static_cast<std::uint32_t>((grid_dlong_ + travelled) % settings_.track_length);
    std::array<std::uint8_t, slavepos_length> p{};
    using namespace slavepos_layout;
    p[header_layout::type_at] = static_cast<std::uint8_t>(PacketType::SlavePos);
    p[header_layout::tick_at] = static_cast<std::uint8_t>(tick_);
    p[header_layout::lat_at] = host_tick_;
    write_u32(p, dlong_at, dlong);
    // Five lanes from -60000 to 60000; the negative ones go out as two's complement.
    write_u32(p, dlat_at, static_cast<std::uint32_t>((settings_.index % 5 - 2) * 30000));
    write_u32(p, orient_at, dlong * 4096u);
    write_u32(p, v_at, static_cast<std::uint32_t>(speed));
    send_packet(link, p);
}
