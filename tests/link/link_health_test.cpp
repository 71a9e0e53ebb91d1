// What a car's link figures say: the verdict table's thresholds, and a
// telnet mode unlike the host's told from the bytes a car sends, each host
// mode against each far end, fed whole and one byte at a time.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "link/link_health.h"
#include "support/packets.h"

namespace {

// Each case changes a few fields of default figures and checks both the level and the exact text.
// Numbers are shown in whole units: 6033 ms of silence reads as 6 s, and 9 ticks read as 300 ms,
// at 30 ticks a second.
TEST(LinkVerdict, ThresholdsFromTheTable) {
    struct Case {
        const char* name;
        // A plain function pointer is enough because the lambdas in the table capture nothing; one
        // that captured would not convert.
        void (*set)(LinkFigures& f);
        LinkHealth health;
        const char* text;
    };
    const Case cases[] = {
        {"healthy", [](LinkFigures&) {}, LinkHealth::Ok, ""},
        {"damage 1 %",
         [](LinkFigures& f) {
             // Damaged frames are not part of `packets_in`, so this is 10 of 990 + 10, or 1 %.
             f.minute.packets_in = 990;
             f.minute.damaged_frames = 10;
         },
         LinkHealth::Ok, ""},
        {"damage 5 %",
         [](LinkFigures& f) {
             f.minute.packets_in = 950;
             f.minute.damaged_frames = 50;
         },
         LinkHealth::Warn, "damaged packets 5 % in the last minute: a noisy link or a wrong baud rate"},
        {"damage 12 %",
         [](LinkFigures& f) {
             // 120 of 880 + 120 gives the 12 % in the text; dividing by 880 alone would give more
             // than 13 %.
             f.minute.packets_in = 880;
             f.minute.damaged_frames = 120;
         },
         LinkHealth::Bad, "damaged packets 12 % in the last minute: a noisy link or a wrong baud rate"},
        {"too few frames to judge",
         [](LinkFigures& f) {
             // 5 of 15 frames is 33 %, far above the bad level seen at 12 %, yet so small a sample
             // must raise nothing.
             f.minute.packets_in = 10;
             f.minute.damaged_frames = 5;
         },
         LinkHealth::Ok, ""},
        {"resent 40 %",
         [](LinkFigures& f) {
             // Resent blocks are already included in `blocks_out`, so the share is 20 of 50, or 40
             // %, and not 20 of 70.
             f.minute.blocks_out = 50;
             f.minute.resent_blocks = 20;
         },
         LinkHealth::Bad, "resent blocks 40 % in the last minute: the car's acknowledgements are late or lost"},
        {"duplicates 6", [](LinkFigures& f) { f.minute.duplicate_blocks = 6; }, LinkHealth::Warn,
         "duplicate blocks 6 in the last minute: the host's acknowledgements are late or lost"},
        {"round trip 450 ms", [](LinkFigures& f) { f.round_trip_median_ms = 450; }, LinkHealth::Warn,
         "round trip 450 ms"},
        {"round trip 500 ms", [](LinkFigures& f) { f.round_trip_median_ms = 500; }, LinkHealth::Bad,
         "round trip 500 ms"},
        {"lag 9 ticks", [](LinkFigures& f) { f.lag_ticks = 9; }, LinkHealth::Warn, "lag 9 ticks (300 ms)"},
        {"silent 2.9 s", [](LinkFigures& f) { f.silent_ms = 2900; }, LinkHealth::Ok, ""},
        {"silent 6 s", [](LinkFigures& f) { f.silent_ms = 6033; }, LinkHealth::Bad, "silent for 6 s"},
        {"telnet", [](LinkFigures& f) { f.mismatch = TelnetMismatch::DoublingOnPlainHost; }, LinkHealth::Bad,
         "telnet mode unlike the host's"},
        {"two findings, the worst level",
         [](LinkFigures& f) {
             // Both findings are reported, joined by a semicolon with the round trip first, and
             // the level is the worse of the two.
             f.round_trip_median_ms = 300;
             f.silent_ms = 7000;
         },
         LinkHealth::Bad, "round trip 300 ms; silent for 7 s"},
    };
    for (const Case& c : cases) {
        // Fresh figures for every case keep one case's values out of the next; the healthy case
        // relies on the defaults alone raising no finding.
        LinkFigures f;
        c.set(f);
        const LinkVerdict v = link_verdict(f);
        EXPECT_EQ(v.health, c.health) << c.name;
        EXPECT_EQ(v.text, c.text) << c.name;
    }
}

// Packets holding bytes 255 where the game's packets have them: the fields
// of a car far off to one side, and checksums.
std::vector<Bytes> packets_with_255() {
    std::vector<Bytes> packets;
    // The run of four 255s can pass for two doubled ones, but the single 255 before the 7 cannot,
    // so an undoubled stream shows itself on a telnet host. The changing `i` varies the packets
    // and their checksums.
    for (std::uint8_t i = 0; i < 12; ++i) packets.push_back(make_packet({3, i, 0, 255, 255, 255, 255, i, 255, 7}));
    return packets;
}

Bytes frame(const Bytes& packet) {
    Bytes f{16, 16};
    f.insert(f.end(), packet.begin(), packet.end());
    f.push_back(16);
    return f;
}

// Each packet framed, the frame doubled where a telnet sender doubles 255,
// and `between` sent after every frame (telnet answers from the far end).
Bytes wire(const std::vector<Bytes>& packets, bool doubling, const Bytes& between = {}) {
    Bytes out;
    for (const Bytes& p : packets) {
        // Escaping covers the whole frame, sync and checksum included, as send_packet does it.
        const Bytes f = escape_output(doubling, frame(p));
        out.insert(out.end(), f.begin(), f.end());
        // `between` goes in unescaped, so its 255 stays a telnet command byte even on a link that
        // doubles the game's own.
        out.insert(out.end(), between.begin(), between.end());
    }
    return out;
}

// A host link in `mode` fed `bytes` whole or byte by byte: the packets it
// took and its decision.
struct Fed {
    int packets = 0;
    TelnetMismatch mismatch = TelnetMismatch::None;
};
// Runs a fresh link for each call, so no filter state or meter count carries over. The meter has
// to be started before the bytes arrive, as the decision is read from its counts.
Fed feed(TelnetMode mode, const Bytes& bytes, bool byte_by_byte) {
    CarLink link;
    link.start_meter(0);
    // DOSBox mode needs both flags: `enabled` is set for either telnet mode, and `dosbox` picks
    // the variant. Plain leaves both off.
    link.filter.enabled = mode != TelnetMode::Plain;
    link.filter.dosbox = mode == TelnetMode::Dosbox;
    Fed fed;
    auto sink = [&](std::span<const std::uint8_t>) { ++fed.packets; };
    if (byte_by_byte)
        for (std::uint8_t b : bytes) link.receive(std::span(&b, 1), sink);
    else
        link.receive(bytes, sink);
    // The decision is taken once, after all the bytes, from the meter's telnet counts together
    // with the filter's `lone_iac`.
    fed.mismatch = telnet_mismatch(mode, link.meter->telnet, link.filter.lone_iac);
    return fed;
}

TEST(TelnetMismatch, ToldFromTheBytesEachHostModeAgainstEachFarEnd) {
    const std::vector<Bytes> packets = packets_with_255();
    const Bytes wont_answer{255, 252, 255};  // DOSBox refusing the "option" after a plain 255 255
    // A telnet answer landing inside a frame, as the modem's own output meets the game's.
    Bytes answer_inside = wire(packets, false);
    // 255 251 3 is telnet's WILL for option 3. The insertion points start at 10 and move on by 60,
    // out of step with the 34-byte frames, so the answers fall at changing places in them. The
    // size is read again each time because every insertion adds 3 bytes.
    for (std::size_t at = 10; at + 3 < answer_inside.size(); at += 60)
        answer_inside.insert(answer_inside.begin() + static_cast<std::ptrdiff_t>(at), {255, 251, 3});
    Bytes noisy = wire(packets, false);
    // With a step of 29 in frames of 34 bytes, every frame is hit at least once. The expected
    // result is still no mismatch: plain damage must not be taken for telnet traffic.
    for (std::size_t at = 7; at < noisy.size(); at += 29) noisy[at] ^= 0x21;

    struct Case {
        const char* name;
        TelnetMode host;
        Bytes bytes;
        TelnetMismatch expected;
    };
    // The same bytes mean different things to different hosts: the undoubled stream is right for a
    // plain or DOSBox host and a mismatch for a standard telnet host. On a plain host, doubling
    // together with telnet answers must be reported as doubling, the more specific finding.
    const Case cases[] = {
        {"plain host, plain car", TelnetMode::Plain, wire(packets, false), TelnetMismatch::None},
        {"plain host, noisy plain car", TelnetMode::Plain, noisy, TelnetMismatch::None},
        {"plain host, DOSBox's telnet answers between frames", TelnetMode::Plain, wire(packets, false, wont_answer),
         TelnetMismatch::DosboxTelnetOnPlainHost},
        {"plain host, DOSBox's telnet answers inside frames", TelnetMode::Plain, answer_inside,
         TelnetMismatch::DosboxTelnetOnPlainHost},
        {"plain host, a link that doubles 255", TelnetMode::Plain, wire(packets, true, wont_answer),
         TelnetMismatch::DoublingOnPlainHost},
        {"telnet host, telnet car", TelnetMode::Standard, wire(packets, true), TelnetMismatch::None},
        {"telnet host, a car that does not double 255", TelnetMode::Standard, wire(packets, false),
         TelnetMismatch::UndoublingOnTelnetHost},
        {"DOSBox host, DOSBox's telnet mode", TelnetMode::Dosbox, wire(packets, false), TelnetMismatch::None},
        {"DOSBox host, a link that doubles 255", TelnetMode::Dosbox, wire(packets, true),
         TelnetMismatch::DoublingOnDosboxHost},
    };
    for (const Case& c : cases)
        for (const bool byte_by_byte : {false, true}) {
            // Byte by byte, a 255 and the byte that gives it meaning arrive in separate calls, so
            // the link has to remember the first one to reach the same decision.
            const Fed fed = feed(c.host, c.bytes, byte_by_byte);
            EXPECT_EQ(fed.mismatch, c.expected) << c.name << (byte_by_byte ? ", byte by byte" : "");
        }
}

TEST(TelnetMismatch, AdviceNamesTheCarAndTheOption) {
    // The full sentence is compared here, including the car number passed in; the checks below
    // look only for the option the advice must name.
    EXPECT_EQ(telnet_mismatch_advice(TelnetMismatch::DosboxTelnetOnPlainHost, 3),
              "car 3 looks like DOSBox's modem in telnet mode: start the host with --telnet=dosbox, or set the "
              "player's modem to plain");
    for (const TelnetMismatch m : {TelnetMismatch::DoublingOnPlainHost, TelnetMismatch::DoublingOnDosboxHost})
        EXPECT_NE(telnet_mismatch_advice(m, 4).find("--telnet"), std::string::npos);
    EXPECT_NE(telnet_mismatch_advice(TelnetMismatch::UndoublingOnTelnetHost, 5).find("--telnet=dosbox"),
              std::string::npos);
    // Without a mismatch the advice is empty, even though a car number is given.
    EXPECT_EQ(telnet_mismatch_advice(TelnetMismatch::None, 3), "");
}

}  // namespace
