#pragma once
// How loud a microphone is now, for the recording screen's bars: the peak of its newest packet
// (a tenth of a second) as a share of full scale, the measure the preparation's meter shows, and
// the instant that packet came. The stream's thread writes it, anyone reads it; a reader never
// sees a level older than it asks for.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <span>

#include "audio/clock.h"

namespace tolmare::audio {

struct SoundLevel {
    std::atomic<std::uint32_t> peak{0};  // of full scale 32767
    std::atomic<std::int64_t> at_ns{0};  // the recording clock's nanoseconds; 0 before any packet
};

// Takes the packet's peak as the level from `at` on.
void note_level(SoundLevel& level, std::span<const std::int16_t> packet, RecInstant at);
// The level between 0 and 1 at `now`: the newest packet's peak while it is at most `fresh` old,
// else 0 (the device stopped delivering).
double level_at(const SoundLevel& level, RecInstant now, std::chrono::nanoseconds fresh);

}  // namespace tolmare::audio
