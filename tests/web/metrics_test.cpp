// /metrics, /livez and /readyz: the exposition text read back as a scraper
// reads it (every sample's family declared, histogram buckets cumulative),
// and the answers of a real server to the figures a loop hands it.
#include "web/metrics.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "support/web_client.h"
#include "web/web_server.h"

namespace {

using namespace web_client;

// Stamps the figures busy_loop() builds. The routes test goes stale against this moment, so it
// must come from a clock that never jumps.
std::int64_t steady_now_ns() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// One sample line taken apart. The value stays text, so the tests check the exact digits written
// ("0.0005", "2.0158") and not a rounded double.
struct Sample {
    std::string name;
    std::map<std::string, std::string> labels;
    std::string value;
};

// All that parse() found in one text. Faults are gathered in errors and reading goes on, so a test
// should look there before it trusts the samples.
struct Exposition {
    std::map<std::string, std::string> help;  // family -> text
    std::map<std::string, std::string> type;  // family -> counter, gauge, histogram
    std::vector<Sample> samples;
    std::vector<std::string> errors;

    // The value of the one sample with this name and these labels; "" when none.
    std::string value(const std::string& name, const std::map<std::string, std::string>& labels = {}) const {
        // The label sets must be equal, not merely overlap: asking without labels never finds a
        // labelled sample. A miss gives "", which no well-formed sample has as its value.
        for (const Sample& s : samples)
            if (s.name == name && s.labels == labels) return s.value;
        return "";
    }
};

// A reader of the text format as strict as the scrapers: label values quoted
// with \\, \" and \n escapes, names of [a-zA-Z_:][a-zA-Z0-9_:]*.
Exposition parse(const std::string& text) {
    Exposition e;
    // The casts keep a char above 127 from reaching isdigit or isalnum as a negative int, which is
    // undefined. A leading digit is refused, later ones are fine.
    auto name_ok = [](const std::string& n) {
        if (n.empty() || std::isdigit(static_cast<unsigned char>(n[0]))) return false;
        for (char c : n)
            if (!std::isalnum(static_cast<unsigned char>(c)) && c != '_' && c != ':') return false;
        return true;
    };
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) {
        if (line.rfind("# HELP ", 0) == 0 || line.rfind("# TYPE ", 0) == 0) {
            const std::string rest = line.substr(7);
            // With no space after the family, find gives npos: the whole rest becomes the family
            // and its text is stored as "".
            const auto space = rest.find(' ');
            const std::string family = rest.substr(0, space);
            // Both prefixes are seven characters long and differ first at index 2, 'H' of HELP or
            // 'T' of TYPE.
            auto& into = line[2] == 'H' ? e.help : e.type;
            if (into.count(family) != 0) e.errors.push_back("declared twice: " + line);
            into[family] = space == std::string::npos ? "" : rest.substr(space + 1);
            continue;
        }
        // The text format lets scrapers pass over blank lines and plain comments; here they count
        // as errors, so stray output does not go unnoticed.
        if (line.empty() || line[0] == '#') {
            e.errors.push_back("stray line: " + line);
            continue;
        }
        Sample s;
        // i is the one cursor over the line: past the name, then past the labels, and at last on
        // the space before the value.
        std::size_t i = 0;
        while (i < line.size() && line[i] != '{' && line[i] != ' ') ++i;
        s.name = line.substr(0, i);
        if (!name_ok(s.name)) e.errors.push_back("bad name: " + line);
        if (i < line.size() && line[i] == '{') {
            ++i;
            // Each turn starts on a label's name and ends past its comma. For x{v="a"} 1 it starts
            // at i = 2, finds eq = 3, reads the value from 5 and leaves i = 7 on the closing
            // brace.
            while (i < line.size() && line[i] != '}') {
                const auto eq = line.find('=', i);
                if (eq == std::string::npos || eq + 1 >= line.size() || line[eq + 1] != '"') {
                    e.errors.push_back("bad label: " + line);
                    // i still stands on the label's name here, so the check for the space below
                    // usually adds a second error and drops the sample.
                    break;
                }
                const std::string label = line.substr(i, eq - i);
                std::string value;
                std::size_t j = eq + 2;
                for (; j < line.size() && line[j] != '"'; ++j) {
                    if (line[j] != '\\') {
                        value += line[j];
                        continue;
                    }
                    // Moving j onto the escaped character keeps an escaped quote from ending the
                    // value. A backslash that ends the line has nothing after it and is reported
                    // through the '?'.
                    const char next = j + 1 < line.size() ? line[++j] : '?';
                    if (next == 'n')
                        value += '\n';
                    else if (next == '\\' || next == '"')
                        value += next;
                    else
                        e.errors.push_back("bad escape: " + line);
                }
                s.labels[label] = value;
                // j stands on the closing quote. If the quote never came, j is the line's length,
                // i lands beyond it, and the line is reported as having no value.
                i = j + 1;
                if (i < line.size() && line[i] == ',') ++i;
            }
            ++i;  // the closing brace
        }
        // The i >= size test comes first because a broken label part can leave i past the end of
        // the line.
        if (i >= line.size() || line[i] != ' ') {
            e.errors.push_back("no value: " + line);
            continue;
        }
        s.value = line.substr(i + 1);
        char* end = nullptr;
        // strtod also takes "+Inf" and "NaN". Anything left after the number, a timestamp for
        // instance, leaves end short of the terminator and is an error; the empty value needs its
        // own test because there end is already on the terminator.
        std::strtod(s.value.c_str(), &end);
        if (s.value.empty() || *end != '\0') e.errors.push_back("bad value: " + line);
        e.samples.push_back(std::move(s));
    }
    return e;
}

