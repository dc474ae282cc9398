/*
 * Keeps the pause state of a running recording and derives its net length from it. Opening and
 * closing a pause change the times and the paused flag under pause_mutex, which recording_elapsed
 * also takes to read a matching start and total.
 */
#include "audio/recording_slot.h"

#include <utility>

namespace tolmare::audio {

SharedFlag make_flag() { return std::make_shared<std::atomic<bool>>(false); }

double recording_elapsed(ActiveRecording& recording, Clock& clock) {
    const RecInstant now = clock.monotonic_now();
    const auto total = elapsed_between(recording.started_mono, now);
    std::chrono::nanoseconds paused;
    {
        std::lock_guard lock(recording.pause_mutex);
        paused = recording.pause.paused_total;
        if (recording.pause.pause_start) paused += elapsed_between(*recording.pause.pause_start, now);
    }
    // With 600 s since the start, 120 s of closed pauses and 60 s in the open one, this gives
    // 420.0; it never goes below zero.
    return total > paused ? to_seconds(total - paused) : 0.0;
}

bool open_pause(ActiveRecording& recording, Clock& clock) {
    std::lock_guard lock(recording.pause_mutex);
    // A second open keeps the first start, so no paused time is lost.
    if (recording.pause.pause_start) return false;
    recording.pause.pause_start = clock.monotonic_now();
    recording.paused->store(true);
    return true;
}

bool close_pause(ActiveRecording& recording, Clock& clock) {
    std::lock_guard lock(recording.pause_mutex);
    // Taking the start out also clears it, so a repeated close adds nothing.
    const auto start = std::exchange(recording.pause.pause_start, std::nullopt);
    if (!start) return false;
    recording.pause.paused_total += elapsed_between(*start, clock.monotonic_now());
    recording.paused->store(false);
    return true;
}

bool has_system_track(const std::vector<TrackHandle>& tracks) {
    for (const auto& t : tracks)
        if (t.name == "system") return true;
    return false;
}

}  // namespace tolmare::audio
