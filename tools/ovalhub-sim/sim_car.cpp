/*
 * Plays one client car against a host, driven by its caller through start, receive and on_tick
 * with a tick count as the clock. Received bytes are stripped of telnet codes, cut into packets by
 * scanner_, and joined into messages by receiver_; on_message and on_command then move stage_ from
 * the handshake through the track menu and a loaded track into a session. Outgoing messages wait
 * in sender_ until on_tick, while acks leave at once. Both go through emit, which drops or
 * corrupts some packets on purpose. What went wrong gathers in errors_ and decides how summary
 * ends.
 */
#include "sim_car.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>

#include "link/telnet_filter.h"
#include "protocol/bytes.h"
#include "protocol/layouts.h"
#include "protocol/messages.h"
#include "protocol/wire.h"

namespace {

std::string format(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
// vsnprintf returns the length the full text would have, which can exceed the buffer, so the
// length is capped and longer text is cut to 511 characters. A formatting error gives an empty
// string.
std::string format(const char* fmt, ...) {
    char buffer[512];
    va_list args;
    va_start(args, fmt);
    int n = std::vsnprintf(buffer, sizeof buffer, fmt, args);
    va_end(args);
    if (n < 0) return {};
    return std::string(buffer, std::min(static_cast<std::size_t>(n), sizeof buffer - 1));
}

// The three bytes of a "ready in track menu" GRID/READY; the host does not read them.
const Bytes ready_payload = {1, 0, 0};

// Null for other numbers, including the -1 that session_ holds outside a session, so callers need
// a fallback text.
const char* session_name(int session) {
    switch (session) {
    case 0: return "practice";
    case 2: return "qualifying";
    case 4: return "warmup";
    case 6: return "race";
    default: return nullptr;
    }
}

std::string flag_word(const FlagSeen& f) {
    switch (f.code) {
    case GreenFlag: return "green";
    case YellowFlag: return "yellow";
    case WhiteFlag: return "white";
    case ChequeredFlag: return "chequered";
    case WinnerMessage: return "winner";
    case FinishPosition: return format("P%d", f.param);
    default: return format("cmd%u", f.code);
    }
}

constexpr std::uint32_t grid_spacing_divisor = 60;  // cars stand L/60 apart behind the line
constexpr std::int32_t lane_offset = 16000;         // left and right of the centre line
// How long race_done waits after the chequered flag for a finish message that may not come.
constexpr std::int64_t finish_message_wait_ticks = 90;

}  // namespace

// This is the SplitMix64 generator: a fixed step of the state, then a mix of its bits. The same
// seed gives the same sequence, so the faults of a run can be repeated.
std::uint64_t SimRandom::next() {
    std::uint64_t z = (state_ += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
}

CarSettings car_settings(const SimOptions& options, int index) {
    CarSettings s;
    s.index = index;
    // As the HELLO carries them: one byte short of each field, for its NUL.
    s.name = (options.name_prefix + std::to_string(index + 1)).substr(0, hello_layout::name_size - 1);
    // Cut from the name already shortened above, so the nick is its beginning.
    s.nick = s.name.substr(0, hello_layout::nick_size - 1);
    s.tracks = tracks_for_car(options.tracks, index);
    s.track_length = options.track_length;
    s.speed = options.speed;
    s.telnet = options.telnet;
    s.telnet_dosbox = options.telnet_dosbox;
    s.drop_pct = options.drop_pct;
    s.corrupt_pct = options.corrupt_pct;
    // One car is enough to test the host with an absurd position, so only the first gets it.
    s.absurd_dlong = options.absurd_dlong && index == 0;
    // Gives each car of a run its own random sequence: seed 2 and index 3 make 2000009, index 4
    // makes 2000010.
    s.seed = options.seed * 1000003u + static_cast<std::uint64_t>(index);
    s.verbose = options.verbose;
    return s;
}

// The parameter has been moved from, so faults_ is seeded from settings_. Members are initialised
// in the order of their declaration, which means settings_ must stay declared before faults_.
SimCar::SimCar(CarSettings settings) : settings_(std::move(settings)), faults_(settings_.seed), speed_permille_(0) {
    // A generator of its own for the speed leaves the sequence of faults_ untouched.
    SimRandom speeds(settings_.seed ^ 0x5EEDull);
    // The remainder runs from 0 to 60, so a car drives at 970 to 1030 thousandths of the set speed
    // and the field spreads out.
    speed_permille_ = 970 + static_cast<std::uint32_t>(speeds.next() % 61);
    link.filter.enabled = settings_.telnet;
}

// Car number 0 stands for a number not yet given by the host.
std::string SimCar::label() const {
    if (car_number_ == 0) return "[" + settings_.name + "]";
    return format("[%s car %d]", settings_.name.c_str(), car_number_);
}

void SimCar::say(const std::string& text) { lines_.push_back(label() + " " + text); }

// The car carries on after an error, but each one stays in errors_ and turns the summary into
// FAILED, which a plain say does not.
void SimCar::fail(const std::string& text) {
    errors_.push_back(text);
    say("error: " + text);
}

// The swap leaves lines_ empty, so each line is handed out once.
std::vector<std::string> SimCar::take_lines() {
    std::vector<std::string> out;
    out.swap(lines_);
    return out;
}

// The HELLO is only queued here and leaves with a later on_tick. connected_ must be set first,
// since receive and on_tick do nothing without it.
void SimCar::start() {
    started_ = true;
    connected_ = true;
    say("connected");
    send_message(Hello, hello_payload("SLAVE", 0, settings_.name, settings_.nick));
}

// Only the first reason is kept; further calls change nothing.
void SimCar::disconnected(const std::string& why) {
    if (!connected_) return;
    connected_ = false;
    driving_ = false;
    disconnect_reason_ = why;
    say("disconnected: " + why);
}

// Queues the message; on_tick sends it in blocks. One that is too large is recorded as an error
// and is neither queued nor counted.
void SimCar::send_message(std::uint32_t id, Bytes payload) {
    if (payload.size() > max_message_payload) {
        fail(format("%s of %zu bytes does not fit the block transfer", message_name(id), payload.size()));
        return;
    }
    if (settings_.verbose) say(format("-> %s (%u) len %zu", message_name(id), id, payload.size()));
    ++messages_sent_;
    sender_.enqueue(id, std::move(payload));
}

void SimCar::send_ready() { send_message(GridReady, ready_payload); }

// A dropped packet still counts as sent, and only one that was not dropped can be corrupted. Acks,
// message blocks and positions all pass through here, so each kind can be hit.
void SimCar::emit(std::span<std::uint8_t> packet) {
    ++packets_sent_;
    if (faults_.chance(settings_.drop_pct)) {
        ++packets_dropped_;
        return;
    }
    if (!faults_.chance(settings_.corrupt_pct)) {
        send_packet(link, packet);
        return;
    }
    // Frame it plainly with a good checksum, then flip one bit of a byte after
    // the type byte, so the frame is found but fails its check.
    ++packets_corrupted_;
    LinkEndpoint scratch;
    send_packet(scratch, packet);
    // The packet starts at offset 2 of the frame with its type byte. For a packet of 10 bytes the
    // remainder is 0 to 8, so `at` is 3 to 11, the last being the packet's final byte. The packet
    // needs at least two bytes, or the remainder would divide by zero.
    const std::size_t at = 2 + 1 + static_cast<std::size_t>(faults_.next() % (packet.size() - 1));
    scratch.output[at] ^= static_cast<std::uint8_t>(1u << (faults_.next() % 8));
    // Escaping comes after the flip because the flip can itself produce a byte that telnet needs
    // escaped.
    Bytes wire = escape_output(link.filter.enabled, scratch.output);
    link.output.insert(link.output.end(), wire.begin(), wire.end());
}

void SimCar::receive(std::span<const std::uint8_t> bytes, std::int64_t now) {
    if (!connected_) return;
    // The modem's answers wait in the filter's replies, which leave first.
    Bytes data = settings_.telnet_dosbox ? modem_.decode(bytes.data(), bytes.size(), link.filter.replies)
                                         : link.filter.decode(bytes.data(), bytes.size());
    // Packets are handled inside this call, and all from one chunk get the same `now`.
    scanner_.feed(data, [&](std::span<const std::uint8_t> packet) { on_packet(packet, now); });
}

void SimCar::on_packet(std::span<const std::uint8_t> p, std::int64_t now) {
    switch (static_cast<PacketType>(p[0])) {
    case PacketType::Null:
    case PacketType::MasterPos:
        // host_tick_ goes back to the host in the next position or null packet, and host_lag_ sets
        // the interval on_tick gives the sender.
        host_tick_ = p[header_layout::tick_at];
        host_lag_ = p[header_layout::lat_at];
        break;
    case PacketType::ArqNew:
    case PacketType::Arq: {
        host_tick_ = p[header_layout::tick_at];
        auto result = receiver_.on_block(p);
        // The ack does not wait for the next tick, and it goes out before the message is acted on.
        // It is sent whether or not the block completed a message.
        if (result.ack) emit(*result.ack);
        if (result.message) on_message(*result.message, now);
        break;
    }
    case PacketType::Ack: sender_.on_ack(p); break;
    case PacketType::SlavePos: break;  // only games send these
    }
}

void SimCar::on_message(const Message& m, std::int64_t now) {
    ++messages_received_;
    const Bytes& p = m.payload;
    if (settings_.verbose) say(format("<- %s (%u) len %zu", message_name(m.id), m.id, p.size()));
    switch (m.id) {
    case Hello: {
        if (p.size() < hello_layout::length) {
            fail(format("short HELLO from the host (%zu bytes)", p.size()));
            return;
        }
        const HelloFields hello = read_hello(p);
        // A wrong role is recorded as an error, but the handshake goes on so that the rest of the
        // run can still be observed.
        if (hello.role != "MASTER") fail("the host's HELLO names the role '" + hello.role + "'");
        // A repeated HELLO must not send the track list again or set the stage back.
        if (handshake_done_) {
            say("HELLO again from the host; ignored");
            return;
        }
        handshake_done_ = true;
        car_number_ = hello.car;
        say(format("handshake done: car %d, host '%s' ('%s')", car_number_, hello.name.c_str(), hello.nick.c_str()));
        // Kept as sent, to compare with the host's echo.
        track_list_sent_ = track_list_payload(settings_.tracks);
        stage_ = CarStage::TrackList;
        send_message(TrackList, track_list_sent_);
        return;
    }
    case TrackList:
        if (p != track_list_sent_) fail("the host's TRACKLIST echo differs from the list sent");
        // Only the first echo moves the car on. An echo that differs is an error but does not hold
        // it back, and later ones are compared without a second ready message.
        if (stage_ == CarStage::TrackList) {
            stage_ = CarStage::TrackMenu;
            say(format("in the track menu, %zu tracks listed", settings_.tracks.size()));
            send_ready();
        }
        return;
    case ClockSync:
        if (settings_.verbose && p.size() >= 4) say(format("clock sync %u", read_u32(p, 0)));
        return;
    case TrackSel: {
        using namespace tracksel_layout;
        if (p.size() < name_at + name_size) {
            fail(format("short TRACKSEL (%zu bytes)", p.size()));
            return;
        }
        const int index = p[index_at];
        const std::string name = field_text(p, name_at, name_size);
        // A bad index returns before anything is changed, so a track loaded earlier stays loaded.
        if (index >= static_cast<int>(settings_.tracks.size())) {
            fail(format("TRACKSEL index %d outside the %zu tracks listed", index, settings_.tracks.size()));
            return;
        }
        const Track& track = settings_.tracks[static_cast<std::size_t>(index)];
        // The message has room for name_size characters only, so our name is cut to that before
        // comparing. A mismatch is an error, yet the track at the index is still loaded.
        if (track.short_name.substr(0, name_size) != name)
            fail(format("TRACKSEL index %d is %s here but the host names %s", index, track.short_name.c_str(),
                        name.c_str()));
        loaded_track_ = index;
        track_selected_ = true;
        // A new track ends whatever session was running; the host has to send SessionInit again
        // before the car can drive.
        driving_ = false;
        positions_ = false;
        session_ = -1;
        stage_ = CarStage::TrackLoaded;
        say(format("track selected: index %d %s (%s)", index, track.short_name.c_str(), track.long_name.c_str()));
        send_ready();
        return;
    }
    case GridReady:
        // The grid is taken only between SessionInit and Weather. It is stored whole because
        // StartDriving looks for the car's slot in it; at other times the message is ignored
        // without a line.
        if (stage_ == CarStage::Joining && p.size() >= grid_layout::length) {
            session_ = p[grid_layout::session_at];
            grid_ = p;
        }
        return;
    case Weather:
        // Joining takes SessionInit, then a full grid, then Weather. Weather without a grid does
        // nothing, since session_ would still be -1, and the stage change keeps a second Weather
        // from entering twice.
        if (stage_ == CarStage::Joining && !grid_.empty()) {
            stage_ = CarStage::InSession;
            const char* name = session_name(session_);
            say(format("joined session %d (%s), entering", session_, name ? name : "?"));
            send_message(Command, command_payload(EnteringSession, 0));
        }
        return;
    case Command:
        if (p.size() < command_layout::length) {
            say(format("short COMMAND (%zu bytes) ignored", p.size()));
            return;
        }
        on_command(read_u16(p, command_layout::code_at), read_i32(p, command_layout::param_at), now);
        return;
    case Exit: {
        // An empty EXIT counts as -1, so it stops the car but does not lead to the menu.
        const int to = p.empty() ? -1 : p[0];
        driving_ = false;
        positions_ = false;
        if (to == 0) {
            enter_menu();
            say("back to the track menu (EXIT 0)");
            send_ready();
        } else {
            say(format("exit %d", to));
        }
        return;
    }
    default: say(format("unexpected message %s (%u) len %zu", message_name(m.id), m.id, p.size())); return;
    }
}

// loaded_track_ and track_selected_ are left as they are, because the summary still reports them.
void SimCar::enter_menu() {
    stage_ = CarStage::TrackMenu;
    session_ = -1;
    grid_.clear();
}

void SimCar::on_command(std::uint16_t code, std::int32_t param, std::int64_t now) {
    switch (code) {
    case SessionInit:
        // The comparison needs CarStage to list its stages in the order the car goes through them.
        if (stage_ < CarStage::TrackLoaded) {
            // The host only pulls cars with a track into a session; this can
            // only be the operator's raw command.
            say("session ignored: no track loaded");
            return;
        }
        // Laps and the green flag start afresh for each session, while flags_ keeps growing so
        // that the summary can show all sessions.
        stage_ = CarStage::Joining;
        grid_.clear();
        session_ = -1;
        driving_ = false;
        positions_ = false;
        green_ = false;
        absurd_sent_ = false;
        laps_ = 0;
        return;
    case StartDriving: {
        if (stage_ != CarStage::InSession) {
            say("start ignored: not in a session");
            return;
        }
        // positions_ stays true after the car has parked, so a second start cannot put it back on
        // the grid.
        if (positions_) {
            say("start again; already on the track");
            return;
        }
        // Grid slot: this car's place among the numbers of the grid.
        int slot = settings_.index;
        // When the grid does not name this car, its own index remains the slot, so cars missing
        // from it still stand apart.
        for (std::size_t i = 0; i < grid_layout::car_slots && grid_layout::cars_at + i < grid_.size(); ++i)
            if (grid_[grid_layout::cars_at + i] == car_number_) {
                slot = static_cast<int>(i);
                break;
            }
        const std::uint32_t length = settings_.track_length;
        // A length of 60000 gives a gap of 1000, so slot 0 stands at 59000 and slot 1 at 58000. In
        // slot 59 the inner remainder is 0, and the outer one turns 60000 into 0, keeping the
        // position below the length. At least 1 is used so that very short tracks still space the
        // cars. The length must not be 0.
        const std::uint64_t gap = std::max<std::uint32_t>(1, length / grid_spacing_divisor);
        grid_dlong_ =
            static_cast<std::uint32_t>((length - (static_cast<std::uint64_t>(slot) + 1) * gap % length) % length);
        dlat_ = slot % 2 == 0 ? -lane_offset : lane_offset;
        drive_start_tick_ = now;
        distance_ = 0;
        dlong_ = grid_dlong_;
        driving_ = true;
        positions_ = true;
        say(format("driving from grid slot %d", slot + 1));
        return;
    }
    case GreenFlag:
    case YellowFlag:
    case WhiteFlag:
    case ChequeredFlag:
    case WinnerMessage:
    case FinishPosition: break;
    default: say(format("command %u param %d", code, param)); return;
    }
    // SessionInit, StartDriving and unknown codes have returned by now, so flags_ receives only
    // flags and finish messages, each with the session it came in.
    flags_.push_back(FlagSeen{session_, code, param});
    switch (code) {
    case GreenFlag:
        say("green flag");
        // Only the first green of a session starts the count; one after a yellow leaves the laps
        // alone.
        if (!green_) {
            // Counted as the host counts: a car past half distance at the green
            // is still finishing lap 0 and completes it at its next crossing.
            advance(now);
            // Set after advance, which counts laps only under green, so line crossings before this
            // tick are left out.
            green_ = true;
            // On a track of 60000 a car at 59000 is past 30000 and starts at -1: its first
            // crossing makes 0 and the next one makes lap 1.
            laps_ = positions_ && dlong_ > settings_.track_length / 2 ? -1 : 0;
        }
        break;
    case YellowFlag: say("yellow flag"); break;
    case WhiteFlag: say("white flag"); break;
    case ChequeredFlag:
        // Moves the car to this tick before it parks, because advance does nothing for a parked
        // car and the last crossing would be lost.
        advance(now);
        park();
        // A repeated flag keeps the first tick, so it cannot prolong the wait in race_done.
        if (!chequered_) chequered_tick_ = now;
        chequered_ = true;
        say(format("chequered flag after %d laps", laps_));
        break;
    case WinnerMessage:
        finish_message_ = true;
        finish_position_ = 1;
        say(format("winner's message (param %d)", param));
        break;
    case FinishPosition:
        finish_message_ = true;
        finish_position_ = param;
        say(format("finished P%d", param));
        break;
    default: break;
    }
}

// positions_ is left set, so the car goes on reporting its place with speed 0.
void SimCar::park() { driving_ = false; }

void SimCar::stop_driving(std::int64_t now) {
    if (!driving_) return;
    advance(now);
    park();
    say("time is up; stopping");
}

// Works out the distance from the start tick each time instead of adding to it, so rounding does
// not build up, late ticks lose nothing, and a second call with the same `now` changes nothing.
void SimCar::advance(std::int64_t now) {
    if (!driving_ || now < drive_start_tick_) return;
    const std::uint64_t length = settings_.track_length;
    const std::uint64_t ticks = static_cast<std::uint64_t>(now - drive_start_tick_);
    // Speed 1000 at 970 thousandths over 90 ticks gives 87300. The cast comes first so that the
    // whole product is worked out in 64 bits.
    const std::uint64_t distance = static_cast<std::uint64_t>(settings_.speed) * speed_permille_ * ticks / 1000;
    const std::uint64_t before = (grid_dlong_ + distance_) / length;
    const std::uint64_t after = (grid_dlong_ + distance) / length;
    distance_ = distance;
    dlong_ = static_cast<std::uint32_t>((grid_dlong_ + distance) % length);
    // From 59000 on a track of 60000, a distance of 87300 leads to 146300: `after` is 2, `before`
    // was 0, so two laps are added and dlong_ is 26300.
    if (after > before && green_) {
        laps_ += static_cast<int>(after - before);
        if (settings_.verbose) say(format("lap %d", laps_));
    }
}

void SimCar::send_position(std::int64_t now) {
    // On the track, parked or moving, the car sends its position; before that a null packet takes
    // its place, so the host keeps getting ticks.
    if (positions_) {
        using namespace slavepos_layout;
        std::array<std::uint8_t, slavepos_length> p{};
        p[header_layout::type_at] = static_cast<std::uint8_t>(PacketType::SlavePos);
        // Only the low eight bits are sent: tick 300 goes out as 44.
        p[header_layout::tick_at] = static_cast<std::uint8_t>(now);
        p[header_layout::lat_at] = host_tick_;
        p[flags_at] = 0;
        write_u32(p, dlong_at, dlong_);
        // Happens once per session, under green. Only the packet is changed; dlong_ keeps the true
        // place, so laps are not affected.
        if (settings_.absurd_dlong && green_ && !absurd_sent_) {
            // A report no car could make: the host must not learn a track length from it.
            write_u32(p, dlong_at, 0xFFFFFFF0u);
            absurd_sent_ = true;
        }
        write_u32(p, dlat_at, static_cast<std::uint32_t>(dlat_));
        // Heading follows the oval: a full turn per lap.
        write_u32(p, orient_at,
                  static_cast<std::uint32_t>((static_cast<std::uint64_t>(dlong_) << 32) / settings_.track_length));
        write_u32(p, v_at, driving_ ? settings_.speed * speed_permille_ / 1000 : 0);
        emit(p);
    } else {
        FullPacket p{};
        p[header_layout::type_at] = static_cast<std::uint8_t>(PacketType::Null);
        p[header_layout::tick_at] = static_cast<std::uint8_t>(now);
        p[header_layout::lat_at] = host_tick_;
        p[null_layout::host_at] = 0;  // not the host
        emit(p);
    }
}

void SimCar::on_tick(std::int64_t now) {
    if (!connected_) return;
    advance(now);
    // A lag of 0 to 4 gives 8 and a lag of 10 gives 14, so the interval follows a slow link but
    // never gets shorter than 8.
    const std::int64_t interval = std::max<std::int64_t>(host_lag_, 4) + 4;
    // At most three blocks leave per tick, which spreads a long message over several ticks; the
    // loop ends early when the sender has none to give.
    for (int i = 0; i < 3; ++i) {
        auto block = sender_.next_block(now, static_cast<std::uint8_t>(now), interval);
        if (!block) break;
        emit(*block);
    }
    // Positions go out on even ticks only, after the blocks. advance has already run, so they show
    // the place at this tick.
    if (now % 2 == 0) send_position(now);
}

// Without a finish message, a flag at tick 1000 makes the race done at 1091, since the difference
// must exceed 90.
bool SimCar::race_done(std::int64_t now) const {
    return chequered_ && (finish_message_ || now - chequered_tick_ > finish_message_wait_ticks);
}

std::string SimCar::summary(bool race_expected) const {
    std::string text = label() + " summary:";
    if (loaded_track_) {
        const Track& t = settings_.tracks[static_cast<std::size_t>(*loaded_track_)];
        text += format(" track %s (index %d),", t.short_name.c_str(), *loaded_track_);
    }
    text += format(" laps %d, flags", laps_);
    if (flags_.empty()) text += " none";
    // No flag carries -2, as -1 already stands for no session, so the first flag always prints its
    // session's name.
    int shown_session = -2;
    for (const auto& f : flags_) {
        // A heading is printed when the session changes, as in "qualifying: green; race: green
        // white". A session that comes back later gets a second heading.
        if (f.session != shown_session) {
            const char* name = session_name(f.session);
            text += shown_session == -2 ? " " : "; ";
            text += name ? name : format("session %d", f.session);
            text += ":";
            shown_session = f.session;
        }
        text += ' ';
        text += flag_word(f);
    }
    text += ", finish ";
    // Zero and negative positions are shown as "none".
    text += finish_position_ == 1  ? std::string("winner")
            : finish_position_ > 1 ? format("P%d", finish_position_)
                                   : "none";
    text += format(", messages %llu sent, %llu received", static_cast<unsigned long long>(messages_sent_),
                   static_cast<unsigned long long>(messages_received_));
    text +=
        format(", packets %llu sent (%llu dropped, %llu corrupted)", static_cast<unsigned long long>(packets_sent_),
               static_cast<unsigned long long>(packets_dropped_), static_cast<unsigned long long>(packets_corrupted_));
    if (!disconnect_reason_.empty()) text += ", disconnected (" + disconnect_reason_ + ")";
    std::vector<std::string> problems;
    // Only the earliest missing step is named, because the later ones could not happen without it.
    if (!handshake_done_)
        problems.push_back(started_ ? "handshake not completed" : "not connected");
    else if (!track_selected_)
        problems.push_back("no track selection");
    // The flag is demanded only when the caller expects a race to have been finished.
    if (race_expected && !chequered_) problems.push_back("no chequered flag");
    for (const auto& e : errors_) problems.push_back(e);
    // Dropped packets, corrupted packets and a disconnection are reported above but do not by
    // themselves make the run a failure.
    if (problems.empty()) return text + " - ok";
    text += " - FAILED:";
    for (std::size_t i = 0; i < problems.size(); ++i) text += (i ? "; " : " ") + problems[i];
    return text;
}