// The family a sample belongs to: a histogram's _bucket, _sum and _count are its own.
std::string family_of(const Exposition& e, const std::string& name) {
    // The suffix is cut only when what remains is declared a histogram. A counter or gauge whose
    // own name ends in _count or _sum therefore keeps its full name and must be declared under it.
    for (const char* suffix : {"_bucket", "_sum", "_count"}) {
        const std::string s = suffix;
        if (name.size() > s.size() && name.compare(name.size() - s.size(), s.size(), s) == 0) {
            const std::string base = name.substr(0, name.size() - s.size());
            if (e.type.count(base) != 0 && e.type.at(base) == "histogram") return base;
        }
    }
    return name;
}

// The figures the metrics tests share; the expected numbers in them are worked out from these, so
// a change here has to be carried through to each of them.
LoopFigures busy_loop() {
    LoopFigures f;
    f.steady_ns = steady_now_ns();
    f.listening = true;
    f.cars = 3;
    f.calls_accepted = 5;
    f.calls_turned_away = 1;
    f.sessions_started = 2;
    f.laps = 17;
    f.traffic.packets_in = 900;
    f.traffic.damaged_frames = 4;
    f.traffic.resent_blocks = 6;
    // 0.3 ms, 0.5 ms (on the bound), 3 ms, 12 ms and 2 s late.
    for (std::int64_t ns : {300000LL, 500000LL, 3000000LL, 12000000LL, 2000000000LL}) f.tick_lateness.add(ns);
    // Set by hand, not derived from the lateness samples above, so the counter is checked apart
    // from the histogram.
    f.late_ticks = 2;
    // Car 3 healthy with round trips measured; car 12 silent for 7.5 s, none measured.
    LinkFigures& a = f.car_links[0];
    // Round trips of 33 and 100 ms come out as 0.033 and 0.1 seconds, and a lag of 3 ticks as 0.1
    // seconds, which is 30 ticks to the second.
    a.car = 3;
    a.total.packets_in = 600;
    a.total.bytes_in = 30000;
    a.round_trip_median_ms = 33;
    a.round_trip_p95_ms = 100;
    a.lag_ticks = 3;
    LinkFigures& b = f.car_links[1];
    b.car = 12;
    // The round trip fields stay at their defaults on purpose: this is the car whose missing
    // figures must give no sample in the text and null in the JSON.
    b.total.packets_in = 300;
    b.total.damaged_frames = 4;
    b.silent_ms = 7500;
    b.mismatch = TelnetMismatch::DosboxTelnetOnPlainHost;
    // Says how many slots of car_links are in use. It is separate from cars, which is 3 here while
    // only two links are filled in.
    f.car_link_count = 2;
    return f;
}

