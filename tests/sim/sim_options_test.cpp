/*
 * Checks how the simulator's command line turns into options, and how those options reach the
 * individual cars. Each parse ends in one of three ways the tests tell apart: accepted (exit_now
 * false), help (exit_now true, status 0, no error text) or refused (exit_now true, status 2, an
 * error text). Tests that go on to read options first assert that exit_now is false, so a refused
 * line stops them with its error instead of a string of misleading mismatches. The last test
 * covers the rotation of the track list from car to car.
 */
#include <gtest/gtest.h>

#include "sim_car.h"
#include "sim_options.h"

namespace {

SimCommandLine parse(std::vector<std::string> args) { return parse_sim_command_line(args); }

TEST(SimOptions, DefaultsWithoutArguments) {
    auto cl = parse({});
    ASSERT_FALSE(cl.exit_now);
    const SimOptions& o = cl.options;
    EXPECT_EQ(o.host, "127.0.0.1");
    EXPECT_EQ(o.port, 2323);
    EXPECT_FALSE(o.telnet);
    EXPECT_EQ(o.pace_bytes_per_ms, 0);
    EXPECT_EQ(o.cars, 1);
    EXPECT_FALSE(o.laps.has_value());
    EXPECT_EQ(o.seconds, 0);
    EXPECT_EQ(o.tracks.size(), 3u);
}

TEST(SimOptions, EveryOptionTakesItsValue) {
    // The values differ from the defaults checked above, so an option that was parsed but not
    // stored would show up.
    auto cl = parse({"--host", "example.net", "--port", "4000",   "--telnet",  "--pace",    "6",
                     "--cars", "3",           "--name", "Bot",    "--tracks",  "A:Alpha,B", "--track-length",
                     "3000",   "--speed",     "100",    "--laps", "2",         "--seconds", "20",
                     "--seed", "0x10",        "--drop", "10",     "--corrupt", "5",         "--verbose"});
    ASSERT_FALSE(cl.exit_now) << cl.error;
    const SimOptions& o = cl.options;
    EXPECT_EQ(o.host, "example.net");
    EXPECT_EQ(o.port, 4000);
    EXPECT_TRUE(o.telnet);
    EXPECT_EQ(o.pace_bytes_per_ms, 6);
    EXPECT_EQ(o.cars, 3);
    EXPECT_EQ(o.name_prefix, "Bot");
    ASSERT_EQ(o.tracks.size(), 2u);
    EXPECT_EQ(o.tracks[0].short_name, "A");
    EXPECT_EQ(o.tracks[0].long_name, "Alpha");
    EXPECT_EQ(o.tracks[1].long_name, "B");  // no long name given: the short one
    EXPECT_EQ(o.track_length, 3000u);
    EXPECT_EQ(o.speed, 100u);
    EXPECT_EQ(o.laps, 2);
    EXPECT_EQ(o.seconds, 20);
    // The seed was given as 0x10, so a hexadecimal prefix is understood: 0x10 is 16.
    EXPECT_EQ(o.seed, 16u);
    EXPECT_EQ(o.drop_pct, 10);
    EXPECT_EQ(o.corrupt_pct, 5);
    EXPECT_TRUE(o.verbose);
}

TEST(SimOptions, TelnetModes) {
    // The two modes exclude each other and the last one on the line wins; both orders are tried,
    // so neither mode can simply take precedence.
    auto standard = parse({"--telnet=dosbox", "--telnet"});
    ASSERT_FALSE(standard.exit_now) << standard.error;
    EXPECT_TRUE(standard.options.telnet);
    EXPECT_FALSE(standard.options.telnet_dosbox);
    auto dosbox = parse({"--telnet", "--telnet=dosbox"});
    ASSERT_FALSE(dosbox.exit_now) << dosbox.error;
    EXPECT_FALSE(dosbox.options.telnet);  // the modem doubles nothing it sends
    EXPECT_TRUE(dosbox.options.telnet_dosbox);
    // The mode must also survive the step from the parsed options to the settings of a single car.
    EXPECT_TRUE(car_settings(dosbox.options, 0).telnet_dosbox);
    // An unknown mode after the equals sign is refused rather than taken as plain --telnet.
    EXPECT_EQ(parse({"--telnet=tcpser"}).status, 2);
}

TEST(SimOptions, HelpExitsWithZero) {
    for (const char* h : {"-h", "--help"}) {
        // Help follows a valid option here, so it must end the run even when other arguments came
        // first.
        auto cl = parse({"--cars", "2", h});
        EXPECT_TRUE(cl.exit_now) << h;
        EXPECT_EQ(cl.status, 0) << h;
        EXPECT_TRUE(cl.error.empty()) << h;
    }
}

TEST(SimOptions, RefusedLines) {
    const std::vector<std::vector<std::string>> rows = {
        {"--port"},       // value missing
        {"--port", "0"},  // out of range
        {"--port", "70000"},
        {"--port", "12x"},  // trailing junk
        {"--cars", "0"},
        {"--cars", "40"},  // car numbers end at 39
        {"--drop", "101"},
        {"--corrupt", "-1"},
        {"--pace", "-6"},
        {"--laps", "x"},
        {"--seed", "-3"},
        {"--tracks", ""},
        {"--tracks", "A:Alpha,:Nameless"},  // empty short name
        {"--track-length", "99"},
        {"--speed", "0"},
        {"--track-length", "1000", "--speed", "125"},  // a report would cover a quarter lap
        {"--frobnicate"},
        {"-v"},
    };
    for (const auto& row : rows) {
        auto cl = parse(row);
        std::string text;
        // Joins the arguments so that a failure message names the row it came from.
        for (const auto& a : row) text += a + " ";
        EXPECT_TRUE(cl.exit_now) << text;
        EXPECT_EQ(cl.status, 2) << text;
        EXPECT_FALSE(cl.error.empty()) << text;
    }
}

TEST(SimOptions, SpeedJustBelowAQuarterLapPerReportIsAccepted) {
    // Same track length as the refused row with speed 125, so the two tests bracket the limit: it
    // lies above 121 and no higher than 125.
    auto cl = parse({"--track-length", "1000", "--speed", "121"});
    EXPECT_FALSE(cl.exit_now) << cl.error;
}

TEST(SimOptions, EachCarListsTheTracksFromADifferentStart) {
    std::vector<Track> t = {{"A", "a"}, {"B", "b"}, {"C", "c"}};
    auto names = [](const std::vector<Track>& list) {
        std::string s;
        for (const auto& x : list) s += x.short_name;
        return s;
    };
    EXPECT_EQ(names(tracks_for_car(t, 0)), "ABC");
    EXPECT_EQ(names(tracks_for_car(t, 1)), "BCA");
    EXPECT_EQ(names(tracks_for_car(t, 2)), "CAB");
    EXPECT_EQ(names(tracks_for_car(t, 3)), "ABC");
    // The start wraps round the list: car 4 of 3 tracks starts at index 4 % 3 = 1, which is B with
    // the long name "b".
    EXPECT_EQ(tracks_for_car(t, 4)[0].long_name, "b");
}

}  // namespace
