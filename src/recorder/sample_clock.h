#pragma once
// How many samples a growing track should hold by now. A clock starts at an instant with a
// count of samples written since then; the track writer keeps one for the whole run of a
// loopback track (whose devices may deliver nothing while nothing plays), one while a
// microphone is missing, and one for the rest of that gap once it is back.

#include <cstdint>

#include "audio/clock.h"
#include "audio/convert.h"

namespace tolmare::audio {

struct SampleClock {
    RecInstant start;
    std::uint64_t written = 0;  // samples counted since `start`
    std::uint32_t rate = track_rate;
};

// The silent samples to insert before `extra` new ones, so that the track catches up with
// the clock; 0 while it lags by no more than a tenth of a second. When silence is due the
// clock counts it and the `extra` samples as written; otherwise the clock stays as it is.
std::uint64_t sample_clock_missing(SampleClock& clock, RecInstant now, std::uint64_t extra);
// The samples the clock is behind by at `now`, without any tolerance; 0 when it is not.
std::uint64_t sample_clock_behind(const SampleClock& clock, RecInstant now);

}  // namespace tolmare::audio
