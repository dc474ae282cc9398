#pragma once
// The five recording commands as the page calls them. Start and stop do their work in
// recording/start.h and recording/stop.h; pause, resume and status are small enough to live
// here. Every one of them may wait for the recording mutex while a start holds it (up to about
// 10 s), so they all run on the blocking pool.

#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "common/error.h"
#include "lib/recording/recorder_env.h"
#include "recorder/recording_meta.h"

namespace tolmare::lib {

class App;

// {"local_id", "capture_system"}; a fault that escapes the start is "opname starten: …".
Result<nlohmann::ordered_json> start_recording_command(App& app, const audio::RecordingMeta& meta,
                                                       std::optional<std::string> mic, const RecorderEnv& env = {});
// The stop result; a fault that escapes the stop is "opname stoppen: …".
Result<nlohmann::ordered_json> stop_recording_command(App& app, const RecorderEnv& env = {});

// True when this call opened a pause (false: one was open); "er loopt geen opname" without one.
Result<bool> pause_recording(App& app, const RecorderEnv& env = {});
// True when this call closed a pause (false: none was open).
Result<bool> resume_recording(App& app, const RecorderEnv& env = {});
// {"recording", "paused", "local_id", "elapsed_sec", "pending", "level"}; `pending` counts the
// vault's recordings (0 when it cannot be listed), read under the recording mutex; `level` is the
// microphone's peak over its newest tenth of a second, between 0 and 1 (audio/sound_level.h),
// 0 while paused, without a recording or when the microphone stopped delivering.
Result<nlohmann::ordered_json> recording_status(App& app, const RecorderEnv& env = {});

}  // namespace tolmare::lib
