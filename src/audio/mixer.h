#pragma once
// The loopback mixer: merges the streams of several playback devices, each with its own clock
// and its own pace, into the one 16 kHz track. Each device's blocks are placed in time as the
// track writer places a single stream's (audio/placement.h), so a device that hands over
// seconds at once, starts late or skips time keeps its sound where it belongs. Every tick (20 ms)
// the mixer emits the sum of all devices up to `lag` behind the recording clock, a device
// without samples there adding silence; the lag grows when a device delivers later than that.
// Each
// emitted block carries the instant of its last sample, so the writer places it exactly.
// When stopped, it first emits what its devices delivered up to the stop, waiting at most a
// second for what a device that was delivering still has on its way.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>

#include "audio/capture_callbacks.h"
#include "audio/channel.h"
#include "audio/clock.h"

namespace tolmare::audio {

// Playback devices are asked for packets of half a second (audio/devices.h); the lag is what
// a crash loses of the mixed track, so it is not much more than that.
inline constexpr std::chrono::milliseconds default_mixer_lag{1200};
inline constexpr std::chrono::milliseconds max_mixer_lag{5000};
// Between two emissions; a test may tick otherwise.
inline constexpr std::chrono::milliseconds default_mixer_tick{20};

struct MixerInputs {
    Receiver<TaggedBlock> receiver;  // tagged blocks from every loopback stream
    Sender<TimedBlock> sender;       // to the track writer
    std::shared_ptr<std::atomic<bool>> stop;  // the mixer's own stop flag
    std::uint64_t sources = 0;       // source indexes run from 0 to sources - 1
    std::uint32_t rate = track_rate;
    std::chrono::nanoseconds lag = default_mixer_lag;  // the least distance to the clock
    Clock* clock = &system_clock();  // the clock of the mixer's thread
    std::chrono::nanoseconds tick = default_mixer_tick;  // between two emissions
};

// Runs until `stop` is seen after a tick (at once when it is set already) or the writer is gone.
void audio_mixer_loop(MixerInputs inputs, Clock& clock);

}  // namespace tolmare::audio
