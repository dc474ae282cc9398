// Built with -ffp-contract=off, like the capture conversion.

#include "audio/downsample.h"

#include <algorithm>

#include "audio/convert.h"
#include "audio/wav.h"

namespace tolmare::audio {

namespace {

constexpr std::size_t block_samples = 48000;

// The state carries the resampling position and the last sample into the next call, so blocks must
// come in file order with the same state; a fresh one per block would break the interpolation at
// each cut.
Status process_block(ResamplerState& state, std::span<const float> block, WavWriter& writer) {
    const Block out = convert_mono(block, state);
    return writer.write_samples(out).context("WAV-sample schrijven");
}

bool is_rewritten(const WavFormat& f) {
    return f.channels == 1 && f.bits_per_sample == 16 && f.encoding == WavEncoding::integer_pcm &&
           f.sample_rate > track_rate;
}

}  // namespace

bool may_downsample(std::span<const std::uint8_t> head) {
    auto view = read_wav(head);
    return !view || is_rewritten(view->format);
}

Result<std::optional<std::vector<std::uint8_t>>> downsample_wav_to_16k(std::span<const std::uint8_t> wav) {
    auto view = read_wav(wav);
    if (!view) return std::move(view).error().context("WAV lezen");
    const WavFormat& f = view->format;
    if (!is_rewritten(f)) return std::optional<std::vector<std::uint8_t>>();

    // The whole-number ratio rounds down, so the estimate errs on the large side: 48000 Hz
    // reserves a third of the input size, 44100 Hz half of it.
    const std::size_t capacity = wav.size() / std::max<std::uint32_t>(1, f.sample_rate / track_rate) + 64;
    auto writer = WavWriter::start(track_rate, capacity);
    if (!writer) return std::move(writer).error().context("WAV schrijven");

    ResamplerState state{resample_step(f.sample_rate), 0.0, 0.0f};
    std::vector<float> block;
    block.reserve(block_samples);
    const auto data = view->data;
    // A last sample cut short ends the reading.
    for (std::size_t at = 0; at + 2 <= data.size(); at += 2) {
        // Low byte first; going through the unsigned type keeps the bit pattern, so FF FF becomes
        // -1.
        const auto s = static_cast<std::int16_t>(static_cast<std::uint16_t>(data[at] | (data[at + 1] << 8)));
        // The divisor mirrors the factor used when converting back; -32768 lands just below -1, is
        // limited there and comes out as -32767.
        block.push_back(static_cast<float>(s) / 32767.0f);
        if (block.size() == block_samples) {
            if (auto st = process_block(state, block, *writer); !st) return std::move(st).error();
            block.clear();
        }
    }
    // The rest that did not fill a block, which is empty when the sample count is a multiple of
    // the block size.
    if (auto st = process_block(state, block, *writer); !st) return std::move(st).error();

    auto bytes = std::move(*writer).finish();
    if (!bytes) return std::move(bytes).error().context("WAV afronden");
    return std::optional<std::vector<std::uint8_t>>(std::move(*bytes));
}

}  // namespace tolmare::audio
