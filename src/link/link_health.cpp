/*
 * Turns a link's raw counters into figures, a health level and text. measure_link gathers the
 * figures from the meter, the telnet filter and the race's tick and lag, and link_verdict and
 * link_summary_line then work from that snapshot alone. Two tables hold the decisions:
 * mismatch_rules compares the host's telnet mode with the evidence and the first match wins, while
 * verdict_rules is walked to its end so that several findings can be reported together. Nothing
 * here keeps state between calls.
 */
#include "link/link_health.h"

#include <algorithm>
#include <cinttypes>
#include <cstdio>

#include "protocol/wire.h"

namespace {

// Evidence needed before a car is told it is in the wrong mode: each kind
// is rare on a link in the right mode (a damaged frame repaired by undoing
// telnet, an IAC that starts no command), so a few make it certain.
struct MismatchRule {
    // A rule applies to this host mode alone; evidence picks the count that is compared with
    // at_least.
    TelnetMode host;
    TelnetMismatch verdict;
    std::uint64_t (*evidence)(const TelnetEvidence& e, std::uint64_t lone_iac);
    std::uint64_t at_least;
};

// Order matters, since telnet_mismatch stops at the first match. On a plain host, two frames
// mended by undoubling settle it as doubling. With one such frame neither plain rule matches,
// however many telnet answers came, because the answers rule then yields 0.
const MismatchRule mismatch_rules[] = {
    {TelnetMode::Plain, TelnetMismatch::DoublingOnPlainHost,
     [](const TelnetEvidence& e, std::uint64_t) { return e.doubled_255; }, 2},
    {TelnetMode::Dosbox, TelnetMismatch::DoublingOnDosboxHost,
     [](const TelnetEvidence& e, std::uint64_t) { return e.doubled_255; }, 2},
    // A link that doubles 255 answers negotiations too: only without doubling
    // are the answers DOSBox's.
    {TelnetMode::Plain, TelnetMismatch::DosboxTelnetOnPlainHost,
     [](const TelnetEvidence& e, std::uint64_t) { return e.doubled_255 == 0 ? e.telnet_answers : 0; }, 3},
    {TelnetMode::Standard, TelnetMismatch::UndoublingOnTelnetHost,
     [](const TelnetEvidence&, std::uint64_t lone_iac) { return lone_iac; }, 3},
};

// Text beyond 255 characters is cut off, as snprintf keeps the last byte of the buffer for the
// terminator. The arguments must match the format exactly, hence the casts to long long at the
// callers.
std::string format_line(const char* format, auto... args) {
    char buffer[256];
    std::snprintf(buffer, sizeof buffer, format, args...);
    return buffer;
}

// Rounds down, so 1 of 60 is 1 % and stays below a limit of 2. An empty whole gives 0 instead of
// dividing by zero.
std::uint64_t percent(std::uint64_t part, std::uint64_t whole) { return whole == 0 ? 0 : part * 100 / whole; }

// A finding: what is measured (-1: too little to judge), from which value
// it warns and from which it is bad, and how it is said.
struct VerdictRule {
    // Measured values and both limits share one unit per rule: percent, a count, ticks or
    // milliseconds. bad_at must not lie below warn_at, because link_verdict tests warn_at first
    // and would skip the values between.
    std::int64_t (*measure)(const LinkFigures& f);
    std::int64_t warn_at;
    std::int64_t bad_at;
    std::string (*say)(const LinkFigures& f, std::int64_t value);
};

// At least this many frames or blocks in the minute before a share is judged.
constexpr std::uint64_t min_frames = 20;
// Keeps one resent block out of two or three from reading as a bad link.
constexpr std::uint64_t min_blocks = 10;

// The order here is the order of the findings in the verdict's text. Limits are inclusive: a round
// trip of 250 ms already warns and one of 500 ms is bad.
const VerdictRule verdict_rules[] = {
    {[](const LinkFigures& f) -> std::int64_t {
         // Damaged frames are added to the packets so that the share is of everything that
         // arrived: 18 packets and 2 damaged frames make 20, enough to judge, and give 10 %, which
         // is bad.
         const std::uint64_t frames = f.minute.packets_in + f.minute.damaged_frames;
         return frames < min_frames ? -1 : static_cast<std::int64_t>(percent(f.minute.damaged_frames, frames));
     },
     2, 10,
     [](const LinkFigures&, std::int64_t v) {
         return format_line("damaged packets %lld %% in the last minute: a noisy link or a wrong baud rate",
                            static_cast<long long>(v));
     }},
    {[](const LinkFigures& f) -> std::int64_t {
         // With 10 blocks out, the fewest that are judged, one resent block gives 10 % and warns;
         // three give 30 % and are bad.
         return f.minute.blocks_out < min_blocks
                    ? -1
                    : static_cast<std::int64_t>(percent(f.minute.resent_blocks, f.minute.blocks_out));
     },
     10, 30,
     [](const LinkFigures&, std::int64_t v) {
         return format_line("resent blocks %lld %% in the last minute: the car's acknowledgements are late or lost",
                            static_cast<long long>(v));
     }},
    {[](const LinkFigures& f) { return static_cast<std::int64_t>(f.minute.duplicate_blocks); }, 5, 20,
     [](const LinkFigures&, std::int64_t v) {
         return format_line("duplicate blocks %lld in the last minute: the host's acknowledgements are late or lost",
                            static_cast<long long>(v));
     }},
    {[](const LinkFigures& f) { return std::int64_t{f.round_trip_median_ms}; }, 250, 500,
     [](const LinkFigures&, std::int64_t v) { return format_line("round trip %lld ms", static_cast<long long>(v)); }},
    {[](const LinkFigures& f) { return std::int64_t{f.lag_ticks}; }, 8, 15,
     [](const LinkFigures&, std::int64_t v) {
         return format_line("lag %lld ticks (%lld ms)", static_cast<long long>(v),
                            static_cast<long long>(ticks_to_ms(v)));
     }},
    {[](const LinkFigures& f) { return f.silent_ms; }, 3000, 6000,
     [](const LinkFigures&, std::int64_t v) {
         // Whole seconds, rounded down: 3999 ms reads as 3 s.
         return format_line("silent for %lld s", static_cast<long long>(v / 1000));
     }},
    {[](const LinkFigures& f) -> std::int64_t { return f.mismatch == TelnetMismatch::None ? -1 : 1; }, 1, 1,
     [](const LinkFigures&, std::int64_t) { return std::string("telnet mode unlike the host's"); }},
};

}  // namespace

