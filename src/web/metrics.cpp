/*
 * Builds the scrape text by appending to one string, and words the reasons behind the two health
 * checks. metrics_text() sets the order of the families: each gets its HELP and TYPE lines from
 * family() first and its values from sample() after. Two tables, one for the whole loop and one
 * for each connected car, pair a family's name with a small function that picks its number out of
 * the figures, so a new row is enough for a new metric. Nothing here locks or keeps state between
 * calls; only RaceEventCounts changes, one event at a time.
 */
#include "web/metrics.h"

#include <algorithm>
#include <type_traits>

#include "protocol/wire.h"

namespace {

// A non-negative number of ns as seconds, exactly: "0.0005", "12.25", "3".
std::string seconds_text(std::int64_t ns) {
    // A negative duration is written as "0", so the remainder below can't be negative and put a
    // minus sign among the digits.
    if (ns < 0) ns = 0;
    std::string text = std::to_string(ns / 1000000000);
    std::string fraction = std::to_string(ns % 1000000000);
    // The remainder has one to nine digits, so the subtraction can't wrap. The zeros in front keep
    // the place value: 500000 ns leaves "500000", padded to "000500000", and without its trailing
    // zeros the text is "0.0005".
    fraction.insert(0, 9 - fraction.size(), '0');
    while (!fraction.empty() && fraction.back() == '0') fraction.pop_back();
    // Whole seconds have lost all nine zeros by now, so 3000000000 ns gives "3" with no point
    // after it.
    if (!fraction.empty()) {
        text += '.';
        text += fraction;
    }
    return text;
}

// HELP text escapes backslash and line feed (no quotes around it).
void family(std::string& out, const char* name, const char* type, const char* help) {
    out += "# HELP ";
    out += name;
    out += ' ';
    for (const char* c = help; *c != '\0'; ++c) {
        if (*c == '\\')
            out += "\\\\";
        else if (*c == '\n')
            out += "\\n";
        else
            out += *c;
    }
    out += "\n# TYPE ";
    out += name;
    out += ' ';
    out += type;
    out += '\n';
}

// Writes one line. `labels` must be finished name="value" text, as label() makes it, and `value` a
// finished number; neither is escaped here. Empty labels leave the braces out too.
void sample(std::string& out, const std::string& name, const std::string& labels, const std::string& value) {
    out += name;
    if (!labels.empty()) {
        out += '{';
        out += labels;
        out += '}';
    }
    out += ' ';
    out += value;
    out += '\n';
}

// Only the value is escaped; the name goes in as it is, so it has to be a valid label name
// already.
std::string label(const char* name, const std::string& value) {
    std::string text = name;
    text += "=\"";
    text += escape_label_value(value);
    text += '"';
    return text;
}

// One unlabelled sample of its own family.
void single(std::string& out, const char* name, const char* type, const char* help, std::uint64_t value) {
    family(out, name, type, help);
    sample(out, name, "", std::to_string(value));
}

// The loop's counters that are one number each: one row per family.
struct CounterRow {
    const char* name;
    const char* help;
    std::uint64_t (*value)(const LoopFigures&);
};

// Each row goes through single() with the type "counter", so only totals that grow belong here.
// The lambdas capture nothing, which is what lets them convert to the plain function pointer in
// CounterRow.
const CounterRow loop_counters[] = {
    {"ovalhub_sessions_started_total", "Sessions started (practice, qualifying, warmup, race).",
     [](const LoopFigures& l) { return l.sessions_started; }},
    {"ovalhub_laps_total", "Laps completed by all cars.", [](const LoopFigures& l) { return l.laps; }},
    {"ovalhub_received_bytes_total", "Bytes read from the cars' connections.",
     [](const LoopFigures& l) { return l.traffic.bytes_in; }},
    {"ovalhub_sent_bytes_total", "Bytes written to the cars' connections.",
     [](const LoopFigures& l) { return l.traffic.bytes_out; }},
    {"ovalhub_received_packets_total", "Packets received from the cars with a good checksum.",
     [](const LoopFigures& l) { return l.traffic.packets_in; }},
    {"ovalhub_sent_packets_total", "Packets queued for the cars (positions, message blocks, acknowledgements).",
     [](const LoopFigures& l) { return l.traffic.packets_out; }},
    {"ovalhub_damaged_frames_total", "Frames received from the cars with a wrong checksum.",
     [](const LoopFigures& l) { return l.traffic.damaged_frames; }},
    {"ovalhub_resent_blocks_total", "Message blocks sent again because no acknowledgement came in time.",
     [](const LoopFigures& l) { return l.traffic.resent_blocks; }},
    {"ovalhub_sent_blocks_total", "Message blocks sent to the cars, resent ones included.",
     [](const LoopFigures& l) { return l.traffic.blocks_out; }},
    {"ovalhub_duplicate_blocks_total", "Message blocks received from the cars that were already there.",
     [](const LoopFigures& l) { return l.traffic.duplicate_blocks; }},
    {"ovalhub_received_messages_total", "Whole messages received from the cars.",
     [](const LoopFigures& l) { return l.traffic.messages_in; }},
    {"ovalhub_sent_messages_total", "Messages queued for the cars.",
     [](const LoopFigures& l) { return l.traffic.messages_out; }},
    {"ovalhub_late_ticks_total", "Host ticks that started more than 10 ms after their due time.",
     [](const LoopFigures& l) { return l.late_ticks; }},
};

// Writes the histogram the way the format wants it: each bucket counts everything up to its bound,
// so the separate counts are summed on the way. Counts of 5, 3 and 1 come out as 5, 8 and 9.
void tick_lateness(std::string& out, const DurationHistogram& h) {
    const char* name = "ovalhub_tick_lateness_seconds";
    family(out, name, "histogram", "How late each host tick started against its due time.");
    const std::string bucket = std::string(name) + "_bucket";
    std::uint64_t cumulative = 0;
    for (std::size_t i = 0; i < DurationHistogram::bounds_ns.size(); ++i) {
        cumulative += h.counts[i];
        sample(out, bucket, label("le", seconds_text(DurationHistogram::bounds_ns[i])), std::to_string(cumulative));
    }
    // The +Inf bucket and _count must agree in this format, so both print h.count rather than the
    // running sum, which stops at the last finite bound.
    sample(out, bucket, label("le", "+Inf"), std::to_string(h.count));
    sample(out, std::string(name) + "_sum", "", seconds_text(h.sum_ns));
    sample(out, std::string(name) + "_count", "", std::to_string(h.count));
}

// The per-car families: one row each, a sample per connected car.
struct CarRow {
    const char* name;
    const char* type;
    const char* help;
    std::string (*value)(const LinkFigures&);  // empty: no sample for this car
};

std::string count_text(std::uint64_t n) { return std::to_string(n); }
// A negative time means there is no figure, and the empty text makes write_car_series() skip the
// sample instead of reporting a false 0. A real 0 ms still gives "0", and 250 ms gives "0.25".
std::string ms_as_seconds(std::int64_t ms) { return ms < 0 ? std::string() : seconds_text(ms * 1000000); }

// The rows built on count_text() yield a sample for every car, while those built on
// ms_as_seconds() may yield none. The health row puts out the enumerator's number, so the order of
// that enum has to match the meanings given in its help text.
const CarRow car_rows[] = {
    {"ovalhub_car_received_bytes_total", "counter", "Bytes read from the car's connection.",
     [](const LinkFigures& f) { return count_text(f.total.bytes_in); }},
    {"ovalhub_car_sent_bytes_total", "counter", "Bytes written to the car's connection.",
     [](const LinkFigures& f) { return count_text(f.total.bytes_out); }},
    {"ovalhub_car_received_packets_total", "counter", "Packets received from the car with a good checksum.",
     [](const LinkFigures& f) { return count_text(f.total.packets_in); }},
    {"ovalhub_car_sent_packets_total", "counter", "Packets queued for the car.",
     [](const LinkFigures& f) { return count_text(f.total.packets_out); }},
    {"ovalhub_car_damaged_frames_total", "counter", "Frames received from the car with a wrong checksum.",
     [](const LinkFigures& f) { return count_text(f.total.damaged_frames); }},
    {"ovalhub_car_resent_blocks_total", "counter", "Message blocks sent to the car again.",
     [](const LinkFigures& f) { return count_text(f.total.resent_blocks); }},
    {"ovalhub_car_duplicate_blocks_total", "counter", "Message blocks received from the car that were already there.",
     [](const LinkFigures& f) { return count_text(f.total.duplicate_blocks); }},
    {"ovalhub_car_round_trip_median_seconds", "gauge",
     "Median message block to ACK round trip over the last minute (tick resolution).",
     [](const LinkFigures& f) { return ms_as_seconds(f.round_trip_median_ms); }},
    {"ovalhub_car_round_trip_p95_seconds", "gauge",
     "95th percentile message block to ACK round trip over the last minute (tick resolution).",
     [](const LinkFigures& f) { return ms_as_seconds(f.round_trip_p95_ms); }},
    {"ovalhub_car_lag_seconds", "gauge", "The car's lag as its echo of the host's tick shows it.",
     [](const LinkFigures& f) { return ms_as_seconds(ticks_to_ms(f.lag_ticks)); }},
    {"ovalhub_car_silence_seconds", "gauge", "Time since the last good packet from the car.",
     [](const LinkFigures& f) { return ms_as_seconds(f.silent_ms); }},
    {"ovalhub_car_link_health", "gauge", "The link's verdict: 0 ok, 1 warn, 2 bad.",
     [](const LinkFigures& f) { return count_text(static_cast<std::uint64_t>(link_verdict(f).health)); }},
    {"ovalhub_car_telnet_mismatch", "gauge", "1 when the car's bytes show a telnet mode unlike the host's.",
     [](const LinkFigures& f) { return count_text(f.mismatch == TelnetMismatch::None ? 0 : 1); }},
};

// The per-car section: series labelled by car (car="3"), each family once with
// a sample per connected car.
void write_car_series(std::string& out, const LoopFigures& loop) {
    // The count is held to the size of car_links, so the loop below can't read past the array; the
    // 40 has to change together with the array's size. The lower bound keeps a negative count from
    // turning into a huge unsigned one.
    const auto count = static_cast<std::size_t>(std::clamp<std::int32_t>(loop.car_link_count, 0, 40));
    if (count == 0) return;  // a family is written with its samples
    // Families are the outer loop and cars the inner one because the format wants all samples of a
    // family together under its one HELP and TYPE. Looping over cars first would scatter them.
    for (const CarRow& row : car_rows) {
        family(out, row.name, row.type, row.help);
        for (std::size_t i = 0; i < count; ++i) {
            const LinkFigures& f = loop.car_links[i];
            const std::string value = row.value(f);
            // The label is the car's own number, not its place in the array, so a series stays
            // with its car when others come or go.
            if (!value.empty()) sample(out, row.name, label("car", std::to_string(f.car)), value);
        }
    }
}

}  // namespace

