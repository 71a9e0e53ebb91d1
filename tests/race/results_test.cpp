// The timing model on its own: the figures the game is sent, a closed
// session, the book of results and the time format.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "protocol/messages.h"
#include "protocol/wire.h"
#include "race/results.h"
#include "race/timing.h"
#include "support/recorded_sessions.h"

namespace {

using recorded::play;
using recorded::Step;

TEST(Timing, TheGamesFiguresComeFromTheSameModel) {
    // A race: car 2 behind the line at the green, car 3 past it.
    SessionTiming t = play(Race, 2, {2, 3}, {{Step::Green, 30, 0, {2}}});
    EXPECT_EQ(t.laps(2), -1);
    EXPECT_EQ(t.laps(3), 0);
    EXPECT_EQ(t.line_time_ms(2), -1);
    EXPECT_EQ(t.cross_forward(2, 60).lap, 0);
    EXPECT_EQ(t.line_time_ms(2), 1000);
    const Crossing lap1 = t.cross_forward(2, 150);
    EXPECT_EQ(lap1.lap, 1);
    EXPECT_EQ(lap1.lap_ticks, 120);  // from the green
    EXPECT_EQ(t.best_lap_ms(2), 0) << "lap 1 never counts as the best";
    EXPECT_EQ(t.cross_forward(2, 240).lap_ticks, 90);
    EXPECT_EQ(t.best_lap_ms(2), 3000);
    EXPECT_TRUE(t.before(2, 3));
    EXPECT_EQ(t.finish(2), 1);
    EXPECT_TRUE(t.is_finished(2));
    EXPECT_FALSE(t.race_complete());
    t.left(3, false);
    EXPECT_TRUE(t.race_complete());
    // After the flag the game counts on; the classification does not.
    EXPECT_EQ(t.cross_forward(2, 330).lap, 3);
    EXPECT_EQ(t.classify().rows[0].laps, 2);
}

TEST(Timing, AClosedSessionIsFrozen) {
    SessionTiming t = play(Practice, 0, {2}, {{Step::Green, 0}, {Step::Forward, 30, 2}, {Step::Close, 40}});
    EXPECT_TRUE(t.closed());
    t.cross_forward(2, 120);
    const SessionResult s = t.classify();
    EXPECT_TRUE(s.ended);
    EXPECT_EQ(s.rows[0].laps, 1);
    EXPECT_EQ(s.rows[0].status, ResultStatus::Finished) << "a timed session is over for everyone still out";
}

TEST(Results, TheBookKeepsTheNewestClosedSessionsByNumber) {
    ResultsBook book;
    EXPECT_EQ(book.ended_session(), nullptr);
    const auto close = [&book](std::int32_t n) {
        auto s = std::make_shared<SessionResult>();
        s->number = n;
        book.on_event(Event{0, 0, event::SessionClosed{Practice, n, s}});
    };
    for (std::int32_t n : {1, 2}) close(n);
    EXPECT_EQ(book.ended_session()->number, 2);
    EXPECT_EQ(book.ended_session(1)->number, 1);
    EXPECT_EQ(book.ended_session(3), nullptr);
    // A long run: memory holds the newest only, the count goes on.
    const auto last = static_cast<std::int32_t>(results_kept_in_memory) + 10;
    for (std::int32_t n = 3; n <= last; ++n) close(n);
    EXPECT_EQ(book.sessions().size(), results_kept_in_memory);
    EXPECT_EQ(book.ended_count(), static_cast<std::size_t>(last));
    EXPECT_EQ(book.ended_session(1), nullptr) << "no longer kept";
    EXPECT_EQ(book.ended_session(last - 19)->number, last - 19);
    EXPECT_EQ(book.ended_session()->number, last);
}

TEST(Results, TimesAreMinutesSecondsAndMilliseconds) {
    EXPECT_EQ(format_ms(-1), "-");
    EXPECT_EQ(format_ms(0), "0:00.000");
    EXPECT_EQ(format_ms(1), "0:00.001");
    EXPECT_EQ(format_ms(61500), "1:01.500");
    EXPECT_EQ(format_ms(3600000), "60:00.000");
}

// ---- files ----------------------------------------------------------------

}  // namespace