TEST(MetricsText, EverySampleBelongsToADeclaredFamilyAndTheHistogramAddsUp) {
    ServerFigures server;
    server.viewers = 2;
    server.wrong_tokens = 3;
    server.responses = {{200, 40}, {401, 3}, {404, 1}};
    const Exposition e = parse(metrics_text(busy_loop(), server));
    // errors.front() is evaluated only when the expectation fails, so an empty list is never asked
    // for its first element.
    EXPECT_TRUE(e.errors.empty()) << e.errors.front();
    std::set<std::string> families;
    // This loop checks that every sample has a declaration; the one over e.type below checks the
    // other way round, that every declared family has a sample.
    for (const Sample& s : e.samples) {
        const std::string family = family_of(e, s.name);
        families.insert(family);
        EXPECT_EQ(family.rfind("ovalhub_", 0), 0u) << s.name;
        EXPECT_TRUE(e.help.count(family) && e.type.count(family)) << s.name << " has no HELP or TYPE";
        if (e.type.count(family) && e.type.at(family) == "counter") {
            EXPECT_EQ(family.substr(family.size() - 6), "_total") << family;
        }
    }
    for (const auto& [family, type] : e.type) EXPECT_TRUE(families.count(family) != 0) << family << " has no sample";

    // Buckets cumulative and in rising order, +Inf last and equal to the count.
    const std::string h = "ovalhub_tick_lateness_seconds";
    // A vector keeps the buckets in the order of the text. A map would sort the bounds as strings
    // and hide a wrong order.
    std::vector<std::pair<std::string, std::string>> buckets;
    for (const Sample& s : e.samples)
        if (s.name == h + "_bucket") buckets.emplace_back(s.labels.at("le"), s.value);
    // One bucket for each bound and one for +Inf. It is an ASSERT because the checks below index
    // into the list.
    ASSERT_EQ(buckets.size(), DurationHistogram::bounds_ns.size() + 1);
    EXPECT_EQ(buckets.front(), (std::pair<std::string, std::string>{"0.0005", "2"}));  // the bound is inclusive
    for (std::size_t i = 1; i < buckets.size(); ++i)
        EXPECT_LE(std::stoull(buckets[i - 1].second), std::stoull(buckets[i].second)) << buckets[i].first;
    // Four of the five ticks are at most 20 ms late: 0.3, 0.5, 3 and 12 ms. The 2 s one is not
    // counted until a later bucket.
    EXPECT_EQ(buckets[5], (std::pair<std::string, std::string>{"0.02", "4"}));
    EXPECT_EQ(buckets.back(), (std::pair<std::string, std::string>{"+Inf", "5"}));
    EXPECT_EQ(e.value(h + "_count"), "5");
    // 0.3 + 0.5 + 3 + 12 + 2000 ms is 2015.8 ms, written in seconds.
    EXPECT_EQ(e.value(h + "_sum"), "2.0158");

    EXPECT_EQ(e.value("ovalhub_cars_connected"), "3");
    EXPECT_EQ(e.value("ovalhub_calls_total", {{"outcome", "turned_away"}}), "1");
    EXPECT_EQ(e.value("ovalhub_laps_total"), "17");
    EXPECT_EQ(e.value("ovalhub_damaged_frames_total"), "4");
    EXPECT_EQ(e.value("ovalhub_late_ticks_total"), "2");
    EXPECT_EQ(e.value("ovalhub_http_requests_total", {{"code", "401"}}), "3");
    EXPECT_EQ(e.value("ovalhub_wrong_admin_tokens_total"), "3");
    EXPECT_EQ(e.value("ovalhub_live_viewers"), "2");
    // The version is carried by the label; the value is a constant 1.
    EXPECT_EQ(e.value("ovalhub_build_info", {{"version", OVALHUB_VERSION}}), "1");
}

