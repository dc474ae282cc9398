/*
 * Two polling loops that follow one recording by its id and report to the page. Each round sleeps,
 * copies values out through read_own_recording, and emits after the slot's lock is released, so a
 * slow receiver does not hold up a stop.
 */
#include "lib/recording/watch.h"

#include <vector>

#include "common/log.h"
#include "lib/app/app.h"
#include "lib/app/app_state.h"

namespace tolmare::lib {

namespace {

// Runs `read` on the recording under the recording mutex while the slot still holds the one
// named `local_id`; false when it does not, or when the mutex is poisoned.
template <class Read>
bool read_own_recording(App& app, const std::string& local_id, Read read) {
    AppState* state = app.state();
    if (!state) return false;
    auto slot = state->slot.lock();
    // The id comparison keeps a loop from carrying on with a later recording that has filled the
    // slot during its sleep.
    if (slot.poisoned() || !slot->running || slot->running->local_id != local_id) return false;
    read(*slot->running->recording);
    return true;
}

}  // namespace

void cutoff_ui_loop(App& app, std::string local_id, audio::Clock& clock, const audio::RecordingLimits& limits) {
    int asked = 0;
    for (;;) {
        clock.sleep_for(limits.cutoff_poll);
        std::chrono::nanoseconds ran{0};
        const bool own = read_own_recording(app, local_id, [&](audio::ActiveRecording& r) {
            ran = audio::elapsed_between(r.started, clock.ordinary_now());
        });
        // Tested before `ran`, which is still 0 when nothing was read.
        if (!own) return;
        if (ran < limits.limit) continue;
        // Equality makes the warning appear once: with a threshold of 3, rounds 1 and 2 past the
        // limit are silent, the third logs, and later ones just emit.
        if (++asked == limits.cutoff_warning_at)
            log::warn(log::Target::lib,
                      "opname is afgekapt maar de UI rondt hem na {} pogingen nog niet af; de sporen staan nog in "
                      "de opnamemap",
                      asked);
        app.emit(audio::event_afgekapt, local_id);
    }
}

void track_watchdog_loop(App& app, std::string local_id, audio::Clock& clock, const audio::RecordingLimits& limits) {
    // Empty in the first round, so watch_signals then has no earlier look to compare with.
    std::vector<audio::TrackLook> before;
    for (;;) {
        clock.sleep_for(limits.watch_poll);
        std::vector<audio::TrackLook> now;
        const bool own = read_own_recording(app, local_id, [&](audio::ActiveRecording& r) {
            for (const auto& t : r.tracks) now.push_back({t.name, t.weg->load(), t.stil->load(), t.verlies->load()});
        });
        if (!own) return;
        for (const auto& signal : audio::watch_signals(before, now)) {
            app.emit(signal.event, signal.track);
            if (signal.notification) (void)show_notification(app, *signal.notification);
        }
        // Replaced after the signals are worked out, so the next round compares with this look.
        before = std::move(now);
    }
}

}  // namespace tolmare::lib
