// A car's link figures and what they say: one place that decides whether a
// link is healthy (a table of thresholds), and one that tells from the bytes
// a car sent that its telnet mode is not the host's, with the advice to give.
// Every view (the console's `link`, the log's leave line, /api/cars, the
// admin page, /metrics, the results files) shows these, never its own reckoning.
#pragma once

#include <cstdint>
#include <string>

#include "link/endpoint.h"
#include "link/traffic_tally.h"

// The host's telnet mode, as its cars' filters are set.
enum class TelnetMode : std::uint8_t { Plain, Standard, Dosbox };
TelnetMode telnet_mode(const TelnetFilter& filter);

// A car whose bytes show a telnet mode unlike the host's, and which.
enum class TelnetMismatch : std::uint8_t {
    None,
    DosboxTelnetOnPlainHost,  // telnet answers to the host's plain 255s: DOSBox's modem in telnet mode
    DoublingOnPlainHost,      // 255 doubled: a link that speaks telnet
    DoublingOnDosboxHost,     // 255 doubled, which DOSBox's modem never does: a telnet link
    UndoublingOnTelnetHost,   // 255 not doubled: DOSBox's modem, plain or in telnet mode
};
// The decision, from what the car sent so far (see the rules' table);
// `lone_iac` is the car's TelnetFilter::lone_iac.
TelnetMismatch telnet_mismatch(TelnetMode host, const TelnetEvidence& evidence, std::uint64_t lone_iac);
// A short name for files and the API ("dosbox_telnet_modem"); "" for None.
const char* telnet_mismatch_name(TelnetMismatch mismatch);
// What is wrong and what to do, as one line: "car 3 looks like DOSBox's modem
// in telnet mode: start the host with --telnet=dosbox, or set the player's modem to plain".
std::string telnet_mismatch_advice(TelnetMismatch mismatch, std::int32_t car);

enum class LinkHealth : std::uint8_t { Ok, Warn, Bad };
const char* link_health_name(LinkHealth health);  // "ok", "warn", "bad"

struct LinkFigures {
    std::int32_t car = 0;
    TrafficTally total;                      // since the connection
    TrafficTally minute;                     // the last whole seconds, at most a minute
    std::int64_t minute_seconds = 0;         // how many
    std::int32_t round_trip_median_ms = -1;  // message block to its ACK, last minute; -1: none
    std::int32_t round_trip_p95_ms = -1;
    std::int32_t lag_ticks = 0;
    std::int64_t silent_ms = 0;        // since the last good packet
    std::uint64_t bytes_in_per_s = 0;  // over minute_seconds
    std::uint64_t bytes_out_per_s = 0;
    TelnetMismatch mismatch = TelnetMismatch::None;
};

// The figures of a measured link (CarLink::start_meter) at `tick`; the lag
// and when the car was last heard are the race's, handed in. A link without
// a meter gives the lag and silence alone.
LinkFigures measure_link(const CarLink& link, std::int32_t car, std::int64_t tick, std::int64_t last_heard_tick,
                         std::int32_t lag_ticks);

// Healthy: Ok and no text. Otherwise the worst finding's level and every
// finding in words, "; " between them: "damaged packets 12 % in the last
// minute: a noisy link or a wrong baud rate; silent for 6 s".
struct LinkVerdict {
    LinkHealth health = LinkHealth::Ok;
    std::string text;
};
LinkVerdict link_verdict(const LinkFigures& figures);

// The figures in one line for the console and the log: "packets 812 in, 950
// out; damaged 0; resent 2 of 40 blocks; duplicates 0; round trip 33/67 ms;
// lag 2 ticks; heard 0.1 s ago; 830/1210 B/s in/out".
std::string link_summary_line(const LinkFigures& figures);
