/*
 * Keeps the newest packet's peak with its instant, and reports it as a share of full scale until
 * it is too old.
 */
#include "audio/sound_level.h"

#include <algorithm>
#include <cstdlib>

namespace tolmare::audio {

void note_level(SoundLevel& level, std::span<const std::int16_t> packet, RecInstant at) {
    int peak = 0;
    // Widened to int first: -32768 gives 32768, which the clamp below brings to 32767, so level_at
    // never exceeds 1.0.
    for (const std::int16_t s : packet) peak = std::max(peak, std::abs(static_cast<int>(s)));
    level.peak.store(static_cast<std::uint32_t>(std::min(peak, 32767)));
    level.at_ns.store(at.time_since_epoch().count());
}

double level_at(const SoundLevel& level, RecInstant now, std::chrono::nanoseconds fresh) {
    const std::int64_t at = level.at_ns.load();
    if (at == 0 || now.time_since_epoch().count() - at > fresh.count()) return 0.0;
    return static_cast<double>(level.peak.load()) / 32767.0;
}

}  // namespace tolmare::audio
