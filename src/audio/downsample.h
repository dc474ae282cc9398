#pragma once
// Rewriting a stored track that was recorded above 16 kHz as a 16 kHz track, in memory, with
// the same linear resampling as the capture.

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "common/error.h"

namespace tolmare::audio {

// The new WAV file; nullopt when the input is valid but not mono 16-bit integer PCM above
// 16000 Hz (the caller keeps the input). Errors: "WAV lezen", "WAV schrijven",
// "WAV-sample schrijven", "WAV afronden", each around its cause.
Result<std::optional<std::vector<std::uint8_t>>> downsample_wav_to_16k(std::span<const std::uint8_t> wav);

// Whether downsample_wav_to_16k may give new data or an error for a file that begins with
// `head`: false only when the header in it names a format that the rewrite leaves alone.
bool may_downsample(std::span<const std::uint8_t> head);

}  // namespace tolmare::audio
