#include "lib/recording/finisher.h"

#include "common/log.h"
#include "lib/app/app.h"
#include "lib/app/app_state.h"
#include "lib/recording/busy.h"
#include "lib/recording/stop.h"

namespace tolmare::lib {

namespace {

// A stop that finds no recording means another caller has taken it, or none runs.
Result<Finalized> finalize_running_recording(App& app, AppState& state) {
    auto stopped = finalize_recording(app, state);
    if (stopped) return Finalized::saved;
    if (stopped.error().is<NoRecording>()) return Finalized::taken_by_another;
    return std::move(stopped).error();
}

}  // namespace

ExitFinishing exit_finishing() { return {finalize_running_recording, &audio::system_clock(), std::chrono::seconds(299)}; }

void finalize_recording_at_exit(App& app, const ExitFinishing& how) {
    if (!is_busy(app)) return;
    AppState* state = app.state();
    if (!state) return;
    auto finished = how.finalize(app, *state);
    const char* text = saved_at_exit_text;
    if (finished && *finished == Finalized::taken_by_another) {
        // Wait for the other finalization, so that the exit does not cut it off.
        audio::Clock& clock = *how.clock;
        const auto started = clock.ordinary_now();
        while (state->finalizing.load()) {
            const auto waited = audio::elapsed_between(started, clock.ordinary_now());
            if (std::chrono::duration_cast<std::chrono::seconds>(waited) > how.wait_limit) break;
            clock.sleep_for(std::chrono::milliseconds(100));
        }
        return;
    }
    if (!finished) {
        log::error(log::Target::lib, "opname afronden bij afsluiten mislukte: {}", finished.error().full());
        text = recover_at_exit_text;
    }
    (void)show_notification(app, text);
}

}  // namespace tolmare::lib