TelnetMode telnet_mode(const TelnetFilter& filter) {
    // The dosbox flag counts only together with enabled, so enabled has to be tested first.
    if (!filter.enabled) return TelnetMode::Plain;
    return filter.dosbox ? TelnetMode::Dosbox : TelnetMode::Standard;
}

TelnetMismatch telnet_mismatch(TelnetMode host, const TelnetEvidence& evidence, std::uint64_t lone_iac) {
    // A host mode may have several rules, so a rule that falls short does not end the search.
    for (const MismatchRule& rule : mismatch_rules)
        if (rule.host == host && rule.evidence(evidence, lone_iac) >= rule.at_least) return rule.verdict;
    // Too little evidence ends here as well, so None does not prove that the modes agree.
    return TelnetMismatch::None;
}

const char* telnet_mismatch_name(TelnetMismatch mismatch) {
    switch (mismatch) {
    case TelnetMismatch::None: break;
    case TelnetMismatch::DosboxTelnetOnPlainHost: return "dosbox_telnet_modem";
    // Both kinds of doubling share one name; telnet_mismatch_advice tells them apart, as the
    // remedy depends on the host's mode.
    case TelnetMismatch::DoublingOnPlainHost:
    case TelnetMismatch::DoublingOnDosboxHost: return "doubles_255";
    case TelnetMismatch::UndoublingOnTelnetHost: return "undoubled_255";
    }
    return "";
}

std::string telnet_mismatch_advice(TelnetMismatch mismatch, std::int32_t car) {
    std::string text = "car " + std::to_string(car);
    switch (mismatch) {
    // Returns an empty string, dropping the "car N" prefix already built.
    case TelnetMismatch::None: return {};
    case TelnetMismatch::DosboxTelnetOnPlainHost:
        text +=
            " looks like DOSBox's modem in telnet mode: start the host with --telnet=dosbox, or set the "
            "player's modem to plain";
        break;
    case TelnetMismatch::DoublingOnPlainHost:
        text +=
            " doubles its bytes 255 as a telnet link does: start the host with --telnet, or set the player's "
            "link to plain";
        break;
    case TelnetMismatch::DoublingOnDosboxHost:
        text +=
            " doubles its bytes 255, which DOSBox's modem never does: start the host with --telnet instead of "
            "--telnet=dosbox, or set the player's link to plain";
        break;
    case TelnetMismatch::UndoublingOnTelnetHost:
        text +=
            " does not double its bytes 255, as DOSBox's modem does in either mode: start the host with "
            "--telnet=dosbox if the players' modems are in telnet mode, or without --telnet if they are plain";
        break;
    }
    return text;
}

