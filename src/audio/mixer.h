#pragma once
// The loopback mixer: merges the streams of several playback devices, each with its own clock
// and each silent while nothing plays, into the one 16 kHz track. Every 20 ms it emits exactly
// as many samples as the recording clock has advanced, 100 ms behind it; what a device delivers
// late lands in later ticks, a device that runs ahead loses its oldest samples beyond 400 ms,
// and after a stall of more than a second the skipped time is left to the writer's silence.

#include <atomic>
#include <cstdint>
#include <memory>

#include "audio/capture_callbacks.h"
#include "audio/channel.h"
#include "audio/clock.h"

namespace tolmare::audio {

struct MixerInputs {
    Receiver<TaggedBlock> receiver;  // tagged blocks from every loopback stream
    Sender<Block> sender;            // to the track writer
    std::shared_ptr<std::atomic<bool>> stop;  // the mixer's own stop flag
    std::uint64_t sources = 0;       // source indexes run from 0 to sources - 1
    std::uint32_t rate = track_rate;
};

// Runs until `stop` is seen after a tick (at once when it is set already) or the writer is gone.
void audio_mixer_loop(MixerInputs inputs, Clock& clock);

}  // namespace tolmare::audio