// Only these two kinds of event are counted; any other passes without effect.
void RaceEventCounts::on_event(const Event& e) {
    if (std::holds_alternative<event::SessionStarted>(e.data))
        ++sessions_started;
    else if (std::holds_alternative<event::LapCompleted>(e.data))
        ++laps;
}

// Differs from the HELP escaping in family() by the double quote, which would end the value early
// here. The input is walked once, so a backslash that was added isn't escaped again: a"b becomes
// a\"b.
std::string escape_label_value(const std::string& value) {
    std::string out;
    out.reserve(value.size());
    for (const char c : value) {
        if (c == '\\')
            out += "\\\\";
        else if (c == '"')
            out += "\\\"";
        else if (c == '\n')
            out += "\\n";
        else
            out += c;
    }
    return out;
}

std::string metrics_text(const LoopFigures& loop, const ServerFigures& server) {
    std::string out;
    // Only a starting size that saves some reallocations; the string grows past it as needed.
    out.reserve(4096);
    family(out, "ovalhub_build_info", "gauge", "The program's version, as a label; always 1.");
    sample(out, "ovalhub_build_info", label("version", OVALHUB_VERSION), "1");
    single(out, "ovalhub_cars_connected", "gauge", "Cars connected now.", static_cast<std::uint64_t>(loop.cars));
    family(out, "ovalhub_calls_total", "counter", "Calls to the host's port, by what became of them.");
    // Both outcomes are written even at zero, so each series exists from the first scrape.
    sample(out, "ovalhub_calls_total", label("outcome", "accepted"), std::to_string(loop.calls_accepted));
    sample(out, "ovalhub_calls_total", label("outcome", "turned_away"), std::to_string(loop.calls_turned_away));
    for (const CounterRow& row : loop_counters) single(out, row.name, "counter", row.help, row.value(loop));
    tick_lateness(out, loop.tick_lateness);
    write_car_series(out, loop);
    single(out, "ovalhub_live_viewers", "gauge", "Live timing streams open now.", server.viewers);
    family(out, "ovalhub_http_requests_total", "counter", "HTTP requests answered, by status code.");
    // The map gives the codes in ascending order, one sample each. Before the first answer is
    // counted, the family has only its HELP and TYPE lines.
    for (const auto& [code, count] : server.responses)
        sample(out, "ovalhub_http_requests_total", label("code", std::to_string(code)), std::to_string(count));
    single(out, "ovalhub_wrong_admin_tokens_total", "counter", "Admin requests refused for a wrong token.",
           server.wrong_tokens);
    return out;
}

