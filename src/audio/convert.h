#pragma once
// Turning device samples into the track format, 16 kHz mono signed 16-bit: reduction to mono
// in single precision, linear resampling, conversion to 16 bit. The arithmetic is fixed to the
// bit (this file's implementation is built without floating-point contraction), so blocks
// are reproducible across builds.

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "platform/sample_format.h"

namespace tolmare::audio {

inline constexpr std::uint32_t track_rate = 16000;

using platform::SampleFormat;

std::size_t sample_bytes(SampleFormat format);

// Mono 16 kHz signed 16-bit samples.
using Block = std::vector<std::int16_t>;

// One value per frame of `channels` samples (a shorter rest is one more frame): the mean of
// the first min(n, frame length) samples, n limited to 1..channels. With 0 or 1 channels the
// converted samples pass as they are.
template <class S>
std::vector<float> mix_to_mono(std::span<const S> samples, std::uint16_t channels, std::uint16_t n);
// The same over raw bytes in `format`; a trailing partial sample is ignored.
std::vector<float> mix_to_mono(SampleFormat format, std::span<const std::byte> bytes, std::uint16_t channels,
                               std::uint16_t n);

struct ResamplerState {
    double step = 1.0;  // input samples per output sample: input rate / output rate
    double pos = 0.0;   // next output position, relative to the start of the next block
    float last = 0.0f;  // the previous block's last sample
};

// Input samples per track sample for a device at `device_rate`.
double resample_step(std::uint32_t device_rate);

// Linear interpolation without low-pass filter. The last position of a block waits for the
// next block's first sample, so the output does not depend on where blocks are cut. A state
// whose step is not a positive number produces nothing (it would never advance).
std::vector<float> resample_linear(ResamplerState& state, std::span<const float> input);

// Limit to [-1, 1], times 32767, limit to the 16-bit range, truncate toward zero; NaN gives 0.
std::int16_t f32_to_i16(float x);
Block f32_to_i16(std::span<const float> input);

// A device packet in the track format: to the bit what f32_to_i16(resample_linear(state,
// mix_to_mono(format, bytes, channels, n))) gives, in one pass without a vector between the
// steps (a capture converts every packet on the sound server's thread).
Block convert_packet(SampleFormat format, std::span<const std::byte> bytes, std::uint16_t channels,
                     std::uint16_t n, ResamplerState& state);
// The same for mono samples in single precision (a WAV file that is downsampled).
Block convert_mono(std::span<const float> samples, ResamplerState& state);

}  // namespace tolmare::audio
