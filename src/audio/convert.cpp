// Built with -ffp-contract=off: a fused multiply-add would change results in the last bit.

#include "audio/convert.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <type_traits>

namespace tolmare::audio {

namespace {

constexpr float scale7 = 0x1p-7f;
constexpr float scale15 = 0x1p-15f;
constexpr float scale31 = 0x1p-31f;
constexpr float scale63 = 0x1p-63f;

inline float to_float(std::int8_t x) { return static_cast<float>(x) * scale7; }
inline float to_float(std::uint8_t x) { return static_cast<float>(static_cast<int>(x) - 128) * scale7; }
inline float to_float(std::int16_t x) { return static_cast<float>(x) * scale15; }
inline float to_float(std::uint16_t x) { return static_cast<float>(static_cast<int>(x) - 32768) * scale15; }
inline float to_float(std::int32_t x) { return static_cast<float>(x) * scale31; }
inline float to_float(std::uint32_t x) {
    // x - 2^31 always fits in a signed 32-bit value.
    return static_cast<float>(static_cast<std::int32_t>(x ^ 0x8000'0000u)) * scale31;
}
inline float to_float(std::int64_t x) { return static_cast<float>(x) * scale63; }
inline float to_float(std::uint64_t x) {
    return static_cast<float>(static_cast<std::int64_t>(x ^ 0x8000'0000'0000'0000u)) * scale63;
}
inline float to_float(float x) { return x; }
inline float to_float(double x) { return static_cast<float>(x); }

// Samples are read through memcpy: packets are plain bytes, possibly unaligned for S. The
// copy compiles to a single load.
template <class S>
struct Samples {
    const std::byte* data;
    float operator[](std::size_t i) const {
        S x;
        std::memcpy(&x, data + i * sizeof(S), sizeof(S));
        return to_float(x);
    }
};

// Calls `use(frames, mono)` with the number of mono values `count` samples of `channels`
// give and an accessor of the i-th: the mean of a frame's first min(n, frame length) samples
// (a shorter rest is one more frame); with 0 or 1 channels the samples as they are.
template <class S, class Use>
auto with_frames(Samples<S> in, std::size_t count, std::uint16_t channels, std::uint16_t n, Use use) {
    if (channels <= 1) return use(count, [&](std::size_t i) { return in[i]; });
    const std::size_t ch = channels;
    const std::size_t k = std::clamp<std::size_t>(n, 1, ch);
    const std::size_t full = count / ch;
    const std::size_t rest = count % ch;
    float last_frame = 0.0f;  // the shorter rest, when there is one
    if (rest) {
        const std::size_t first = full * ch;
        const std::size_t m = std::min(k, rest);
        float sum = in[first];
        for (std::size_t c = 1; c < m; ++c) sum += in[first + c];
        last_frame = sum / static_cast<float>(m);
    }
    const std::size_t frames = full + (rest ? 1 : 0);
    // Two channels get an accessor of their own; the arithmetic is the general one's.
    if (k == 2)
        return use(frames, [&](std::size_t f) {
            // Halving is exact either way; a multiplication is much cheaper than a division.
            return f < full ? (in[f * ch] + in[f * ch + 1]) * 0.5f : last_frame;
        });
    const float divisor = static_cast<float>(k);
    // So do three (front pair and centre of a surround device), the sum in the same order.
    if (k == 3)
        return use(frames, [&](std::size_t f) {
            return f < full ? (in[f * ch] + in[f * ch + 1] + in[f * ch + 2]) / divisor : last_frame;
        });
    return use(frames, [&](std::size_t f) {
        if (f >= full) return last_frame;
        float sum = in[f * ch];
        for (std::size_t c = 1; c < k; ++c) sum += in[f * ch + c];
        return sum / divisor;
    });
}

template <class S>
std::vector<float> mix(Samples<S> in, std::size_t count, std::uint16_t channels, std::uint16_t n) {
    return with_frames(in, count, channels, n, [](std::size_t frames, auto mono) {
        std::vector<float> out(frames);
        for (std::size_t f = 0; f < frames; ++f) out[f] = mono(f);
        return out;
    });
}

// Calls `f` with a value of the sample type of `format`.
template <class F>
auto by_format(SampleFormat format, F&& f) {
    switch (format) {
        case SampleFormat::i8:
            return f(std::int8_t{});
        case SampleFormat::i16:
            return f(std::int16_t{});
        case SampleFormat::i32:
            return f(std::int32_t{});
        case SampleFormat::i64:
            return f(std::int64_t{});
        case SampleFormat::u8:
            return f(std::uint8_t{});
        case SampleFormat::u16:
            return f(std::uint16_t{});
        case SampleFormat::u32:
            return f(std::uint32_t{});
        case SampleFormat::u64:
            return f(std::uint64_t{});
        case SampleFormat::f32:
            return f(float{});
        case SampleFormat::f64:
            return f(double{});
    }
    return decltype(f(float{})){};
}

// Linear interpolation over `len` values that `value(i)` gives, each result through `emit`.
// The last position of a block waits for the next block's first value. `finite`: every value
// is a finite number, as the means of integer samples are.
template <class T, bool finite = false, class Value, class Emit>
std::vector<T> resample(ResamplerState& state, std::size_t len, Value value, Emit emit) {
    std::vector<T> out;
    if (len == 0) return out;
    if (!(state.step > 0.0 && std::isfinite(state.step))) {
        state.last = value(len - 1);
        return out;
    }
    const double end = static_cast<double>(len);
    out.resize(static_cast<std::size_t>(std::floor((end - std::min(state.pos, 0.0)) / state.step)) + 2);
    std::size_t n = 0;
    // Positions before the block lie between the last block's last sample and this one's first.
    while (state.pos < 0.0) {
        const double whole = std::floor(state.pos);
        const float s1 = whole >= -1.0 ? value(0) : state.last;
        const auto f = static_cast<float>(state.pos - whole);
        out[n++] = emit((s1 - state.last) * f + state.last);
        state.pos += state.step;
    }
    // From here truncation is the floor; a position needs the sample after it in this block.
    const double last_start = end - 1.0;
    if (state.step == std::floor(state.step) && state.pos == std::floor(state.pos) && state.pos < last_start) {
        // A whole step from a whole position (48 kHz and its multiples) stays on whole
        // positions, so the fraction is 0 throughout and positions count exactly as integers.
        // The expression is the general one with that fraction: a value next to an infinity
        // or a NaN still gives NaN. Finite values come out as they are.
        const auto step = static_cast<std::int64_t>(state.step);
        const auto stop = static_cast<std::int64_t>(len) - 1;
        auto i = static_cast<std::int64_t>(state.pos);
        T* o = out.data() + n;
        for (; i < stop; i += step) {
            const float s0 = value(static_cast<std::size_t>(i));
            if constexpr (finite) {
                *o++ = emit(s0);
            } else {
                const float s1 = value(static_cast<std::size_t>(i) + 1);
                *o++ = emit((s1 - s0) * 0.0f + s0);
            }
        }
        n = static_cast<std::size_t>(o - out.data());
        state.pos = static_cast<double>(i);
    }
    // Positions are below 2^53 here: the signed conversions are exact and cheaper.
    double pos = state.pos;
    const double step = state.step;
    while (pos < last_start) {
        const auto i = static_cast<std::int64_t>(pos);
        const double whole = static_cast<double>(i);
        const float s0 = value(static_cast<std::size_t>(i));
        const float s1 = value(static_cast<std::size_t>(i) + 1);
        const auto f = static_cast<float>(pos - whole);
        out[n++] = emit((s1 - s0) * f + s0);
        pos += step;
    }
    state.pos = pos;
    out.resize(n);
    state.pos -= end;
    state.last = value(len - 1);
    return out;
}

}  // namespace

std::size_t sample_bytes(SampleFormat format) {
    switch (format) {
        case SampleFormat::i8:
        case SampleFormat::u8:
            return 1;
        case SampleFormat::i16:
        case SampleFormat::u16:
            return 2;
        case SampleFormat::i32:
        case SampleFormat::u32:
        case SampleFormat::f32:
            return 4;
        case SampleFormat::i64:
        case SampleFormat::u64:
        case SampleFormat::f64:
            return 8;
    }
    return 1;
}

template <class S>
std::vector<float> mix_to_mono(std::span<const S> samples, std::uint16_t channels, std::uint16_t n) {
    return mix(Samples<S>{reinterpret_cast<const std::byte*>(samples.data())}, samples.size(), channels, n);
}

template std::vector<float> mix_to_mono(std::span<const std::int8_t>, std::uint16_t, std::uint16_t);
template std::vector<float> mix_to_mono(std::span<const std::int16_t>, std::uint16_t, std::uint16_t);
template std::vector<float> mix_to_mono(std::span<const std::int32_t>, std::uint16_t, std::uint16_t);
template std::vector<float> mix_to_mono(std::span<const std::int64_t>, std::uint16_t, std::uint16_t);
template std::vector<float> mix_to_mono(std::span<const std::uint8_t>, std::uint16_t, std::uint16_t);
template std::vector<float> mix_to_mono(std::span<const std::uint16_t>, std::uint16_t, std::uint16_t);
template std::vector<float> mix_to_mono(std::span<const std::uint32_t>, std::uint16_t, std::uint16_t);
template std::vector<float> mix_to_mono(std::span<const std::uint64_t>, std::uint16_t, std::uint16_t);
template std::vector<float> mix_to_mono(std::span<const float>, std::uint16_t, std::uint16_t);
template std::vector<float> mix_to_mono(std::span<const double>, std::uint16_t, std::uint16_t);

std::vector<float> mix_to_mono(SampleFormat format, std::span<const std::byte> bytes, std::uint16_t channels,
                               std::uint16_t n) {
    return by_format(format, [&]<class S>(S) {
        return mix(Samples<S>{bytes.data()}, bytes.size() / sizeof(S), channels, n);
    });
}

double resample_step(std::uint32_t device_rate) {
    return static_cast<double>(device_rate) / static_cast<double>(track_rate);
}

std::vector<float> resample_linear(ResamplerState& state, std::span<const float> input) {
    return resample<float>(state, input.size(), [&](std::size_t i) { return input[i]; }, [](float x) { return x; });
}

std::int16_t f32_to_i16(float x) {
    // NaN fails every comparison: it passes the limits unchanged and is caught after them, so
    // the loops that call this need no branch.
    const float limited = x < -1.0f ? -1.0f : (x > 1.0f ? 1.0f : x);
    // Within [-32767, 32767] now: the 16-bit range needs no second limit.
    const auto whole = static_cast<std::int32_t>(limited == limited ? limited * 32767.0f : 0.0f);
    return static_cast<std::int16_t>(whole);
}

Block f32_to_i16(std::span<const float> input) {
    Block out(input.size());
    for (std::size_t i = 0; i < input.size(); ++i) out[i] = f32_to_i16(input[i]);
    return out;
}

namespace {

template <bool finite = false>
Block resample_to_track(ResamplerState& state, std::size_t len, auto value) {
    return resample<std::int16_t, finite>(state, len, value, [](float x) { return f32_to_i16(x); });
}

// The frame means of mix(), only of the frames the resampler reads, straight into the block.
template <class S>
Block convert_bytes(std::span<const std::byte> bytes, std::uint16_t channels, std::uint16_t n, ResamplerState& state) {
    // Means of integer samples are finite: the resampler needs no neighbour to find a NaN.
    return with_frames(Samples<S>{bytes.data()}, bytes.size() / sizeof(S), channels, n,
                       [&](std::size_t frames, auto mono) {
                           return resample_to_track<std::is_integral_v<S>>(state, frames, mono);
                       });
}

}  // namespace

Block convert_packet(SampleFormat format, std::span<const std::byte> bytes, std::uint16_t channels,
                     std::uint16_t n, ResamplerState& state) {
    return by_format(format, [&]<class S>(S) { return convert_bytes<S>(bytes, channels, n, state); });
}

Block convert_mono(std::span<const float> samples, ResamplerState& state) {
    return resample_to_track(state, samples.size(), [&](std::size_t i) { return samples[i]; });
}

}  // namespace tolmare::audio
