#pragma once
// The body of one track's thread ("tolmare-audio-" + the track name): it owns the track's WAV
// file (recorder/track_file.h) and its capture for the whole recording. It opens the capture,
// reports once whether the track started (a microphone once its first delivery has its place
// in time), and writes every block where it belongs in time
// (audio/placement.h): a device that delivers late, in large blocks or ahead of the clock
// keeps its sound in place, and silence goes only where no source delivered anything (an
// outage, a stretch a source skipped). Sound from before the recording's start (the first
// sample of the microphone) and from after its stop is left out, and pauses never turn into
// silence. A track that runs up to its end is as long as the recorded time.
//
// A source that fails, closes, goes quiet for 5 s (microphone only) or is no longer the
// device the track should record is dropped and opened again with back-off (1, 2, 4, then
// every 5 s; at once after a device change). The track's shared flags tell the rest of the
// program how it goes: `weggevallen` once a source was declared lost, `weg` while it has been
// missing for 2 s (for a microphone counted from its last block, so one that opens but never
// delivers stays `weg` across its reopen cycles), `stil` while a microphone delivers only
// zeros for 3 s, `verlies` while the source keeps skipping time (three times within 30 s,
// until 30 s pass without). Each stretch of lost sound is logged once with its length.
//
// A turn with a source lasts a second (a tenth of a second until a microphone's first
// delivery has its place) unless the track's doorbell rings: the blocks that came meanwhile are written at its
// end, so the writer wakes once a second whether its source delivers many small packets or a
// few large ones. The recording's stop, pause and resume ring the doorbell, which ends the
// wait at once. At the
// stop, sound up to it that is still on its way is waited for, at most a second after the
// stop and not at all when the source delivered nothing in the second before it; what does
// not come is silence. Both header sizes are rewritten every 10 s and the file forced to disk
// every 60 s; at the stop the header is finished. Every error after the file exists still
// rewrites the header once, so the file stays readable up to its last sample.
//
// All instants and waits come from the injected clock and block wait, so tests run the
// schedules on a fake clock.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>

#include "audio/capture_callbacks.h"
#include "audio/channel.h"
#include "audio/clock.h"
#include "audio/convert.h"
#include "audio/placement.h"
#include "audio/wav.h"
#include "common/error.h"
#include "common/files.h"
#include "recorder/doorbell.h"
#include "recorder/recording_slot.h"
#include "recorder/track_spec.h"

namespace tolmare::audio {

// The loop's periods; the defaults are the program's.
struct TrackPeriods {
    std::chrono::nanoseconds turn = std::chrono::seconds(1);          // block wait
    std::chrono::nanoseconds poll = std::chrono::milliseconds(100);  // before the first block; without source
    std::chrono::nanoseconds tail = std::chrono::seconds(1);          // the stop's wait for what is on its way
    std::chrono::nanoseconds device_check = std::chrono::seconds(2);  // has_changed
    std::chrono::nanoseconds missing = std::chrono::seconds(2);       // outage until `weg`
    std::chrono::nanoseconds silence = std::chrono::seconds(3);       // zeros until `stil`
    std::chrono::nanoseconds no_data = std::chrono::seconds(5);       // a microphone without blocks is lost
    std::chrono::nanoseconds header = std::chrono::seconds(10);       // header rewrite
    std::chrono::nanoseconds disk = std::chrono::seconds(60);         // fsync
    std::chrono::nanoseconds loss_episode = std::chrono::seconds(10);  // losses closer than this are one
    std::chrono::nanoseconds loss_window = std::chrono::seconds(30);   // three losses within it: `verlies`
};

// Waits `timeout`, or until the doorbell has rung more than `seen` times, and hands over the
// first block waiting; the writer then takes whatever else is waiting. The machine's wait does
// not end at a block, so a source that delivers in many small packets wakes the writer no more
// often than one that delivers a few; a test's moves its clock instead.
using BlockWait = std::function<Receiver<TimedBlock>::Received(
    Receiver<TimedBlock>&, std::chrono::nanoseconds timeout, Doorbell& bell, std::uint32_t seen)>;
Receiver<TimedBlock>::Received wait_on_channel(Receiver<TimedBlock>& receiver, std::chrono::nanoseconds timeout,
                                               Doorbell& bell, std::uint32_t seen);

// Whether the track started: called at most once, with success or the error that ended the
// start. It must not wait; the thread goes on (or ends) whatever it does.
using StartReport = std::function<void(Status)>;

// What a track thread is started with, all moved in.
struct TrackThreadArgs {
    StartReport report;
    std::filesystem::path path;  // the recording folder joined with spec.file
    TrackSpec spec;
    // The recording's flags, only read.
    SharedFlag stop;
    SharedFlag paused;
    // The track's own flags (its TrackHandle's), all false at the start.
    SharedFlag weggevallen;
    SharedFlag weg;
    SharedFlag stil;
    SharedFlag verlies = make_flag();
    // Shared by the recording's tracks; none: the track keeps time by itself (it begins at its
    // first sample, or a track that is not required at its first open).
    std::shared_ptr<TrackTimes> times = nullptr;
    // Rung after `stop` or `paused` changed; by default a bell nobody rings.
    std::shared_ptr<Doorbell> doorbell = std::make_shared<Doorbell>();
};

// Time and faults, for tests; the defaults are the machine's.
struct TrackWriterEnv {
    Clock* clock = &system_clock();
    TrackPeriods periods;
    BlockWait wait_for_block = wait_on_channel;
    const files::Hooks* hooks = &files::default_hooks();
    // The most sample bytes a track may hold: the header's 32-bit sizes.
    std::uint64_t max_data_bytes = wav_max_data_bytes;
    PlacementLimits placement = {};
};

// Runs the track until `stop` is seen (the outcome is the path of the finished file) or until
// a write fails (the error). Start errors: "WAV maken: <path>: …" (the start report gets it
// too), or the first open's own error, after which the file is removed. Later errors:
// "stilte schrijven", "WAV-sample schrijven", "WAV tussentijds wegschrijven", "WAV afronden",
// each around its cause; a track that would outgrow `max_data_bytes` ends as a failed write.
TrackOutcome track_writer_loop(TrackThreadArgs args, TrackWriterEnv env = {});

}  // namespace tolmare::audio
