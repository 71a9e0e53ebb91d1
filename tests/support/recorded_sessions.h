// Recorded sessions for the timing model's tests: steps played into a
// SessionTiming, and a few whole sessions with the CSV rows their
// classification must give (tests of the race, the results files and the
// views that show them share them).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "protocol/messages.h"
#include "race/results.h"
#include "race/timing.h"

namespace recorded {

// One thing that happened, at a tick.
struct Step {
    enum Op { Green, Forward, Backward, Finish, Leave, Kick, Close } op;
    std::int64_t tick = 0;
    std::int32_t car = 0;
    std::vector<std::int32_t> behind_line = {};  // Green: cars short of the line
};

inline SessionTiming play(std::int32_t session, std::int32_t race_laps, const std::vector<std::int32_t>& cars,
                          const std::vector<Step>& steps) {
    SessionTiming t;
    std::vector<SessionTiming::Entrant> entrants;
    for (std::int32_t car : cars) entrants.push_back({car, "Driver" + std::to_string(car), "D" + std::to_string(car)});
    t.begin(1, session, "SPEEDWY", 1765000000000, race_laps, 0, entrants);
    for (const Step& s : steps) {
        switch (s.op) {
        case Step::Green: t.green(s.tick, s.behind_line); break;
        case Step::Forward: t.cross_forward(s.car, s.tick); break;
        case Step::Backward: t.cross_backward(s.car); break;
        case Step::Finish: t.finish(s.car); break;
        case Step::Leave: t.left(s.car, false); break;
        case Step::Kick: t.left(s.car, true); break;
        case Step::Close: t.close(); break;
        }
    }
    return t;
}

struct Case {
    const char* name;
    std::int32_t session;
    std::int32_t race_laps;
    std::vector<std::int32_t> cars;
    std::vector<Step> steps;
    std::vector<std::string> csv;  // the rows, without the header line
};

inline const std::vector<Case>& cases() {
    using S = Step;
    static const std::vector<Case> all = {
        {"practice: the crossing from the grid starts lap 1, untimed; a kicked car keeps its best",
         Practice,
         20,
         {2, 3, 4},
         {{S::Green, 10},
          {S::Forward, 100, 2},
          {S::Forward, 120, 3},
          {S::Forward, 190, 2},
          {S::Forward, 205, 3},
          {S::Forward, 285, 2},
          {S::Kick, 300, 3},
          {S::Forward, 310, 4},
          {S::Close, 320}},
         {"1,3,Driver3,D3,2,,,0:02.833,2,0:02.833,kicked,2,1,- 0:02.833",
          "2,2,Driver2,D2,3,,+0:00.167,0:03.000,2,0:03.167,finished,,1,- 0:03.000 0:03.167",
          "3,4,Driver4,D4,1,,,,,,finished,,1,-"}},
        {"race: pace lap, lapped car, a tie on the line, a car that leaves",
         Race,
         3,
         {2, 3, 4, 5},
         {{S::Forward, 40, 2},  // the pace lap: not a lap of the race
          {S::Green, 90, 0, {2, 3}},
          {S::Forward, 100, 2},
          {S::Forward, 100, 3},  // to the line: lap 0
          {S::Forward, 190, 2},
          {S::Forward, 190, 3},
          {S::Forward, 200, 4},
          {S::Forward, 205, 5},
          {S::Leave, 250, 5},
          {S::Forward, 280, 2},
          {S::Forward, 282, 3},
          {S::Forward, 370, 2},
          {S::Finish, 370, 2},
          {S::Forward, 370, 3},
          {S::Finish, 370, 3},
          {S::Forward, 380, 4},
          {S::Finish, 380, 4},
          {S::Forward, 470, 2}},  // after the flag: not the race's
         {"1,2,Driver2,D2,3,0:09.333,,0:03.000,2,0:03.000,finished,,0,0:03.333 0:03.000 0:03.000",
          "2,3,Driver3,D3,3,0:09.333,+0:00.000,0:02.933,3,0:02.933,finished,,0,0:03.333 0:03.067 0:02.933",
          "3,4,Driver4,D4,2,0:09.666,+1 lap,0:06.000,2,0:06.000,finished,,0,0:03.666 0:06.000",
          "4,5,Driver5,D5,1,0:03.833,+0:00.500,,,0:03.833,disconnected,1,0,0:03.833"}},
        {"practice: backing over the line takes the lap back; it is timed again from the crossing before",
         Practice,
         20,
         {2},
         {{S::Green, 0},
          {S::Forward, 30, 2},
          {S::Forward, 120, 2},
          {S::Backward, 122, 2},
          {S::Forward, 124, 2},
          {S::Close, 200}},
         {"1,2,Driver2,D2,2,,,0:03.133,2,0:03.133,finished,,1,- 0:03.133"}},
    };
    return all;
}

inline SessionResult finished_race() {
    const Case& c = cases()[1];
    return play(c.session, c.race_laps, c.cars, c.steps).classify();
}

}  // namespace recorded
