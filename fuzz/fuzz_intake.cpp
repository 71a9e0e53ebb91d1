// Host intake: arbitrary bytes from clients, through the telnet layer, the
// frame scanner and packet intake into the block receiver, the position
// intake and the message handler of a host whose cars stand in every phase,
// interleaved with ticks so that the host's own blocks, positions and
// time-outs run too. An input has a few dozen ticks with traffic; a long
// silence moves the clock at the cost of one. Each car has a client side that
// reads what the host sends, acknowledges its blocks (with fuzz-chosen
// losses) and takes the host's ACKs of its own, so both block senders see
// real ACK flows as well as forged ones.
//
// Input: one config byte (see build_field), then operations, each an opcode
// byte and its operands.
#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "commands/interpreter.h"
#include "fuzz_support.h"
#include "link/arq.h"
#include "link/frame.h"
#include "link/telnet_filter.h"
#include "protocol/messages.h"
#include "race/intake.h"

namespace {

// Ticks that run with traffic (and the last of a silent stretch), per input.
// A tick costs every car a position packet and its client a read, so this
// bounds an input's time; a silent stretch costs one tick however long it is.
constexpr std::int64_t max_ticks_per_input = 32;
constexpr int client_blocks_per_tick = 15;
// Ticks of the clock per settling tick while nothing crosses: half of the
// shortest wait before a block is sent again (8 ticks), so such a wait costs
// the input two ticks instead of eight.
constexpr std::int64_t settle_idle_step = 4;
// Operator lines per input, for the same reason: each can be a broadcast to
// every car or a list over them, and a run of one repeated opcode byte (a
// common mutation) made inputs of a hundred `practice`s. A meeting's whole
// program takes about a dozen; the rest of such an input's lines are read
// and not run.
constexpr int max_operator_lines_per_input = 32;
// Callers are given numbers from this one on: ten more than the field's six,
// and then the host is full, as with 38 callers from the first number. A
// tick's work grows with every car; the host does nothing for a seventeenth
// car that it did not do for the sixteenth.
constexpr std::int32_t first_caller_number = 30;

// The game's side of one car's link.
struct Client {
    explicit Client(bool telnet) {
        host_bytes.enabled = telnet;
        wire.filter.enabled = telnet;
    }
    TelnetFilter host_bytes;  // decodes what the host sends
    FrameScanner scanner;
    ArqReceiver rx;     // messages from the host
    ArqSender tx;       // messages to the host
    LinkEndpoint wire;  // frames this client's packets; output = bytes for the host
    Bytes from_host;    // the host's output after the telnet layer, reused
};

constexpr std::uint32_t message_ids[] = {Hello,      TrackList, TrackSel, Weather, GridReady, Command,
                                         TrackCheck, ClockSync, Incompat, Exit,    1005,      0};

const char* const operator_lines[] = {
    "track OVAL",
    "track SHORT",
    "track NOPE",
    "practice",
    "qualify",
    "warmup",
    "race",
    "go",
    "green",
    "yellow",
    "white",
    "chequered",
    "exit 0",
    "exit 1",
    "set laps 1",
    "set tracklen 0",
    "set tracklen 30000",
    "autogo off",
    "autogo on",
    "autogreen off",
    "autoflags off",
    "finishmsg off",
    "list",
    "tracks",
    "kick 4",
    "raw 1009 2100000000",
    "verbose 4",  // every trace, hex dump and position line built (see reset_for_input)
    "verbose 1",
};

struct Harness {
    explicit Harness(bool telnet_mode) : telnet(telnet_mode) {}

    fuzz::HostedRace hosted;
    RaceControl& race = hosted.race;
    bool telnet;
    // By car number (the host gives 0 to 39): looked up for every car at
    // every tick, where a map's search and nodes were a tenth of a tick.
    static constexpr std::size_t car_numbers = 40;
    std::array<std::optional<Client>, car_numbers> clients;
    std::int64_t ticks = 0;
    int operator_lines_run = 0;
    // Blocks and ACKs that crossed at the exchanges, either way.
    std::int64_t crossings = 0;

    CarConnection* pick(std::uint8_t b) {
        if (race.cars.empty()) return nullptr;
        return race.cars[b % race.cars.size()].get();
    }
    // Neither side of the car's link has a block out or a message waiting
    // (no client yet: it has sent nothing).
    static bool idle(const CarConnection& car, const Client* c) {
        return !car.link.sender.busy && car.link.sender.queue.empty() &&
               (c == nullptr || (!c->tx.busy && c->tx.queue.empty()));
    }
    Client& client_of(const CarConnection& car) {
        FUZZ_CHECK(car.car_number >= 0 && car.car_number < static_cast<std::int32_t>(car_numbers));
        std::optional<Client>& c = clients[static_cast<std::size_t>(car.car_number)];
        if (!c) c.emplace(telnet);
        return *c;
    }

