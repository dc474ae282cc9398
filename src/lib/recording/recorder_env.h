#pragma once
// What a recording runs on: its clocks, the sound server, the track writers' environment, the
// start's wait for each track and the limits of the watching threads. The defaults are the
// machine's; tests bring a fake clock, the fake capture layer and short periods. Every call
// that touches one recording (start, pause, resume, status, stop) must get the same clock.

#include <chrono>
#include <functional>
#include <memory>
#include <string>

#include "audio/clock.h"
#include "platform/capture.h"
#include "recorder/recording_limits.h"
#include "recorder/track_writer.h"

namespace tolmare::lib {

// Starts one of a recording's helper threads that nobody joins (the limit, the cut-off, the
// watchdog). A thread that cannot be started is left out.
using HelperStart = std::function<void(std::string name, std::function<void()> body)>;
// The machine's way: a detached thread of that name.
void start_detached(std::string name, std::function<void()> body);

struct RecorderEnv {
    // Identities and start times, the recorded time, the limit and the watching threads.
    audio::Clock* clock = &audio::system_clock();
    // None: the sound server of the user's session.
    std::shared_ptr<platform::AudioBackend> backend;
    audio::TrackWriterEnv track;
    // How long the start waits for each track to report, on the steady clock.
    std::chrono::nanoseconds start_wait = std::chrono::seconds(5);
    audio::RecordingLimits limits;
    HelperStart start_helper = start_detached;
};

}  // namespace tolmare::lib
