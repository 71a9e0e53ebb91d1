// The live stream's small updates: applied as the page applies them
// (support/stream_reader.h), each must give the newer state exactly as
// /api/state writes it; and the server works each one out once for all the
// viewers at the same base.
#include "web/state_delta.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "protocol/messages.h"
#include "support/stream_reader.h"
#include "web/state_json.h"
#include "web/web_server_impl.h"

namespace {

using nlohmann::json;

LiveCar car(std::int32_t position, std::int32_t number, const char* name, std::uint32_t dlong) {
    LiveCar c;
    c.position = position;
    c.car = number;
    c.name = name;
    c.laps = 2;
    c.dlong = dlong;
    c.last_lap_ms = 31000 + number;
    c.best_lap_ms = 30500 + number;
    c.gap_ms = position == 1 ? -1 : 100 * position;
    c.interval_ms = position == 1 ? -1 : 100;
    return c;
}

// A race under way: `cars` cars a few hundred units apart on a 60000 track.
LiveSnapshot racing(int cars) {
    LiveSnapshot s;
    s.version = 40;
    s.tick = 9000;
    s.wall_ms = 1765990000000;
    s.track = "OVAL";
    s.session = Race;
    s.started = true;
    s.green = true;
    s.flag = "green";
    s.clock_ticks = 8000;
    s.race_laps = 10;
    s.laps_to_go = 8;
    s.track_length = 60000;
    for (int i = 0; i < cars; ++i)
        s.standings.push_back(car(i + 1, i + 2, "Driver", static_cast<std::uint32_t>(59000 - 700 * i)));
    s.entrants = {{2, "Driver", 4}, {3, "Driver", 4}};
    s.tracks = {{"OVAL", "The Oval"}};
    s.settings = {{"laps", 10}, {"tracklen", 60000}};
    s.switches = {{"autogo", 1}};
    return s;
}

// The next update's snapshot: every car 200 units on (over the line for the
// leader), the clocks a tenth of a second on.
LiveSnapshot next_tick(LiveSnapshot s) {
    ++s.version;
    s.tick += 3;
    s.wall_ms += 100;
    s.clock_ticks += 3;
    for (LiveCar& c : s.standings) c.dlong = (c.dlong + 1200) % 60000;
    return s;
}

json delta(const LiveSnapshot& from, const LiveSnapshot& to) {
    return json::parse(state_delta(state_tree(from), state_tree(to)));
}

// What a viewer holding `from` (as the stream sent it) has after the update.
json applied(const LiveSnapshot& from, const LiveSnapshot& to) {
    json state = json::parse(state_json(from));
    EXPECT_TRUE(stream_reader::apply(state, delta(from, to)));
    return state;
}

TEST(StateDelta, EachUpdateGivesTheNewerStateExactly) {
    struct Case {
        const char* name;
        std::function<void(LiveSnapshot&)> change;
    };
    const std::vector<Case> cases = {
        {"nothing but the version", [](LiveSnapshot&) {}},
        {"the field moves, the leader over the line", [](LiveSnapshot& s) { s = next_tick(s); }},
        {"an overtake: order, places, gaps",
         [](LiveSnapshot& s) {
             std::swap(s.standings[1], s.standings[2]);
             s.standings[1].position = 2;
             s.standings[2].position = 3;
             s.standings[1].gap_ms = 150;
         }},
        {"places that are not the order's", [](LiveSnapshot& s) { s.standings[4].position = 4; }},
        {"a new order and a place that is not its",
         [](LiveSnapshot& s) {
             std::swap(s.standings[0], s.standings[5]);
             s.standings[5].position = 6;
             s.standings[0].position = 9;
         }},
        {"a gap in ms becomes a lap down, an interval goes",
         [](LiveSnapshot& s) {
             s.standings[3].gap_ms = -1;
             s.standings[3].gap_laps = 1;
             s.standings[2].interval_ms = -1;
         }},
        {"a car joins and another leaves the standings",
         [](LiveSnapshot& s) {
             s.standings.erase(s.standings.begin() + 1);
             s.standings.push_back(car(5, 40, "New\xff", 100));
         }},
        {"a car left: its row stays, marked", [](LiveSnapshot& s) { s.standings[2].status = ResultStatus::Kicked; }},
        {"the track's length changes every fraction", [](LiveSnapshot& s) { s.track_length = 30000; }},
        {"the length goes to 0", [](LiveSnapshot& s) { s.track_length = 0; }},
        {"a new session, the standings empty",
         [](LiveSnapshot& s) {
             s.session = Practice;
             s.flag = "none";
             s.standings.clear();
         }},
        {"no session", [](LiveSnapshot& s) { s.session = -1; }},
        {"the program comes",
         [](LiveSnapshot& s) {
             s.program.state = "running";
             s.program.step = "race";
             s.program.next_at_ms = 1765990090000;
         }},
        {"lists and settings",
         [](LiveSnapshot& s) {
             s.entrants.pop_back();
             s.tracks.push_back({"SPEEDWY", "Grand Speedway"});
             s.settings[0].value = 12;
             s.switches[0].value = 0;
         }},
        {"results", [](LiveSnapshot& s) { s.results_version = 3; }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const LiveSnapshot base = racing(6);
        LiveSnapshot newer = base;
        newer.version = base.version + 1;
        c.change(newer);
        EXPECT_EQ(applied(base, newer), json::parse(state_json(newer)));
        // And back: the program goes, the session returns, cars come back.
        LiveSnapshot back = base;
        back.version = newer.version + 1;
        EXPECT_EQ(applied(newer, back), json::parse(state_json(back)));
    }
}

// The update of a race tick holds the clocks and each car's move, nothing of
// the rows or their order: a few hundred bytes for a full field.
TEST(StateDelta, ARaceTickCarriesTheMovesAlone) {
    const LiveSnapshot base = racing(38);
    const LiveSnapshot newer = next_tick(base);
    const json d = delta(base, newer);
    EXPECT_EQ(d["base"], 40);
    EXPECT_FALSE(d.contains("rows"));
    EXPECT_FALSE(d.contains("order"));
    EXPECT_EQ(d["set"], json::parse(R"([["session","clock_ms",266766],["tick",9003],["version",41],
                                        ["wall_ms",1765990000100]])"));
    ASSERT_EQ(d["moved"].size(), 38u) << "one change a row";
    EXPECT_EQ(d["moved"][0], 1200 - 60000) << "the leader over the line: back by a lap less the move";
    EXPECT_EQ(d["moved"][1], 1200);
    EXPECT_LT(state_delta(state_tree(base), state_tree(newer)).size() * 10, state_json(newer).size());
}

TEST(StateDelta, AViewerBehindOrAtAnUnknownBaseIsToldToStartAgain) {
    json state = json::parse(state_json(racing(3)));
    const LiveSnapshot a = next_tick(racing(3));
    const LiveSnapshot b = next_tick(a);
    EXPECT_FALSE(stream_reader::apply(state, delta(a, b))) << "an update from another base is refused";
}

// The server's side: the newest state's updates, one text per base, the same
// text for each viewer that asks; a base no longer kept gets the whole state
// (so does an update that would be longer than it).
TEST(StateDelta, OneUpdatePerBaseAndTheWholeStateWhenTheBaseIsGone) {
    WebServer::Impl server(WebServerConfig{});
    LiveSnapshot s = racing(38);
    server.take_state(s);
    const std::uint64_t first = s.version;
    EXPECT_TRUE(server.update_from(first) == nullptr) << "nothing newer";
    for (std::size_t i = 0; i < WebServer::Impl::recent_states_kept - 1; ++i) {
        s = next_tick(s);
        server.take_state(s);
    }
    const auto from_first = server.update_from(first);
    ASSERT_NE(from_first, nullptr);
    EXPECT_TRUE(server.update_from(first) == from_first) << "the same text for the next viewer";
    EXPECT_TRUE(from_first->starts_with("event: delta\ndata: {\"base\":40,"));
    const auto from_last = server.update_from(s.version - 1);
    EXPECT_TRUE(from_last != nullptr && from_last != from_first);

    // Applied to what the viewer holds, it gives the newest state.
    json held = json::parse(state_json(racing(38)));
    std::string text = *from_first;
    const auto events = stream_reader::take_events(text);
    ASSERT_EQ(events.size(), 1u);
    ASSERT_TRUE(stream_reader::apply(held, json::parse(events[0].data)));
    EXPECT_EQ(held, json::parse(*server.state_body));

    s = next_tick(s);
    server.take_state(s);
    // Compared as pointers: a failure must not print a whole state.
    EXPECT_TRUE(server.update_from(first) == server.state_message) << "its base no longer kept: the whole state";
    EXPECT_TRUE(server.update_from(12345) == server.state_message);
}

}  // namespace