std::string liveness_problem(const LoopFigures& loop, std::int64_t now_ns, std::int64_t stale_after_ns) {
    // Zero stands for "never handed over", so it is tested before the subtraction, which would
    // otherwise give an age counted from the clock's own origin.
    if (loop.steady_ns == 0) return "the host's loop has not run yet";
    // `now_ns` must come from the same steady clock as steady_ns. An age exactly at the limit
    // still passes, and so does a negative one, when the figures are newer than the caller's
    // reading of the clock.
    const std::int64_t age_ns = now_ns - loop.steady_ns;
    if (age_ns <= stale_after_ns) return {};
    std::string problem = "the host's loop has not run for ";
    // Whole seconds, rounded down: an age of 2900000000 ns is reported as 2 s.
    problem += std::to_string(age_ns / 1000000000);
    problem += " s";
    return problem;
}

std::string readiness_problem(const LoopFigures& loop, std::int64_t now_ns, std::int64_t stale_after_ns) {
    // Liveness goes first because the two flags below come from the same handover: once that is
    // stale they say nothing about the present. Only the first reason found is returned.
    if (std::string problem = liveness_problem(loop, now_ns, stale_after_ns); !problem.empty()) return problem;
    if (!loop.listening) return "not listening for calls";
    if (!loop.accepting) return "accepting calls is held back: the host is short of descriptors or memory";
    return {};
}
