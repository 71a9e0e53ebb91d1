// Writes the committed seed corpora (fuzz/corpus/<target>/) in each target's
// input format: the documented examples (the ACK frame, HELLO and TRACKLIST
// payloads, console lines, command lines), the packaged config files, a ban
// file, results files as the host writes them, requests to the web API and,
// where the game stand-in is built, traffic recorded from simulated cars
// playing a handshake, a practice and a race against an in-process host.
//   seedgen OUT_DIR
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "app/config_file.h"
#include "commands/interpreter.h"
#include "fuzz_support.h"
#include "host/host_loop.h"
#include "host/results_files.h"
#include "link/arq.h"
#include "link/frame.h"
#include "link/telnet_filter.h"
#include "protocol/layouts.h"
#include "protocol/messages.h"
#include "protocol/wire.h"
#include "race/ban_list.h"
#include "race/intake.h"
#include "race/replay_write.h"
#include "support/recorded_sessions.h"

#ifdef OVALHUB_SEEDGEN_SIM
#include "sim_car.h"
#include "sim_options.h"
#endif

namespace {

namespace fs = std::filesystem;

fs::path g_out;

void write_seed(const std::string& target, const std::string& name, const Bytes& bytes) {
    const fs::path dir = g_out / target;
    fs::create_directories(dir);
    std::ofstream f(dir / name, std::ios::binary);
    f.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

void write_text(const std::string& target, const std::string& name, const std::string& text) {
    write_seed(target, name, Bytes(text.begin(), text.end()));
}

void append(Bytes& to, std::span<const std::uint8_t> bytes) { to.insert(to.end(), bytes.begin(), bytes.end()); }

Bytes text_bytes(const std::string& s) { return Bytes(s.begin(), s.end()); }

// A packet with its checksum filled, framed (and escaped in telnet mode).
Bytes framed(Bytes packet, bool telnet) {
    LinkEndpoint e;
    e.filter.enabled = telnet;
    send_packet(e, packet);
    return e.output;
}

// Chunks as length-prefixed pieces of at most 255 bytes (decoder format).
void append_chunks(Bytes& to, std::span<const std::uint8_t> bytes) {
    for (std::size_t at = 0; at < bytes.size(); at += 255) {
        const std::size_t n = std::min<std::size_t>(255, bytes.size() - at);
        to.push_back(static_cast<std::uint8_t>(n));
        append(to, bytes.subspan(at, n));
    }
}

// Intake operations: raw bytes for the car at `index`, and a quiet tick.
void intake_raw(Bytes& to, std::uint8_t index, std::span<const std::uint8_t> bytes) {
    for (std::size_t at = 0; at < bytes.size(); at += 255) {
        const std::size_t n = std::min<std::size_t>(255, bytes.size() - at);
        to.push_back(0);
        to.push_back(index);
        to.push_back(static_cast<std::uint8_t>(n));
        append(to, bytes.subspan(at, n));
    }
}
[[maybe_unused]] void intake_tick(Bytes& to) {
    to.push_back(5);
    to.push_back(0);     // one tick
    to.push_back(0xFF);  // the harness's own clients stay silent
}

// A message for the messages target: car index, id pick, length, payload.
void message_op(Bytes& to, std::uint8_t car, std::uint8_t id_pick, const Bytes& payload) {
    to.push_back(car);
    to.push_back(id_pick);
    if (payload.size() < 0xFF) {
        to.push_back(static_cast<std::uint8_t>(payload.size()));
    } else {
        to.push_back(0xFF);
        to.push_back(static_cast<std::uint8_t>(payload.size()));
        to.push_back(static_cast<std::uint8_t>(payload.size() >> 8));
    }
    append(to, payload);
}

// Message id picks in the order of the targets' tables.
enum IdPick : std::uint8_t {
    PickHello,
    PickTrackList,
    PickTrackSel,
    PickWeather,
    PickGrid,
    PickCommand,
    PickTrackCheck,
    PickClockSync,
    PickIncompat,
    PickExit
};

void documented_seeds() {
    // The ACK with tick 1, block 2, window 3, framed: 16 16 6 1 2 3 16 13 16.
    const Bytes ack = framed({6, 1, 2, 3, 0, 0}, false);
    Bytes intake{0x00};
    intake_raw(intake, 0, ack);
    write_seed("intake", "ack-frame", intake);
    Bytes decoder{0x00};
    append_chunks(decoder, ack);
    write_seed("decoder", "ack-frame", decoder);
    // The same with telnet escapes around and inside it.
    Bytes tel = {255, 251, 3, 255, 253, 0, 255, 250, 24, 1, 255, 240};
    append(tel, framed({6, 255, 16, 255, 0, 0}, true));
    Bytes intake_tel{0x01};
    intake_raw(intake_tel, 0, tel);
    write_seed("intake", "telnet-negotiation", intake_tel);
    Bytes decoder_tel{0x01};
    append_chunks(decoder_tel, tel);
    write_seed("decoder", "telnet-negotiation", decoder_tel);

    // Raw ARQ target: a one-block message and its ACK; the channel with edge lengths.
    Bytes arq_raw{0x00, 0x00};
    FullPacket block{};
    block[header_layout::type_at] = static_cast<std::uint8_t>(PacketType::ArqNew);
    write_u32(block, block_layout::length_at, 3);
    write_u32(block, block_layout::message_id_at, GridReady);
    block[block_layout::first_data_at] = 1;
    append(arq_raw, block);
    arq_raw.push_back(2);
    append(arq_raw, Bytes{6, 0, 0, 1, 0, 0});
    write_seed("arq", "ready-block", arq_raw);
    for (std::uint16_t length : {0, 41, 42, 90, 91, 12535}) {
        Bytes channel{0x01, 0x01, static_cast<std::uint8_t>(length), static_cast<std::uint8_t>(length >> 8), 7};
        for (int i = 0; i < 40; ++i) channel.push_back(i % 3 == 0 ? 0x05 : 0x00);
        write_seed("arq", "channel-" + std::to_string(length), channel);
    }
    write_seed("arq", "channel-many", Bytes{0x01, 0x05, 10, 0, 1, 0, 0x80, 2, 60, 0, 3, 200, 0, 4, 1, 2, 3});

    // Messages: a whole handshake, the commands a car sends, odd lengths.
    const Bytes hello = fuzz::client_hello("Driver Name", "NICK");
    const Bytes tracks = fuzz::track_list({{"OVAL", "Practice Oval"}, {"SPEEDWY", "Grand Speedway"}});
    Bytes messages{0x00};
    message_op(messages, 0, PickHello, hello);
    message_op(messages, 0, PickTrackList, tracks);
    message_op(messages, 0, PickGrid, Bytes{1, 0, 0});
    messages.push_back(0xE0);  // track OVAL
    message_op(messages, 0, PickCommand, command_payload(EnteringSession, 0));
    message_op(messages, 0, PickCommand, command_payload(PitStop, 1));
    message_op(messages, 0, PickCommand, command_payload(PitStop, 0));
    message_op(messages, 0, PickExit, Bytes{});
    message_op(messages, 0, PickExit, Bytes{0xFF});
    write_seed("messages", "handshake", messages);
    Bytes session{0x0E | 0x30 | 0x80};  // track selected, race initialised and started
    for (std::uint8_t car = 2; car < 5; ++car)
        message_op(session, car, PickCommand, command_payload(EnteringSession, 0));
    // Around the lengths where the host starts to read a field.
    message_op(session, 1, PickHello, Bytes(hello_layout::version_end - 1, 'x'));
    message_op(session, 1, PickHello, Bytes(hello_layout::version_end, 'y'));
    message_op(session, 3, PickTrackList, Bytes(tracklist_layout::names_at, 0));
    Bytes wide = Bytes(tracklist_layout::names_at, 0xFF);
    append(wide, text_bytes(std::string("AB\0C\0DE", 7)));
    message_op(session, 3, PickTrackList, wide);
    message_op(session, 2, PickCommand, Bytes(command_layout::length - 1, 1));
    session.push_back(0xF0);  // a tick
    write_seed("messages", "session", session);

    // Console lines, the help's examples among them.
    write_text("console", "operator",
               std::string(1, '\x0E') +
                   "help\nlist\ntracks\ntrack OVAL\nset laps 3\nset tracklen 30000\nset bogus 1\nset laps\n"
                   "practice\ngo\nqualify\nwarmup\nrace\ngreen\nyellow\nwhite\nchequered\ncheckered\n"
                   "autogo off\nautogreen off\nautoflags on\nfinishmsg OFF\ncmd 2 0\ncmd 38 17\n"
                   "raw 1004 0a0b\nraw 1004 0a 0b\nraw 1004 zz f- -1 abc\nraw\nexit 0\nexit 1\nkick 3\n"
                   "verbose 4\nverbose x\nnonsense\n\n   \t\n");
    write_text("console", "numbers",
               std::string(1, '\x02') +
                   "set laps 99999999999\nset temp -2147483648\ncmd 70000 -1\n"
                   "raw 4294967295 ff\nkick 2147483647\nexit -256\nset wind 12abc\n");

    // Command lines (arguments separated by NUL).
    const std::vector<std::vector<std::string>> lines = {
        {},
        {"-p", "2323", "--telnet", "--first-car", "2", "--name", "Server", "--nick", "SRV"},
        {"--laps", "20", "--track-length", "0x2000", "-v", "-vv", "-vvv", "-q"},
        {"--track-length", "010", "--proxy", "host.example:23"},
        {"--proxy", ":2323"},
        {"--proxy", "nocolon"},
        {"--first-car", "0"},
        {"--first-car", "40", "--proxy", "a:1"},
        {"-p", "70000"},
        {"--log", "x", "--help"},
        {"-h"},
        {"-vvvv"},
        {"-p=2323"},
        {"-p2323"},
        {"--name", "-v"},
        {"-p"},
    };
    int n = 0;
    for (const auto& args : lines) {
        Bytes b;
        for (std::size_t i = 0; i < args.size(); ++i) {
            if (i) b.push_back(0);
            append(b, text_bytes(args[i]));
        }
        write_seed("options", "args-" + std::to_string(n++), b);
    }
}

// The operator's files: the packaged configs as shipped, one with every key
// and the meeting table filled in, and a ban file with a damaged line.
void file_seeds() {
    for (const char* os : {"linux", "windows"}) {
        std::ifstream in(fs::path(OVALHUB_SOURCE_DIR) / "packaging" / os / "ovalhub.toml", std::ios::binary);
        std::ostringstream text;
        text << in.rdbuf();
        write_text("config", std::string("packaged-") + os, text.str());
    }
    const std::string every_key =
        "port = 2400\nlisten = \"127.0.0.1\"\ntelnet = \"dosbox\"\nfirst-car = 2\nname = \"Host\"\n"
        "nick = \"H\"\nproxy = \"\"\nlog = \"host.log\"\nresults = \"/var/lib/results\"\n"
        "timestamps = true\nhttp = 8080\nmax-viewers = 500\nmax-cars = 12\ncalls-per-address = 2\n"
        "verbosity = 2\n"
        "laps = 5\ntracklen = 30000\nautogo = false\n"
        "[meeting]\nautostart = false\nmin-cars = 3\ntracks = [\"OVAL\", \"SPEEDWY\"]\n"
        "track-wait = \"5s\"\npractice = 10\nqualify = \"1:30\"\nwarmup = 0.5\nrace-laps = 20\n"
        "after-winner = 1\nresults = 0.5\ngo-after = \"45s\"\nrepeat = true\nmeetings = 4\n"
        "schedule = [\"Fri 20:00\", \"sunday 9:30 -05:00\"]\nstart-wait = \"2m\"\n";
    // A seed that stopped reading would only exercise the first error.
    RaceSettings settings;
    StartSwitches switches;
    const ConfigFile read = parse_config_text(every_key, "every-key.toml", {}, settings, switches);
    if (!read.error.empty()) {
        std::fprintf(stderr, "seedgen: the every-key config no longer reads: %s\n", read.error.c_str());
        std::exit(1);
    }
    write_text("config", "every-key", every_key);
    BanList bans;
    bans.add("Speedy Gonzo", "rammed everyone at the start");
    bans.add("10.1.2.3", "");
    write_text("config", "bans", "# ovalhub ban list\n" + ban_file_text(bans) + "address\tnot-an-address\tx\r\n");

    // Results files of the recorded sessions, as the host writes them.
    int n = 0;
    for (const recorded::Case& c : recorded::cases()) {
        SessionResult s = recorded::play(c.session, c.race_laps, c.cars, c.steps).classify();
        s.number = ++n;
        write_text("results", "session-" + std::to_string(n), results_json(s));
    }

    // Replays as the host records them: a short race of three cars, and a
    // practice with a block lost to a full disk.
    for (const std::int32_t kind : {Race, Practice}) {
        ReplayEncoder encoder;
        std::string file;
        const auto take = [&](std::int64_t tick, EventData data) {
            ReplayEncoder::Output out = encoder.take(Event{tick, 1765000000000 + tick * 33, std::move(data)});
            if (kind == Practice && tick == 64)
                encoder.lost();
            else
                file += out.bytes;
        };
        take(0, event::SessionInitialised{
                    kind, 2, {2, 3, 4}, 1, "SPEEDWY", 0, {{2, "Ann", "A"}, {3, "Bo", "B"}, {4, "Cy", "C"}}});
        take(2, event::SessionStarted{kind});
        take(4,
             event::SessionGreen{kind, 0, kind == Race ? std::vector<std::int32_t>{4} : std::vector<std::int32_t>{}});
        take(4, event::FlagShown{GreenFlag, 0});
        for (std::int64_t t = 6; t < 120; t += 2) {
            take(t, event::Standings{kind, t < 60 ? 3000u : 4000u, {}});
            for (std::int32_t car = 2; car <= 4; ++car) {
                const auto dlong = static_cast<std::uint32_t>((car * 900 + t * (30 + car)) % 4000);
                take(t, event::PositionTaken{car, dlong, car * 100 - static_cast<std::int32_t>(t % 5), dlong << 20,
                                             static_cast<std::uint8_t>(t > 80 ? 1 : 0), t > 90 && car == 3 ? 7u : 0u});
            }
            if (t == 50) take(t, event::LapCompleted{2, 1, 46, 1533});
            if (t == 70) take(t, event::LapTakenBack{3, 0});
            if (t == 80) take(t, event::FlagShown{WhiteFlag, 2});
            if (t == 100) take(t, event::CarFinished{2, 1});
            if (t == 110) take(t, event::CarLeft{4, event::LeaveReason::Kicked, "10.0.0.4:5004", {}});
        }
        take(120, event::SessionClosed{kind, 1, nullptr});
        write_text("replay", kind == Race ? "race" : "practice-block-lost", file);
    }

    // Requests as a browser and the admin page send them (the web target's
    // token), some pipelined on one connection.
    const std::string host = "Host: 127.0.0.1:8080\r\n";
    const std::string bearer = "Authorization: Bearer fuzz-admin-token-0123456789abcdef\r\n";
    const auto command = [&](const std::string& body) {
        return "POST /api/command HTTP/1.1\r\n" + host + bearer + "Origin: http://127.0.0.1:8080\r\n" +
               "Content-Type: application/json\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
    };
    const std::pair<const char*, std::string> requests[] = {
        {"state", "GET /api/state HTTP/1.1\r\n" + host + "\r\n"},
        {"pages", "GET / HTTP/1.1\r\n" + host + "\r\nHEAD /admin HTTP/1.1\r\n" + host +
                      "\r\nGET /nothing HTTP/1.1\r\n" + host + "\r\n"},
        {"results", "GET /api/results HTTP/1.1\r\n" + host + "\r\nGET /api/results/2 HTTP/1.1\r\n" + host +
                        "\r\nGET /api/results?page=1&per_page=2 HTTP/1.1\r\n" + host + "\r\n"},
        {"archive", "GET /api/archive?page=1&per_page=50 HTTP/1.1\r\n" + host +
                        "\r\nGET /api/archive/2026-12-17_2015_s1 HTTP/1.1\r\n" + host + "\r\n"},
        {"replay", "GET /api/replay/20261217-201500-s3-race-SPEEDWY HTTP/1.1\r\n" + host +
                       "\r\nGET /replay/20261217-201500-s3-race-SPEEDWY HTTP/1.1\r\n" + host + "\r\n"},
        {"events", "GET /api/events HTTP/1.1\r\n" + host + "\r\n"},
        {"commands", "GET /api/commands HTTP/1.1\r\n" + host + bearer + "\r\n"},
        {"command", command("{\"command\": \"list\"}") + command("{\"command\": \"set laps 3\"}")},
        {"command-console-only", command("{\"command\": \"quit\"}")},
        {"wrong-token",
         "GET /api/commands HTTP/1.1\r\n" + host + "Authorization: Bearer wrong-token-0123456789abcdef\r\n\r\n"},
        {"cross-origin", "POST /api/command HTTP/1.1\r\n" + host + bearer +
                             "Origin: http://elsewhere.example\r\nContent-Length: 0\r\n\r\n"},
        {"chunked", "POST /api/command HTTP/1.1\r\n" + host + bearer +
                        "Content-Type: application/json\r\nTransfer-Encoding: chunked\r\n\r\n"
                        "15\r\n{\"command\": \"tracks\"}\r\n0\r\n\r\n"},
    };
    for (const auto& [name, text] : requests) write_text("web", name, text);
}

#ifdef OVALHUB_SEEDGEN_SIM

// Two simulated cars against an in-process host: the handshake, a track
// selection, a practice and a short race, each side's bytes recorded per tick.
// Indices of operator lines in the intake target's table.
constexpr std::uint8_t op_track = 0, op_practice = 3, op_race = 6, op_go = 7, op_exit = 12;

struct Recording {
    struct Tick {
        std::vector<Bytes> to_host;    // per car
        std::vector<Bytes> to_client;  // per car
        std::int64_t tick = 0;
    };
    std::vector<Tick> ticks;
    std::int64_t track_selected = 0, session_started = 0, race_started = 0, green = 0;
    // The operator's lines (by their index in the intake target's table) at
    // the tick after which they ran; a start by autogo is recorded as "go".
    std::vector<std::pair<std::int64_t, std::uint8_t>> operator_lines;
};

Recording record(bool telnet) {
    Recording rec;
    HostState host{host_options(), race_settings(), fuzz_logger()};
    race_settings().tracklen = 30000;
    race_settings().laps = 2;
    SimOptions so;
    so.cars = 2;
    so.track_length = 30000;
    so.speed = 500;
    so.telnet = telnet;
    std::vector<std::unique_ptr<SimCar>> sims;
    for (int i = 0; i < so.cars; ++i) {
        fuzz::add_car(host.race, 2 + i, Connected, telnet);
        sims.push_back(std::make_unique<SimCar>(car_settings(so, i)));
        sims.back()->start();
    }
    auto all_finished = [&] {
        for (auto& car : host.race.cars)
            if (!host.race.timing.is_finished(car->car_number)) return false;
        return true;
    };
    std::int64_t done_at = 0;
    bool was_started = false;
    for (std::int64_t t = 1; t < 6000; ++t) {
        ++host.race.tick;
        host.race.run_tick();
        Recording::Tick rt;
        rt.tick = t;
        for (std::size_t i = 0; i < sims.size(); ++i) {
            CarConnection& car = *host.race.cars[i];
            Bytes out = car.link.filter.replies;
            car.link.filter.replies.clear();
            append(out, car.link.output);
            car.link.output.clear();
            sims[i]->receive(out, t);
            sims[i]->on_tick(t);
            Bytes in = sims[i]->link.filter.replies;
            sims[i]->link.filter.replies.clear();
            append(in, sims[i]->link.output);
            sims[i]->link.output.clear();
            receive_bytes(host.race, car, in);
            rt.to_client.push_back(std::move(out));
            rt.to_host.push_back(std::move(in));
            sims[i]->take_lines();
        }
        rec.ticks.push_back(std::move(rt));

        if (host.race.session_started && !was_started) rec.operator_lines.emplace_back(t, op_go);
        was_started = host.race.session_started;

        bool all_in_menu = true;
        for (auto& car : host.race.cars) all_in_menu = all_in_menu && car->phase >= TrackMenu;
        if (!rec.track_selected && all_in_menu) {
            execute_command(host.race, fuzz_logger(), "track OVAL");
            rec.track_selected = t;
            rec.operator_lines.emplace_back(t, op_track);
        } else if (rec.track_selected && !rec.session_started && t > rec.track_selected + 30) {
            execute_command(host.race, fuzz_logger(), "practice");
            rec.session_started = t;
            rec.operator_lines.emplace_back(t, op_practice);
        } else if (rec.session_started && !rec.race_started && t > rec.session_started + 150) {
            execute_command(host.race, fuzz_logger(), "race");
            rec.race_started = t;
            rec.operator_lines.emplace_back(t, op_race);
            was_started = false;
        } else if (rec.race_started && !rec.green && host.race.green_given) {
            rec.green = t;
        } else if (rec.race_started && !done_at && all_finished()) {
            execute_command(host.race, fuzz_logger(), "exit 0");
            done_at = t;
            rec.operator_lines.emplace_back(t, op_exit);
        }
        if (done_at && t > done_at + 60) break;
    }
    return rec;
}

// Seeds from a stretch of the recording, for the car at `car` of the recording
// played as the harness's car at `index`.
// Only the block and ACK packets of a stretch of client bytes, framed again:
// the message stream without the positions.
Bytes message_packets(const Bytes& raw, bool telnet) {
    TelnetFilter f;
    f.enabled = telnet;
    FrameScanner scanner;
    Bytes out;
    scanner.feed(f.decode(raw.data(), raw.size()), [&](std::span<const std::uint8_t> p) {
        if (p[0] >= 4) append(out, framed(Bytes(p.begin(), p.end()), telnet));
    });
    return out;
}

// Seeds from stretches of the recording. The intake seeds replay both cars as
// the harness's first two cars (fresh receivers), with the operator's lines
// where they ran: before the stretch only the message stream and the lines,
// back to back, so that the cars reach the stretch in the phase they had;
// within it every tick and every byte.
void recorded_seeds(const Recording& rec, bool telnet, const std::string& tag) {
    struct Window {
        const char* name;
        std::int64_t from, to;
    };
    const std::uint8_t t = telnet ? 1 : 0;
    const std::int64_t last = static_cast<std::int64_t>(rec.ticks.size());
    const Window windows[] = {
        {"handshake", 1, rec.track_selected + 20},
        {"practice", rec.session_started - 5, rec.session_started + 60},
        {"race-start", rec.race_started - 5, rec.race_started + 90},
        {"race-green", rec.green - 60, rec.green + 60},
        {"race-laps", rec.green + 1, rec.green + 120},
        {"race-end", last - 200, last},
    };
    for (const Window& w : windows) {
        Bytes intake{t};  // no track, no session: the lines bring them
        Bytes to_host{t};
        Bytes to_client{static_cast<std::uint8_t>(t | 2)};
        Bytes arq{0x00};
        std::size_t next_line = 0;
        for (const auto& rt : rec.ticks) {
            if (rt.tick > w.to) break;
            const bool inside = rt.tick >= w.from;
            if (inside) intake_tick(intake);
            for (std::size_t car = 0; car < rt.to_host.size(); ++car)
                intake_raw(intake, static_cast<std::uint8_t>(car),
                           inside ? rt.to_host[car] : message_packets(rt.to_host[car], telnet));
            for (; next_line < rec.operator_lines.size() && rec.operator_lines[next_line].first == rt.tick;
                 ++next_line) {
                intake.push_back(7);
                intake.push_back(rec.operator_lines[next_line].second);
            }
            if (!inside) continue;
            append_chunks(to_host, rt.to_host[0]);
            append_chunks(to_client, rt.to_client[0]);
            // The first car's blocks and ACKs, whole, for the transfer target.
            TelnetFilter f;
            f.enabled = telnet;
            FrameScanner s;
            s.feed(f.decode(rt.to_host[0].data(), rt.to_host[0].size()), [&](std::span<const std::uint8_t> p) {
                if (p[0] == 4 || p[0] == 5) {
                    arq.push_back(0);
                    append(arq, p);
                } else if (p[0] == 6) {
                    arq.push_back(2);
                    append(arq, p);
                }
            });
        }
        const std::string name = tag + "-" + w.name;
        write_seed("intake", name, intake);
        // The same positions from a car of a field already racing under green.
        if (w.from > rec.green && rec.green > 0) {
            Bytes field{static_cast<std::uint8_t>(t | 0x7E | 0x80)};
            for (const auto& rt : rec.ticks) {
                if (rt.tick < w.from || rt.tick > w.to) continue;
                intake_tick(field);
                intake_raw(field, 2, rt.to_host[0]);
            }
            write_seed("intake", name + "-field", field);
        }
        write_seed("decoder", name + "-c2h", to_host);
        write_seed("decoder", name + "-h2c", to_client);
        if (arq.size() > 1) write_seed("arq", name, arq);
    }
}

#endif

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: seedgen OUT_DIR\n");
        return 2;
    }
    g_out = argv[1];
    fuzz_logger().sink = [](std::string_view) {};
    documented_seeds();
    file_seeds();
#ifdef OVALHUB_SEEDGEN_SIM
    for (bool telnet : {false, true}) {
        reset_settings();
        const Recording rec = record(telnet);
        std::printf("recorded %zu ticks (%s): track at %lld, practice at %lld, race at %lld, green at %lld\n",
                    rec.ticks.size(), telnet ? "telnet" : "plain", static_cast<long long>(rec.track_selected),
                    static_cast<long long>(rec.session_started), static_cast<long long>(rec.race_started),
                    static_cast<long long>(rec.green));
        recorded_seeds(rec, telnet, telnet ? "sim-telnet" : "sim");
    }
#else
    std::printf("no game stand-in in this tree: documented seeds only\n");
#endif
    return 0;
}