const char* link_health_name(LinkHealth health) {
    switch (health) {
    case LinkHealth::Ok: return "ok";
    case LinkHealth::Warn: return "warn";
    case LinkHealth::Bad: return "bad";
    }
    return "?";
}

LinkFigures measure_link(const CarLink& link, std::int32_t car, std::int64_t tick, std::int64_t last_heard_tick,
                         std::int32_t lag_ticks) {
    LinkFigures f;
    f.car = car;
    f.lag_ticks = lag_ticks;
    // A last-heard tick later than the current one counts as no silence, never as a negative time.
    f.silent_ms = ticks_to_ms(std::max<std::int64_t>(0, tick - last_heard_tick));
    const LinkMeter* meter = link.meter;
    // Without a meter the round trips stay -1 and the mismatch None, so link_verdict can still
    // judge lag and silence but finds nothing else.
    if (meter == nullptr) return f;
    f.total = meter->total;
    f.minute = meter->minute();
    f.minute_seconds = meter->minute_seconds();
    // The meter sets median and 95th percentile together, so testing the median covers both. The
    // -1 for "none" must not go through the conversion to milliseconds.
    if (meter->round_trip_median_ticks() >= 0) {
        f.round_trip_median_ms = static_cast<std::int32_t>(ticks_to_ms(meter->round_trip_median_ticks()));
        f.round_trip_p95_ms = static_cast<std::int32_t>(ticks_to_ms(meter->round_trip_p95_ticks()));
    }
    // No whole second has closed just after the meter starts; the rates then stay 0 and the
    // division by zero is avoided.
    if (f.minute_seconds > 0) {
        const auto seconds = static_cast<std::uint64_t>(f.minute_seconds);
        f.bytes_in_per_s = f.minute.bytes_in / seconds;
        f.bytes_out_per_s = f.minute.bytes_out / seconds;
    }
    // This evidence is counted over the meter's whole life, not the last minute, so rare signs can
    // add up to a rule's limit.
    f.mismatch = telnet_mismatch(telnet_mode(link.filter), meter->telnet, link.filter.lone_iac);
    return f;
}

LinkVerdict link_verdict(const LinkFigures& figures) {
    LinkVerdict verdict;
    for (const VerdictRule& rule : verdict_rules) {
        const std::int64_t value = rule.measure(figures);
        // A measure of -1 means too little to judge and must add neither level nor text.
        if (value < 0 || value < rule.warn_at) continue;
        const LinkHealth level = value >= rule.bad_at ? LinkHealth::Bad : LinkHealth::Warn;
        // std::max works because LinkHealth is declared from best to worst. Damage of 12 % (bad)
        // followed by a silence of 3500 ms (warn) stays Bad, with both findings in the text.
        verdict.health = std::max(verdict.health, level);
        if (!verdict.text.empty()) verdict.text += "; ";
        verdict.text += rule.say(figures, value);
    }
    return verdict;
}

std::string link_summary_line(const LinkFigures& f) {
    // These counts run since the connection, whereas the round trips and byte rates further along
    // the line cover the last minute.
    std::string line = format_line("packets %" PRIu64 " in, %" PRIu64 " out; damaged %" PRIu64 "; resent %" PRIu64
                                   " of %" PRIu64 " blocks; duplicates %" PRIu64,
                                   f.total.packets_in, f.total.packets_out, f.total.damaged_frames,
                                   f.total.resent_blocks, f.total.blocks_out, f.total.duplicate_blocks);
    if (f.round_trip_median_ms >= 0)
        line += format_line("; round trip %d/%d ms", f.round_trip_median_ms, f.round_trip_p95_ms);
    else
        line += "; round trip -";
    // Tenths are cut, not rounded: 12370 ms gives 12 and 370 / 100 = 3, shown as 12.3 s.
    line += format_line("; lag %d ticks; heard %lld.%lld s ago; %" PRIu64 "/%" PRIu64 " B/s in/out", f.lag_ticks,
                        static_cast<long long>(f.silent_ms / 1000), static_cast<long long>(f.silent_ms % 1000 / 100),
                        f.bytes_in_per_s, f.bytes_out_per_s);
    return line;
}
