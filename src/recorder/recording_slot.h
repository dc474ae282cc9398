#pragma once
// The running recording as the rest of the program sees it: the slot that AppState holds
// behind the recording mutex, the recording's shared flags, its tracks and its pause
// bookkeeping. Lock order: the recording mutex before a recording's pause mutex.

#include <atomic>
#include <chrono>
#include <climits>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "audio/clock.h"
#include "audio/join_handle.h"
#include "audio/sound_level.h"
#include "common/error.h"
#include "recorder/doorbell.h"
#include "recorder/recording_meta.h"

namespace tolmare::audio {

// A flag shared between its owner and the threads that hold a copy; plain atomic loads and
// stores, every reader polls.
using SharedFlag = std::shared_ptr<std::atomic<bool>>;
SharedFlag make_flag();

// What the tracks of one recording share about time: the sample of the recording clock their
// first samples stand for (the microphone's first sample: the other tracks begin there too),
// and the instant the stop was asked, so every track ends there. Each is set once.
class TrackTimes {
public:
    std::optional<std::int64_t> origin() const;
    // The first call sets it; answers the origin in force.
    std::int64_t set_origin(std::int64_t sample);
    std::optional<RecInstant> stopped_at() const;
    void set_stopped_at(RecInstant at);

private:
    static constexpr std::int64_t unset = INT64_MIN;
    std::atomic<std::int64_t> origin_{unset};
    std::atomic<std::int64_t> stopped_{unset};
};

// A track thread ends with the path of its WAV file or an error.
using TrackOutcome = Result<std::filesystem::path>;

struct TrackHandle {
    std::string name;  // "mic" or "system"
    JoinHandle<TrackOutcome> thread;
    SharedFlag weggevallen = make_flag();  // the source was declared lost
    SharedFlag weg = make_flag();          // the source is missing now
    SharedFlag stil = make_flag();         // the source delivers only silence
    SharedFlag verlies = make_flag();      // the source loses audio again and again
    // The microphone's loudness, kept by its stream (none for other tracks).
    std::shared_ptr<SoundLevel> level = nullptr;
    // Rung after the recording's `stop` or `paused` changed, so the track sees it at once.
    std::shared_ptr<Doorbell> doorbell = std::make_shared<Doorbell>();
};

struct PauseState {
    std::optional<RecInstant> pause_start;  // present while a pause is open
    std::chrono::nanoseconds paused_total{0};
};

struct ActiveRecording {
    std::filesystem::path dir;
    std::vector<TrackHandle> tracks;  // in start order, "mic" first
    OrdinaryInstant started;
    RecInstant started_mono;
    SharedFlag stop = make_flag();
    SharedFlag afgekapt = make_flag();
    SharedFlag paused = make_flag();
    std::shared_ptr<TrackTimes> times = std::make_shared<TrackTimes>();
    // A holder cannot leave the bookkeeping half-changed, so there is nothing to poison.
    std::mutex pause_mutex;
    PauseState pause;
};

// A running recording as the slot holds it: registered whole by the start, taken whole by the
// finalizer.
struct Running {
    std::shared_ptr<ActiveRecording> recording;
    RecordingMeta meta;
    std::string local_id;
    std::string started_at;  // decimal Unix milliseconds of the registration
};

struct RecordingSlot {
    std::optional<Running> running;  // none while no recording runs
};

// Recorded time in seconds, without pauses and without time the machine slept; never negative.
double recording_elapsed(ActiveRecording& recording, Clock& clock);
// Where the recorded time begins: at the tracks' first sample once the microphone has
// delivered it, else `fallback`.
RecInstant recording_start_instant(const TrackTimes& times, RecInstant fallback);
// Tells the tracks to end at this instant.
void request_stop(ActiveRecording& recording, Clock& clock);

// Opens a pause unless one is open: true when this call opened it.
bool open_pause(ActiveRecording& recording, Clock& clock);
// Closes an open pause and adds its length to the total: true when one was open.
bool close_pause(ActiveRecording& recording, Clock& clock);

// Whether one of the tracks is named exactly "system".
bool has_system_track(const std::vector<TrackHandle>& tracks);

}  // namespace tolmare::audio