// Each car's series carries its number as the label car; a figure the car
// does not have yet (no round trip measured) has no sample rather than a made-up one.
TEST(MetricsText, CarSeriesAreLabelledByCar) {
    const Exposition e = parse(metrics_text(busy_loop(), ServerFigures{}));
    ASSERT_TRUE(e.errors.empty()) << e.errors.front();
    struct Row {
        const char* name;
        const char* car;
        const char* value;  // nullptr: no sample
    };
    // Each figure is looked up by its car, so values swapped between the cars would show. Car 12,
    // silent and with a telnet mismatch, has health 2 where the healthy car 3 has 0.
    const Row rows[] = {
        {"ovalhub_car_received_packets_total", "3", "600"},
        {"ovalhub_car_received_packets_total", "12", "300"},
        {"ovalhub_car_received_bytes_total", "3", "30000"},
        {"ovalhub_car_damaged_frames_total", "12", "4"},
        {"ovalhub_car_round_trip_median_seconds", "3", "0.033"},
        {"ovalhub_car_round_trip_p95_seconds", "3", "0.1"},
        {"ovalhub_car_round_trip_median_seconds", "12", nullptr},
        {"ovalhub_car_lag_seconds", "3", "0.1"},
        {"ovalhub_car_silence_seconds", "12", "7.5"},
        {"ovalhub_car_link_health", "3", "0"},
        {"ovalhub_car_link_health", "12", "2"},
        {"ovalhub_car_telnet_mismatch", "3", "0"},
        {"ovalhub_car_telnet_mismatch", "12", "1"},
    };
    for (const Row& r : rows) {
        const std::string value = e.value(r.name, {{"car", r.car}});
        // value() answers "" for a sample that is not there, so nullptr is turned into "" before
        // the comparison; a std::string must not be built from a null pointer.
        EXPECT_EQ(value, r.value ? r.value : "") << r.name << " car " << r.car;
    }
    EXPECT_EQ(e.type.at("ovalhub_car_received_packets_total"), "counter");
    EXPECT_EQ(e.type.at("ovalhub_car_silence_seconds"), "gauge");
    // No car: no per-car family at all.
    LoopFigures idle = busy_loop();
    // The two slots stay filled; the count alone must keep them out of the text. The prefix
    // searched for ends in an underscore, so ovalhub_cars_connected does not match it.
    idle.car_link_count = 0;
    EXPECT_EQ(metrics_text(idle, ServerFigures{}).find("ovalhub_car_"), std::string::npos);
}

TEST(MetricsText, LabelValuesAreEscapedAndReadBack) {
    // The last value puts all three special characters side by side: backslash, quote, newline
    // must become \\, \" and \n. Escaping the backslash after the others would double the ones
    // they had just added.
    const std::vector<std::string> values = {"plain", "back\\slash", "a \"quoted\" word", "two\nlines", "\\\"\n"};
    for (const std::string& v : values) {
        // An unescaped newline would end the line for getline inside parse() and show up as an
        // error, not merely as a wrong value.
        const std::string line = "x{v=\"" + escape_label_value(v) + "\"} 1\n";
        const Exposition e = parse(line);
        ASSERT_TRUE(e.errors.empty()) << e.errors.front();
        EXPECT_EQ(e.samples.at(0).labels.at("v"), v);
    }
}

// Now is 100 s and the limit 5 s in every case, so figures_at 93 s is an age of 7 s and fails,
// while 95 s is an age of exactly 5 s and passes.
TEST(HealthChecks, LiveWhileTheLoopRunsReadyWhileItTakesCalls) {
    const std::int64_t s = 1000000000;
    struct Case {
        const char* what;
        std::int64_t figures_at;  // 0: never handed over
        bool listening;
        bool accepting;
        // An empty string means no problem. Readiness gives the loop's trouble first: the case
        // that never ran is not listening either, yet its answer is about the loop.
        std::string live;
        std::string ready;
    };
    const Case cases[] = {
        {"running and listening", 99 * s, true, true, "", ""},
        {"never ran", 0, false, true, "the host's loop has not run yet", "the host's loop has not run yet"},
        {"not listening yet", 99 * s, false, true, "", "not listening for calls"},
        {"accepting held back", 99 * s, true, false, "",
         "accepting calls is held back: the host is short of descriptors or memory"},
        {"stuck for 7 s", 93 * s, true, true, "the host's loop has not run for 7 s",
         "the host's loop has not run for 7 s"},
        {"exactly at the limit", 95 * s, true, true, "", ""},
    };
    for (const Case& c : cases) {
        LoopFigures f;
        f.steady_ns = c.figures_at;
        f.listening = c.listening;
        f.accepting = c.accepting;
        EXPECT_EQ(liveness_problem(f, 100 * s, 5 * s), c.live) << c.what;
        EXPECT_EQ(readiness_problem(f, 100 * s, 5 * s), c.ready) << c.what;
    }
}

