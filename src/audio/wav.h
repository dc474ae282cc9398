#pragma once
// RIFF/WAVE in memory. The reader takes what the program's own tracks and other tools write:
// chunks in any order up to "data" (unknown ones skipped), PCM, float and the extensible
// format. Every size comes from the file, so every one is checked against the bytes at hand.
// The writer makes the canonical 44-byte PCM header and fills in both sizes when finished.
//
// The canonical header, all numbers little-endian: "RIFF", 36 + data size, "WAVE", "fmt ", 16,
// format 1 (PCM), 1 channel, the rate, 2 × the rate (bytes per second), 2 (bytes per frame), 16
// (bits), "data", the data size; the samples follow at offset 44. Both sizes are 32-bit, so
// the data can never exceed 2^32 − 1 − 36 bytes.

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "common/error.h"

namespace tolmare::audio {

enum class WavEncoding { integer_pcm, floating_point, other };

struct WavFormat {
    std::uint16_t format_tag = 0;  // the extensible form's sub-format for tag 0xFFFE
    WavEncoding encoding = WavEncoding::other;
    std::uint16_t channels = 0;
    std::uint32_t sample_rate = 0;
    std::uint16_t bits_per_sample = 0;
};

struct WavView {
    WavFormat format;
    // The data chunk as far as the bytes reach: it may be shorter than it declares.
    std::span<const std::uint8_t> data;
};

Result<WavView> read_wav(std::span<const std::uint8_t> bytes);

inline constexpr std::size_t wav_header_bytes = 44;
inline constexpr std::uint64_t wav_riff_size_at = 4;
inline constexpr std::uint64_t wav_data_size_at = 40;
inline constexpr std::uint64_t wav_max_data_bytes = 0xFFFFFFFFull - 36;

// The canonical header of a mono, 16-bit PCM file at `sample_rate` holding `data_bytes` of
// samples; `data_bytes` at most wav_max_data_bytes, `sample_rate` below 2^31.
std::array<std::uint8_t, wav_header_bytes> wav_header(std::uint32_t sample_rate, std::uint32_t data_bytes);
// A 32-bit size as it stands in the header.
std::array<std::uint8_t, 4> wav_size_bytes(std::uint32_t size);

// Writes a mono, 16-bit PCM file at `sample_rate` into memory.
class WavWriter {
public:
    static Result<WavWriter> start(std::uint32_t sample_rate, std::size_t capacity);
    Status write_samples(std::span<const std::int16_t> samples);
    // Fills in the RIFF and data sizes and hands out the file.
    Result<std::vector<std::uint8_t>> finish() &&;

private:
    WavWriter() = default;
    std::vector<std::uint8_t> bytes_;
};

}  // namespace tolmare::audio