    // The client's bytes reach the host in one receive, or split in two.
    void deliver(CarConnection& car, Bytes& bytes, std::size_t split) {
        if (bytes.empty()) return;
        split = split % (bytes.size() + 1);
        receive_bytes(race, car, std::span<const std::uint8_t>(bytes).first(split));
        receive_bytes(race, car, std::span<const std::uint8_t>(bytes).subspan(split));
        bytes.clear();
    }

    // One packet of the given type, body from the input, good checksum.
    void forged_packet(fuzz::Input& in) {
        CarConnection* car = pick(in.byte());
        const std::uint8_t type = static_cast<std::uint8_t>(1 + in.byte() % 6);
        const std::size_t split = in.byte();
        Bytes packet(packet_length(type), 0);
        packet[0] = type;
        auto body = in.take(packet.size() - 3);
        std::copy(body.begin(), body.end(), packet.begin() + 1);
        if (!car) return;
        Client& c = client_of(*car);
        send_packet(c.wire, packet);
        deliver(*car, c.wire.output, split);
    }

    // A whole message, cut into blocks by the client's own sender and sent on
    // the following exchanges.
    void queue_message(fuzz::Input& in) {
        CarConnection* car = pick(in.byte());
        const std::uint8_t pick_id = in.byte();
        std::uint32_t id = message_ids[pick_id % std::size(message_ids)];
        if (pick_id >= 0xF0) id = in.u32();
        const std::size_t length = in.u16() % 13000;
        Bytes payload(length, 0);
        auto body = in.take(length);
        std::copy(body.begin(), body.end(), payload.begin());
        if (car) client_of(*car).tx.enqueue(id, std::move(payload));
    }

    // What each client does between two host ticks: read the host's output,
    // acknowledge its blocks, send its own due blocks. Set bits of `loss`
    // drop the client's packets in turn.
    void exchange(std::uint8_t loss) {
        unsigned n = 0;
        auto lost = [&] { return (loss >> (n++ % 8)) & 1; };
        for (std::size_t i = 0; i < race.cars.size(); ++i) {
            CarConnection& car = *race.cars[i];
            Client& c = client_of(car);
            // Nothing in flight either way: what the host wrote since the
            // last exchange is position packets, and ACKs that no sender
            // waits for (its blocks leave only from the tick, and only while
            // it is busy). Read, it would only be checked for its framing,
            // which the links that are busy have checked at every tick.
            if (idle(car, &c)) {
                fuzz::drain_output(car.link);
                continue;
            }
            c.from_host.clear();
            c.host_bytes.decode_into(car.link.output.data(), car.link.output.size(), c.from_host);
            fuzz::drain_output(car.link);
            c.host_bytes.replies.clear();
            c.scanner.feed(c.from_host, [&](std::span<const std::uint8_t> p) {
                FUZZ_CHECK(packet_length(p[0]) == p.size());
                // The host's ACKs move the client's window on: without them a
                // message longer than one window never reached the host, and
                // the client's sender stayed busy, so every input that queued
                // one spent its remaining ticks settling.
                if (p[0] == static_cast<std::uint8_t>(PacketType::Ack)) {
                    ++crossings;
                    c.tx.on_ack(p);
                    return;
                }
                if (p[0] != static_cast<std::uint8_t>(PacketType::ArqNew) &&
                    p[0] != static_cast<std::uint8_t>(PacketType::Arq))
                    return;
                ++crossings;
                auto r = c.rx.on_block(p);
                if (r.ack && !lost()) send_packet(c.wire, *r.ack);
            });
            // As many blocks as the window holds: the largest message gets
            // through within the input's ticks.
            for (int k = 0; k < client_blocks_per_tick; ++k) {
                auto block = c.tx.next_block(race.tick, static_cast<std::uint8_t>(race.tick), 8);
                if (!block) break;
                ++crossings;
                if (!lost()) send_packet(c.wire, *block);
            }
            deliver(car, c.wire.output, c.wire.output.size());
        }
    }

    void tick(int n, bool talk, std::uint8_t loss) {
        for (int i = 0; i < n && ticks < max_ticks_per_input; ++i, ++ticks) {
            ++race.tick;
            race.run_tick();
            if (talk)
                exchange(loss);
            else
                for (auto& car : race.cars) fuzz::drain_output(car->link);
        }
    }

    // A stretch of n ticks in which no client sends anything. Nothing comes
    // in, so nothing moves but the clock: the ticks before the last only send
    // the same due blocks and position packets again, to nobody. The clock
    // moves over them and the last one runs, with what the whole stretch
    // brings due: time-outs, stale positions, the log's windows closing,
    // blocks to send again.
    void silence(int n) {
        if (n == 0 || ticks >= max_ticks_per_input) return;
        race.tick += n - 1;
        tick(1, false, 0);
    }

