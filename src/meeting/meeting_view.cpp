/*
 * Condenses the race's state into the few values the meeting program decides on, reading the race
 * without changing it.
 */
#include "meeting/meeting_view.h"

#include "race/race.h"

MeetingView meeting_view(const RaceControl& race, bool with_track_lists) {
    MeetingView view;
    for (const auto& car : race.cars) {
        // Through the handshake: its track list is in.
        if (car->link.dead || car->phase < TrackMenu) continue;
        ++view.cars;
        // One entry for each car counted, so the number of lists equals view.cars when they are
        // asked for.
        if (with_track_lists) view.track_lists.push_back(car->track_short_names);
    }
    view.session = race.session;
    view.session_open = race.session != NoSession && race.timing.open() && !race.timing.closed();
    view.session_started = race.session_started;
    view.green = race.green_given;
    view.autogreen = race.autogreen;
    view.finished = race.timing.finish_count();
    view.wall_ms = race.wall_ms;
    return view;
}