TEST(MetricsRoutes, AnsweredWithoutTokenFromTheLoopsFigures) {
    WebServer server;
    WebServerConfig config;
    config.token = token;
    config.commands = std::make_shared<CommandQueue>();
    // Short, so that the wait for a stalled loop at the end of the test is short too.
    config.loop_stale_after = std::chrono::milliseconds(300);
    ASSERT_EQ(server.start(config), "");
    const int port = server.port();

    // Before the loop handed anything over: not live, not ready.
    Reply live = request(port, http::verb::get, "/livez");
    EXPECT_EQ(live.status, 503);
    EXPECT_EQ(live.res.body(), "the host's loop has not run yet\n");

    // f is changed and handed over again below with the steady_ns it got here; between the two,
    // only listening differs.
    LoopFigures f = busy_loop();
    f.listening = false;
    server.publish_figures(f);
    EXPECT_EQ(request(port, http::verb::get, "/livez").res.body(), "ok\n");
    Reply ready = request(port, http::verb::get, "/readyz");
    EXPECT_EQ(ready.status, 503);
    EXPECT_EQ(ready.res.body(), "not listening for calls\n");
    f.listening = true;
    server.publish_figures(f);
    EXPECT_EQ(request(port, http::verb::get, "/readyz").status, 200);

    // A wrong token and a page that is not there show in the next scrape.
    EXPECT_EQ(command(port, R"({"command": "race"})", "Bearer wrong-token-0123456789").status, 401);
    EXPECT_EQ(request(port, http::verb::get, "/nothing").status, 404);
    Reply scrape = request(port, http::verb::get, "/metrics");
    EXPECT_EQ(scrape.status, 200);
    EXPECT_EQ(scrape.res[http::field::content_type], "text/plain; version=0.0.4; charset=utf-8");
    const Exposition e = parse(scrape.res.body());
    EXPECT_TRUE(e.errors.empty());
    // Requests sent without a token, the scrapes and health checks above, do not count as wrong
    // ones; the single command does.
    EXPECT_EQ(e.value("ovalhub_wrong_admin_tokens_total"), "1");
    EXPECT_EQ(e.value("ovalhub_http_requests_total", {{"code", "401"}}), "1");
    EXPECT_EQ(e.value("ovalhub_http_requests_total", {{"code", "404"}}), "1");
    // The first /livez and the /readyz sent while not listening.
    EXPECT_EQ(e.value("ovalhub_http_requests_total", {{"code", "503"}}), "2");
    EXPECT_EQ(e.value("ovalhub_cars_connected"), "3");
    EXPECT_EQ(request(port, http::verb::post, "/metrics").status, 405);

    // The same figures as JSON, each car with its verdict.
    const Reply cars = request(port, http::verb::get, "/api/cars");
    ASSERT_EQ(cars.status, 200);
    const nlohmann::json j = nlohmann::json::parse(cars.res.body());
    // Two entries, one for each link in use, although the cars figure says 3.
    ASSERT_EQ(j.at("cars").size(), 2u);
    EXPECT_EQ(j["cars"][0]["car"], 3);
    EXPECT_EQ(j["cars"][0]["health"], "ok");
    EXPECT_EQ(j["cars"][0]["verdict"], "");
    EXPECT_EQ(j["cars"][0]["round_trip_median_ms"], 33);
    EXPECT_EQ(j["cars"][0]["total"]["packets_in"], 600);
    EXPECT_EQ(j["cars"][1]["health"], "bad");
    // 7500 ms is given as whole seconds, rounded down, and the two reasons are joined by a
    // semicolon. The mismatch is worded in full under advice.
    EXPECT_EQ(j["cars"][1]["verdict"], "silent for 7 s; telnet mode unlike the host's");
    EXPECT_EQ(j["cars"][1]["telnet_mismatch"], "dosbox_telnet_modem");
    EXPECT_EQ(j["cars"][1]["advice"],
              "car 12 looks like DOSBox's modem in telnet mode: start the host with --telnet=dosbox, or set the "
              "player's modem to plain");
    // Null tells a page that nothing was measured, where 0 would read as a perfect line.
    EXPECT_TRUE(j["cars"][1]["round_trip_median_ms"].is_null());
    EXPECT_EQ(request(port, http::verb::post, "/api/cars").status, 405);

    // The loop stops handing figures over: it is stuck.
    EXPECT_TRUE(wait_for([&] { return request(port, http::verb::get, "/livez").status == 503; }));
    server.stop();
}

}  // namespace
