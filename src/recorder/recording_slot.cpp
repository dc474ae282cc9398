/*
 * Keeps the time of a running recording and passes stop and pause on to its tracks. A control call
 * first updates the time bookkeeping, then changes the shared flag and rings the tracks last, so a
 * track that wakes finds the new state. The origin and stop instants are atomics that accept one
 * value, while the pauses are guarded by their mutex; the elapsed time draws on the stop instant
 * and the pauses.
 */
#include "recorder/recording_slot.h"

#include <utility>

#include "audio/convert.h"
#include "audio/placement.h"

namespace tolmare::audio {

SharedFlag make_flag() { return std::make_shared<std::atomic<bool>>(false); }

namespace {

void ring_tracks(ActiveRecording& recording) {
    for (auto& t : recording.tracks) t.doorbell->ring();
}

}  // namespace

std::optional<std::int64_t> TrackTimes::origin() const {
    const std::int64_t v = origin_.load();
    return v == unset ? std::nullopt : std::optional<std::int64_t>(v);
}

std::int64_t TrackTimes::set_origin(std::int64_t sample) {
    std::int64_t expected = unset;
    // A failed exchange puts the value in force into `expected`: calls with 480 and then 960 both
    // answer 480.
    return origin_.compare_exchange_strong(expected, sample) ? sample : expected;
}

std::optional<RecInstant> TrackTimes::stopped_at() const {
    const std::int64_t v = stopped_.load();
    return v == unset ? std::nullopt : std::optional<RecInstant>(RecInstant(std::chrono::nanoseconds(v)));
}

void TrackTimes::set_stopped_at(RecInstant at) {
    std::int64_t expected = unset;
    (void)stopped_.compare_exchange_strong(expected, at.time_since_epoch().count());
}

RecInstant recording_start_instant(const TrackTimes& times, RecInstant fallback) {
    const auto origin = times.origin();
    return origin ? instant_of(*origin, track_rate) : fallback;
}

void request_stop(ActiveRecording& recording, Clock& clock) {
    // Before the flag, so a track that sees `stop` can already read where to end.
    recording.times->set_stopped_at(clock.monotonic_now());
    recording.stop->store(true);
    ring_tracks(recording);
}

double recording_elapsed(ActiveRecording& recording, Clock& clock) {
    // Once the stop was asked the recorded time ends there, where the tracks end: a stop held
    // up between asking and counting adds nothing to it.
    const auto stopped = recording.times ? recording.times->stopped_at() : std::nullopt;
    const RecInstant now = stopped ? *stopped : clock.monotonic_now();
    const auto total = elapsed_between(recording.started_mono, now);
    std::chrono::nanoseconds paused;
    {
        std::lock_guard lock(recording.pause_mutex);
        paused = recording.pause.paused_total;
        // An open pause is not in the total yet: 100 s after the start, with 20 s paused before
        // and a pause open for 10 s, 70 s are recorded.
        if (recording.pause.pause_start) paused += elapsed_between(*recording.pause.pause_start, now);
    }
    return total > paused ? to_seconds(total - paused) : 0.0;
}

bool open_pause(ActiveRecording& recording, Clock& clock) {
    std::lock_guard lock(recording.pause_mutex);
    // Opening again would move the start forward and lose the pause so far.
    if (recording.pause.pause_start) return false;
    recording.pause.pause_start = clock.monotonic_now();
    recording.paused->store(true);
    ring_tracks(recording);
    return true;
}

bool close_pause(ActiveRecording& recording, Clock& clock) {
    std::lock_guard lock(recording.pause_mutex);
    // Emptying the start as it is read keeps a second close from adding the same pause twice.
    const auto start = std::exchange(recording.pause.pause_start, std::nullopt);
    if (!start) return false;
    recording.pause.paused_total += elapsed_between(*start, clock.monotonic_now());
    recording.paused->store(false);
    ring_tracks(recording);
    return true;
}

bool has_system_track(const std::vector<TrackHandle>& tracks) {
    for (const auto& t : tracks)
        if (t.name == "system") return true;
    return false;
}

}  // namespace tolmare::audio
