/*
 * Checks the arithmetic from raw device samples to 16-bit track samples: any sample format to
 * float, channels averaged to mono, linear resampling to 16 kHz, then scaling with truncation.
 * Each step is tested by itself with worked values, and the resampler also against a reference
 * with exact integer positions. After that the conversions that do it all in one pass are compared
 * with the separate steps, bit for bit. The resampler state is shared from one packet to the next,
 * so results must not depend on where the signal is cut.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <span>
#include <vector>

#include "audio/convert.h"

namespace tolmare::audio {
namespace {

template <class S>
std::vector<std::byte> bytes_of(const std::vector<S>& samples) {
    std::vector<std::byte> out(samples.size() * sizeof(S));
    // An empty vector may hand out a null pointer, which memcpy may not be given even for a length
    // of 0.
    if (!out.empty()) std::memcpy(out.data(), samples.data(), out.size());
    return out;
}

// One sample through the byte path, mono.
template <class S>
float one(SampleFormat format, S x) {
    // -99 stands for a wrong number of samples; it lies outside every value the cases expect.
    const auto v = mix_to_mono(format, bytes_of(std::vector<S>{x}), 1, 1);
    return v.size() == 1 ? v[0] : -99.0f;
}

// NaN compares unequal to itself, so an expected NaN needs its own check.
void expect_same(float got, float expected, const char* what) {
    if (std::isnan(expected))
        EXPECT_TRUE(std::isnan(got)) << what;
    else
        EXPECT_EQ(got, expected) << what << ": " << got << " != " << expected;
}

TEST(SampleConversion, EveryFormatToFloat) {
    using L8 = std::numeric_limits<std::int8_t>;
    using L32 = std::numeric_limits<std::int32_t>;
    using L64 = std::numeric_limits<std::int64_t>;
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    struct Case {
        const char* what;
        float got;
        float expected;
    };
    // Signed samples are divided by half their range, and unsigned ones are first shifted down by
    // that half: u8 1 becomes (1 - 128) / 128 = -0.9921875. A float holds 24 significant bits, so
    // wide integers are rounded: the i32 maximum becomes 2^31 and gives exactly 1.0, where the i16
    // maximum stays just below. Float input passes without clamping, and an f64 too large for a
    // float becomes infinity.
    const std::vector<Case> cases = {
        {"i8 min", one<std::int8_t>(SampleFormat::i8, L8::min()), -1.0f},
        {"i8 -1", one<std::int8_t>(SampleFormat::i8, -1), -0.0078125f},
        {"i8 max", one<std::int8_t>(SampleFormat::i8, L8::max()), 0.9921875f},
        {"u8 0", one<std::uint8_t>(SampleFormat::u8, 0), -1.0f},
        {"u8 1", one<std::uint8_t>(SampleFormat::u8, 1), -0.9921875f},
        {"u8 128", one<std::uint8_t>(SampleFormat::u8, 128), 0.0f},
        {"u8 255", one<std::uint8_t>(SampleFormat::u8, 255), 0.9921875f},
        {"i16 min", one<std::int16_t>(SampleFormat::i16, -32768), -1.0f},
        {"i16 1", one<std::int16_t>(SampleFormat::i16, 1), 0x1p-15f},
        {"i16 16384", one<std::int16_t>(SampleFormat::i16, 16384), 0.5f},
        {"i16 max", one<std::int16_t>(SampleFormat::i16, 32767), 32767 * 0x1p-15f},
        {"u16 0", one<std::uint16_t>(SampleFormat::u16, 0), -1.0f},
        {"u16 32768", one<std::uint16_t>(SampleFormat::u16, 32768), 0.0f},
        {"u16 max", one<std::uint16_t>(SampleFormat::u16, 65535), 32767 * 0x1p-15f},
        {"i32 min", one<std::int32_t>(SampleFormat::i32, L32::min()), -1.0f},
        {"i32 max rounds up to 2^31", one<std::int32_t>(SampleFormat::i32, L32::max()), 1.0f},
        {"i32 65536", one<std::int32_t>(SampleFormat::i32, 65536), 0x1p-15f},
        {"i32 123456789 rounds to 123456792", one<std::int32_t>(SampleFormat::i32, 123456789),
         123456792.0f * 0x1p-31f},
        {"u32 0", one<std::uint32_t>(SampleFormat::u32, 0), -1.0f},
        {"u32 2^31", one<std::uint32_t>(SampleFormat::u32, 0x8000'0000u), 0.0f},
        {"u32 max", one<std::uint32_t>(SampleFormat::u32, 0xFFFF'FFFFu), 1.0f},
        {"u32 2^31 + 65536", one<std::uint32_t>(SampleFormat::u32, 0x8001'0000u), 0x1p-15f},
        {"i64 min", one<std::int64_t>(SampleFormat::i64, L64::min()), -1.0f},
        {"i64 max", one<std::int64_t>(SampleFormat::i64, L64::max()), 1.0f},
        {"i64 2^48", one<std::int64_t>(SampleFormat::i64, std::int64_t{1} << 48), 0x1p-15f},
        {"u64 0", one<std::uint64_t>(SampleFormat::u64, 0), -1.0f},
        {"u64 2^63", one<std::uint64_t>(SampleFormat::u64, std::uint64_t{1} << 63), 0.0f},
        {"u64 max", one<std::uint64_t>(SampleFormat::u64, ~std::uint64_t{0}), 1.0f},
        {"u64 2^63 + 2^48", one<std::uint64_t>(SampleFormat::u64, (std::uint64_t{1} << 63) + (std::uint64_t{1} << 48)),
         0x1p-15f},
        {"f32 1.5 as it is", one<float>(SampleFormat::f32, 1.5f), 1.5f},
        {"f32 -0.25", one<float>(SampleFormat::f32, -0.25f), -0.25f},
        {"f32 NaN", one<float>(SampleFormat::f32, nan), nan},
        {"f64 0.1 to nearest float", one<double>(SampleFormat::f64, 0.1), 0x1.99999ap-4f},
        {"f64 1 + 1e-10", one<double>(SampleFormat::f64, 1.0000000001), 1.0f},
        {"f64 1e300", one<double>(SampleFormat::f64, 1e300), inf},
        {"f64 NaN", one<double>(SampleFormat::f64, std::numeric_limits<double>::quiet_NaN()), nan},
    };
    for (const auto& c : cases) expect_same(c.got, c.expected, c.what);
}

TEST(SampleConversion, TypedAndBytePathsAgree) {
    const std::vector<std::uint16_t> samples = {0, 1, 32768, 40000, 65535, 12345, 7};
    const auto typed = mix_to_mono(std::span<const std::uint16_t>(samples), 2, 2);
    const auto raw = mix_to_mono(SampleFormat::u16, bytes_of(samples), 2, 2);
    EXPECT_EQ(typed, raw);

    // A packet that does not start on a sample boundary in memory, and a cut-off last sample.
    std::vector<std::byte> odd(1 + 3 * sizeof(std::int32_t) + 2);
    // The values start one byte into the buffer, where an int32 is not aligned, so reading them
    // through an int32 pointer would be undefined. Two bytes of a fourth sample follow and must be
    // ignored. Expected are 2^30 / 2^31 = 0.5, then -0.25 and 2^-15.
    const std::int32_t values[3] = {std::int32_t{1} << 30, -(std::int32_t{1} << 29), 65536};
    std::memcpy(odd.data() + 1, values, sizeof values);
    EXPECT_EQ(mix_to_mono(SampleFormat::i32, std::span(odd).subspan(1), 1, 1),
              (std::vector<float>{0.5f, -0.25f, 0x1p-15f}));
}

TEST(SampleConversion, ChannelMeans) {
    struct Case {
        const char* what;
        std::vector<std::int16_t> samples;
        std::uint16_t channels, n;
        std::vector<float> expected;
    };
    const float q = 0x1p-15f;
    // n is held between 1 and the number of channels: 9 of 3 averages all three, 0 takes the first
    // alone. A cut-off last frame is averaged over the samples it has: with n = 3 the rest {4, 8}
    // gives 12 / 2 = 6, not 12 / 3. With 0 or 1 channels every sample is a frame of its own.
    const std::vector<Case> cases = {
        {"stereo mean", {1000, 3000, -2000, 2000, 32767, 32767, -32768, -32768}, 2, 2,
         {2000 * q, 0.0f, 32767 * q, -1.0f}},
        {"a short rest is one more frame", {100, 300, 50}, 2, 2, {200 * q, 50 * q}},
        {"0 channels pass", {1, 2, 3}, 0, 0, {1 * q, 2 * q, 3 * q}},
        {"1 channel passes", {1, 2, 3}, 1, 5, {1 * q, 2 * q, 3 * q}},
        {"first two of six", {100, 300, 9999, 9999, 9999, 9999}, 6, 2, {200 * q}},
        {"n above channels is all", {100, 200, 600}, 3, 9, {300 * q}},
        {"n 0 is the first only", {100, 200, 600, 50, 1, 1}, 3, 0, {100 * q, 50 * q}},
        {"rest shorter than n", {30, 60, 90, 120, 4, 8}, 4, 3, {60 * q, 6 * q}},
        {"empty", {}, 2, 2, {}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(mix_to_mono(std::span<const std::int16_t>(c.samples), c.channels, c.n), c.expected) << c.what;

    // Sums are single precision, in channel order: the mean of 0.3, 0.6 and 0.9 is not 0.6.
    const std::vector<float> six = {0.3f, 0.6f, 0.9f, 1.0f, 1.0f, 1.0f};
    const auto mono = mix_to_mono(std::span<const float>(six), 6, 3);
    ASSERT_EQ(mono.size(), 1u);
    // One float step below 0.6f. Summing in double precision or in another order could change this
    // last bit.
    EXPECT_EQ(mono[0], 0x1.333332p-1f);
    EXPECT_EQ(f32_to_i16(mono[0]), 19660);
}

TEST(SampleConversion, FloatToSixteenBitEdges) {
    const float inf = std::numeric_limits<float>::infinity();
    // Values are held to -1..1, multiplied by 32767 and cut toward zero: 0.5 gives 16383.5 and so
    // 16383, and -1 gives -32767, so -32768 is never produced. 2^-15 gives 0.99997, which becomes
    // 0. NaN becomes 0 too, whatever its sign.
    const std::vector<std::pair<float, std::int16_t>> cases = {
        {1.5f, 32767},     {-1.5f, -32767},   {-0.99999f, -32766}, {0.5f, 16383},  {1.0f, 32767},
        {-1.0f, -32767},   {inf, 32767},      {-inf, -32767},      {0.25f, 8191},  {-0.5f, -16383},
        {1e-5f, 0},        {-0.0f, 0},        {0.99999994f, 32766}, {0x1p-15f, 0}, {2 * 0x1p-15f, 1},
        {std::numeric_limits<float>::quiet_NaN(), 0},
        {-std::numeric_limits<float>::quiet_NaN(), 0},
    };
    std::vector<float> in;
    Block expected;
    for (const auto& [x, y] : cases) {
        EXPECT_EQ(f32_to_i16(x), y) << x;
        in.push_back(x);
        expected.push_back(y);
    }
    EXPECT_EQ(f32_to_i16(std::span<const float>(in)), expected);

    // Device samples of every width end as the same few track values.
    EXPECT_EQ(f32_to_i16(mix_to_mono(SampleFormat::u8, bytes_of(std::vector<std::uint8_t>{0, 1, 128, 255}), 1, 1)),
              (Block{-32767, -32511, 0, 32511}));
    // Division by 32768 followed by multiplication by 32767 makes each value a little smaller, and
    // the cut takes the rest: 3 becomes 2.9999 and ends as 2, and both 1 and -1 end as 0.
    EXPECT_EQ(f32_to_i16(mix_to_mono(
                  SampleFormat::i16, bytes_of(std::vector<std::int16_t>{-32768, -32767, -16384, -1, 0, 1, 2, 3, 100,
                                                                        16384, 32767}),
                  1, 1)),
              (Block{-32767, -32766, -16383, 0, 0, 0, 1, 2, 99, 16383, 32766}));
}

TEST(Resampler, CarriesItsPositionAcrossBlocks) {
    struct Call {
        std::vector<float> input;
        std::vector<float> output;
        double pos_after;
    };
    struct Case {
        const char* what;
        double step;
        std::vector<Call> calls;
    };
    std::vector<float> ramp480(480);
    std::vector<float> every_third;
    for (int i = 0; i < 480; ++i) ramp480[i] = static_cast<float>(i);
    for (int i = 0; i < 480; i += 3) every_third.push_back(static_cast<float>(i));

    // The position carried over counts from the next block's first sample, so -1 is the last
    // sample of the block before. At 8 kHz the first block ends at -1 with last = 1.0; the block
    // {0.25} then gives 1.0 at -1 and halfway, at -0.5, 0.625. At 44.1 kHz the next position is
    // 8.26875, and minus the 7 samples used that is 1.26875. A step of 0 or NaN would never reach
    // the end of the block, so it must give nothing and leave the position alone.
    const std::vector<Case> cases = {
        {"48 kHz: a 10 ms packet gives 160 samples",
         3.0,
         {{ramp480, every_third, 0.0}, {{5.0f}, {}, -1.0}, {{6.0f, 7.0f}, {5.0f}, 0.0}}},
        {"16 kHz: one sample late",
         1.0,
         {{{0.1f, 0.2f, 0.3f}, {0.1f, 0.2f}, -1.0}, {{0.4f, 0.5f}, {0.3f, 0.4f}, -1.0}}},
        {"44.1 kHz",
         2.75625,
         {{{0, 1, 2, 3, 4, 5, 6}, {0.0f, 2.75625f, 5.5125f}, 1.26875}, {{7, 8, 9}, {8.26875f}, 1.025}}},
        {"8 kHz: every position twice",
         0.5,
         {{{0.0f, 0.5f, 1.0f}, {0.0f, 0.25f, 0.5f, 0.75f}, -1.0}, {{0.25f}, {1.0f, 0.625f}, -1.0}}},
        {"an empty block changes nothing", 3.0, {{{}, {}, 0.0}, {{1.0f}, {}, -1.0}, {{}, {}, -1.0}}},
        {"a step that never advances gives nothing", 0.0, {{{1.0f, 2.0f}, {}, 0.0}}},
        {"nor does a NaN step", std::nan(""), {{{1.0f, 2.0f}, {}, 0.0}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ResamplerState state{c.step, 0.0, 0.0f};
        for (const auto& call : c.calls) {
            const auto out = resample_linear(state, call.input);
            ASSERT_EQ(out.size(), call.output.size());
            for (std::size_t i = 0; i < out.size(); ++i) EXPECT_FLOAT_EQ(out[i], call.output[i]) << i;
            EXPECT_NEAR(state.pos, call.pos_after, 1e-12);
            // An empty block has no last sample, so the earlier one has to be kept.
            if (!call.input.empty()) {
                EXPECT_EQ(state.last, call.input.back());
            }
        }
    }
}

// The output at position j * rate / 16000, computed with exact integer positions.
std::vector<double> reference_resample(const std::vector<float>& x, std::uint32_t rate) {
    // Positions are whole numbers of 1/16000 input sample, so no error builds up: at 44.1 kHz j =
    // 1 gives 44100, which is index 2 with 12100 / 16000 = 0.75625 left over. The loop stops where
    // the right neighbour is missing, so an input of no or one sample gives nothing.
    std::vector<double> out;
    for (std::uint64_t j = 0;; ++j) {
        const std::uint64_t num = j * rate;
        const std::uint64_t i = num / track_rate;
        if (i + 1 >= x.size()) break;
        const double f = static_cast<double>(num % track_rate) / track_rate;
        out.push_back(x[i] + (static_cast<double>(x[i + 1]) - x[i]) * f);
    }
    return out;
}

TEST(Resampler, OutputDoesNotDependOnBlockSize) {
    // 100003 samples: longer than two 48000-sample blocks, and its last position is no whole
    // number at 44.1 kHz, where the carried position has rounding error.
    std::vector<float> signal(100003);
    // Whole numbers from -1000 to 1000 over 1024, which a float holds exactly, so the input itself
    // brings no rounding.
    for (std::size_t i = 0; i < signal.size(); ++i)
        signal[i] = static_cast<float>(static_cast<int>((i * 7919) % 2001) - 1000) / 1024.0f;

    for (const std::uint32_t rate : {48000u, 44100u, 16000u, 8000u}) {
        const auto expected = reference_resample(signal, rate);
        const bool exact = rate % 8000 == 0;  // steps 3, 1 and 0.5 keep positions exact
        // Blocks of 1 and 7 make the position cross a block's edge nearly all the time. With 48000
        // the last block is a short one of 4003 samples.
        for (const std::size_t block : {std::size_t{1}, std::size_t{7}, std::size_t{480}, std::size_t{48000}}) {
            SCOPED_TRACE(testing::Message() << rate << " Hz in blocks of " << block);
            ResamplerState state{resample_step(rate), 0.0, 0.0f};
            std::vector<float> out;
            for (std::size_t at = 0; at < signal.size(); at += block) {
                const auto n = std::min(block, signal.size() - at);
                const auto part = resample_linear(state, std::span(signal).subspan(at, n));
                out.insert(out.end(), part.begin(), part.end());
            }
            ASSERT_EQ(out.size(), expected.size());
            // Counted instead of expected one by one, so a failure gives one message and not
            // thousands.
            std::size_t wrong = 0;
            for (std::size_t j = 0; j < out.size(); ++j) {
                const double diff = std::abs(out[j] - expected[j]);
                if (exact ? out[j] != static_cast<float>(expected[j]) : diff > 2e-6) ++wrong;
            }
            EXPECT_EQ(wrong, 0u);
        }
    }
}

// Random packets of every format: raw bits, so that NaNs, infinities and values past full
// scale come along; lengths that cut a sample or a frame short, and empty ones.
TEST(PacketConversion, GivesTheSamplesOfTheThreeStepsToTheBit) {
    const std::vector<SampleFormat> formats = {SampleFormat::i8,  SampleFormat::u8,  SampleFormat::i16,
                                               SampleFormat::u16, SampleFormat::i32, SampleFormat::u32,
                                               SampleFormat::i64, SampleFormat::u64, SampleFormat::f32,
                                               SampleFormat::f64};
    struct Layout {
        std::uint16_t channels, n;
    };
    const std::vector<Layout> layouts = {{0, 0}, {1, 1}, {2, 2}, {2, 1}, {6, 3}, {6, 2}, {3, 9}, {8, 8}};
    // The seed is fixed, so a failing packet comes up again at the next run.
    std::mt19937_64 random(41);
    std::size_t blocks = 0;
    for (const auto format : formats) {
        for (const auto [channels, n] : layouts) {
            for (const std::uint32_t rate : {48000u, 44100u, 16000u, 8000u, 96000u, 11025u}) {
                SCOPED_TRACE(testing::Message() << "format " << static_cast<int>(format) << ", " << channels
                                                << " channels (" << n << " averaged), " << rate << " Hz");
                ResamplerState steps{resample_step(rate), 0.0, 0.0f};
                // Both states start equal and see the same packets, one through the three separate
                // functions and one through the single pass. Since they carry over, a difference
                // in any packet would also spoil the ones after it.
                ResamplerState fused = steps;
                for (int packet = 0; packet < 12; ++packet) {
                    // Packets 0, 5 and 10 have at most 8 bytes, often less than one frame and
                    // sometimes none at all.
                    const std::size_t size = packet % 5 == 0 ? random() % 9 : random() % 4000;
                    std::vector<std::byte> bytes(size);
                    for (auto& b : bytes) b = static_cast<std::byte>(random());
                    const Block want = f32_to_i16(resample_linear(steps, mix_to_mono(format, bytes, channels, n)));
                    ASSERT_EQ(convert_packet(format, bytes, channels, n, fused), want) << "packet " << packet;
                    ASSERT_EQ(fused.pos, steps.pos);
                    // The last sample can be a NaN here, so its bytes are compared and not its
                    // value.
                    ASSERT_EQ(std::memcmp(&fused.last, &steps.last, sizeof(float)), 0);
                    ++blocks;
                }
            }
        }
    }
    EXPECT_EQ(blocks, 10u * 8u * 6u * 12u);

    // The mixer's mono samples, a NaN and out-of-range values among them.
    ResamplerState steps{resample_step(44100), -0.5, 0.25f};
    ResamplerState fused = steps;
    std::uniform_real_distribution<float> level(-1.5f, 1.5f);
    for (int packet = 0; packet < 20; ++packet) {
        std::vector<float> mono(random() % 3000);
        for (auto& x : mono) x = level(random);
        if (!mono.empty() && packet % 4 == 0) mono[0] = std::numeric_limits<float>::quiet_NaN();
        ASSERT_EQ(convert_mono(mono, fused), f32_to_i16(resample_linear(steps, mono))) << "packet " << packet;
        ASSERT_EQ(fused.pos, steps.pos);
    }
}

// The resampler's arithmetic written out position by position, as its header states it.
Block position_by_position(ResamplerState& st, const std::vector<float>& v) {
    // Negative positions lie between the last sample of the block before and v[0]; those below -1
    // have the carried sample on both sides and give it back. The second loop stops before end -
    // 1, so v[i + 1] always exists. The difference is multiplied even when f is 0, because an
    // infinite difference times 0 is NaN, which ends as 0. An empty block leaves the state
    // untouched.
    Block out;
    if (v.empty()) return out;
    const double end = static_cast<double>(v.size());
    for (; st.pos < 0.0; st.pos += st.step) {
        const double whole = std::floor(st.pos);
        const float s1 = whole >= -1.0 ? v[0] : st.last;
        const auto f = static_cast<float>(st.pos - whole);
        out.push_back(f32_to_i16((s1 - st.last) * f + st.last));
    }
    for (; st.pos < end - 1.0; st.pos += st.step) {
        const auto i = static_cast<std::size_t>(st.pos);
        const auto f = static_cast<float>(st.pos - static_cast<double>(i));
        out.push_back(f32_to_i16((v[i + 1] - v[i]) * f + v[i]));
    }
    st.pos -= end;
    st.last = v.back();
    return out;
}

// At a whole step the fraction is 0 throughout, yet a sample next to an infinity, a NaN or a
// difference past the float range still gives what the arithmetic gives (0), at every place
// a packet may cut, also when the position carried in is not a whole number.
TEST(PacketConversion, AtWholeStepsTheNeighbourOfAnInfinityOrNaNStillCounts) {
    constexpr float big = std::numeric_limits<float>::max();
    constexpr float inf = std::numeric_limits<float>::infinity();
    const float nan = std::numeric_limits<float>::quiet_NaN();
    // In the first signal the 0.5 before the infinity gives (inf - 0.5) * 0 + 0.5, a NaN, and so 0
    // where copying the sample would give 16383. In the third, big - (-big) overflows to infinity
    // with the same result.
    const std::vector<std::vector<float>> signals = {
        {0.5f, inf, 0.25f, -0.5f, 0.1f, 0.2f, -inf, 0.3f, 0.4f, 0.5f},
        {0.5f, nan, 0.25f, nan, -0.5f, 0.1f, 0.2f, 0.3f, nan, 0.4f},
        {big, -big, big, -big, 0.5f, -big, big, 0.25f, -0.25f, big},
        {-0.0f, 0.0f, -0.0f, 1.5f, -1.5f, -0.0f, 0.75f, -0.75f, 0.0f, -0.0f},
    };
    for (const std::uint32_t rate : {48000u, 16000u, 96000u}) {
        // The steps are 3, 1 and 6. A start of 0 or -1 keeps each fraction at 0, while 0.5 keeps
        // it at a half, so a whole step alone does not allow samples to be copied.
        for (const double start : {0.0, -1.0, 0.5}) {
            for (std::size_t signal = 0; signal < signals.size(); ++signal) {
                // Both ends are included, so the first or the second part may be empty.
                for (std::size_t cut = 0; cut <= signals[signal].size(); ++cut) {
                    SCOPED_TRACE(testing::Message() << rate << " Hz from " << start << ", signal " << signal
                                                    << " cut at " << cut);
                    ResamplerState steps{resample_step(rate), start, 0.125f};
                    ResamplerState fused = steps;
                    ResamplerState linear = steps;
                    const std::span<const float> all(signals[signal]);
                    for (const auto part : {all.first(cut), all.subspan(cut)}) {
                        const std::vector<float> values(part.begin(), part.end());
                        const Block want = position_by_position(steps, values);
                        ASSERT_EQ(convert_packet(SampleFormat::f32, bytes_of(values), 1, 1, fused), want);
                        ASSERT_EQ(fused.pos, steps.pos);
                        // Only the count is compared, since the floats may be NaN; their values
                        // are covered by the 16-bit comparison above.
                        ASSERT_EQ(resample_linear(linear, values).size(), want.size());
                    }
                }
            }
        }
    }
}

// The step is the device rate over 16000, the input samples moved per output sample; below 16 kHz
// it is less than 1.
TEST(Resampler, StepFromDeviceRate) {
    EXPECT_EQ(resample_step(48000), 3.0);
    EXPECT_EQ(resample_step(44100), 2.75625);
    EXPECT_EQ(resample_step(16001), 1.0000625);
    EXPECT_EQ(resample_step(8000), 0.5);
}

}  // namespace
}  // namespace tolmare::audio