    // Nothing waits to be sent by either side of a live link. A dead one
    // (dropped, not yet swept) sends nothing more, whatever it still holds;
    // waiting for it spent the rest of the input's ticks.
    bool quiet() const {
        for (const auto& car : race.cars) {
            const std::optional<Client>& c = clients[static_cast<std::size_t>(car->car_number)];
            if (!car->link.dead && !idle(*car, c ? &*c : nullptr)) return false;
        }
        return true;
    }

    // What is in flight goes through, as the loop would go on running; until
    // both sides are idle or the input's ticks are spent. A tick at which no
    // block or ACK crossed has both sides waiting for a block to come due
    // again (a loss earlier in the input): the clock then moves on in steps
    // of settle_idle_step, as in a silence, instead of spending a tick of the
    // input on each tick of the wait.
    void settle() {
        for (int i = 0; i < 20 && ticks < max_ticks_per_input && !quiet(); ++i) {
            const std::int64_t before = crossings;
            tick(1, true, 0);
            if (crossings == before) race.tick += settle_idle_step - 1;
        }
    }

    // The field's answers (HELLO, track lists, the session's messages) reach
    // each client over a perfect link and are acknowledged at once. They are
    // the same for every input with this config byte: done once when the
    // target starts (see `started`); through the ticks they took most of a
    // short input's time.
    void deliver_field_messages() {
        for (auto& owned : race.cars) {
            CarConnection& car = *owned;
            Client& c = client_of(car);
            const auto now = race.tick;
            while (auto block = car.link.sender.next_block(now, static_cast<std::uint8_t>(now), 8)) {
                auto r = c.rx.on_block(*block);
                if (r.ack) car.link.sender.on_ack(*r.ack);
            }
        }
    }

    void accept() {
        const std::int32_t number = race.free_car_number();
        if (number != 0) fuzz::add_car(race, number, Connected, telnet);
    }

    void sweep() {
        race.sweep_dead_cars();
        std::array<bool, car_numbers> present{};
        for (const auto& car : race.cars) present[static_cast<std::size_t>(car->car_number)] = true;
        for (std::size_t number = 0; number < car_numbers; ++number)
            if (!present[number]) clients[number].reset();
    }

    void check() const {
        for (const auto& car : race.cars) {
            FUZZ_CHECK(car->lag >= 0 && car->lag <= 127);
            FUZZ_CHECK(car->phase >= Connected && car->phase <= InSession);
            FUZZ_CHECK(car->track_short_names.size() == car->track_long_names.size());
            FUZZ_CHECK(car->track_short_names.size() <= 255);
        }
    }
};

// The harness once the field's messages have reached its clients, per config
// byte: made when the target starts, copied by every input.
std::array<std::unique_ptr<Harness>, 256> started;

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzz::quiet_logging();
    fuzz::start_fields();
    for (std::size_t config = 0; config < started.size(); ++config) {
        auto h = std::make_unique<Harness>(config & 1);
        fuzz::copy_field(h->race, static_cast<std::uint8_t>(config));
        h->deliver_field_messages();
        started[config] = std::move(h);
    }
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzz::reset_for_input(fuzz::operator_level);
    host_options().race.first_car = first_caller_number;
    fuzz::Input in(data, size);
    const std::uint8_t config = in.byte();
    const Harness& start = *started[config];
    Harness h(config & 1);
    race_settings() = fuzz::field_settings(config);
    fuzz::copy_race(h.race, start.race);
    h.clients = start.clients;

    while (!in.empty()) {
        switch (in.byte() % 10) {
        case 0:
        case 1: {  // raw bytes, as read from the socket
            CarConnection* car = h.pick(in.byte());
            auto bytes = in.take(in.byte());
            // The host's loop hands on no empty read.
            if (car && !bytes.empty()) receive_bytes(h.race, *car, bytes);
            break;
        }
        case 2:
        case 3: h.forged_packet(in); break;
        case 4: h.queue_message(in); break;
        case 5: {
            const int n = 1 + in.byte() % 8;
            h.tick(n, true, in.byte());
            break;
        }
        case 6: h.silence(in.byte() * 2); break;
        case 7: {
            const char* line = operator_lines[in.byte() % std::size(operator_lines)];
            if (h.operator_lines_run++ < max_operator_lines_per_input) execute_command(h.race, fuzz_logger(), line);
            break;
        }
        case 8: h.accept(); break;
        case 9: h.sweep(); break;
        }
        h.check();
    }
    h.settle();
    h.check();
    return 0;
}
