/*
 * Builds WAV files byte by byte, converts them to 16 kHz and reads the result back from its raw
 * bytes, so input and output are checked without the converter's own reader or writer. A
 * conversion ends in one of three ways: an error for an unreadable file, success without a value
 * when the file should stay as it is, or success with new bytes. The header-only check is held
 * against the same inputs and may answer no only when no rewrite can follow. Expected lengths
 * follow from one rule: an output sample needs an input sample to the right of its position.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "audio/downsample.h"
#include "audio/wav.h"

namespace tolmare::audio {
namespace {

using Bytes = std::vector<std::uint8_t>;

// Writes the low byte first, as WAV requires. The casts drop everything above 16 bits, so callers
// can pass a wider value.
void put16(Bytes& b, std::uint32_t v) {
    b.push_back(static_cast<std::uint8_t>(v));
    b.push_back(static_cast<std::uint8_t>(v >> 8));
}
void put32(Bytes& b, std::uint32_t v) {
    put16(b, v & 0xFFFF);
    put16(b, v >> 16);
}
// Copies exactly four characters without a terminator, so a shorter name needs padding, as in "fmt
// ".
void tag(Bytes& b, const char* t) {
    for (int i = 0; i < 4; ++i) b.push_back(static_cast<std::uint8_t>(t[i]));
}

// The defaults describe 48 kHz mono 16-bit PCM, which does get converted. A test can therefore
// change one field and know that this field caused the outcome.
struct WavSpec {
    std::uint16_t format_tag = 1;
    std::uint16_t channels = 1;
    std::uint32_t rate = 48000;
    std::uint16_t bits = 16;
    std::optional<std::uint16_t> sub_format;  // writes the extensible form
    Bytes before_data;                        // whole chunks between "fmt " and "data"
    // Replaces the size written in the data header, so that it can differ from the number of bytes
    // that really follow.
    std::optional<std::uint32_t> declared_data;
};

// A spec changed by `change`; designated initializers would have to name every field.
template <class F>
WavSpec spec(F change) {
    WavSpec s;
    change(s);
    return s;
}
WavSpec at_rate(std::uint32_t rate) {
    return spec([&](WavSpec& s) { s.rate = rate; });
}

Bytes make_wav(const WavSpec& s, const Bytes& data) {
    Bytes fmt;
    put16(fmt, s.sub_format ? 0xFFFE : s.format_tag);
    put16(fmt, s.channels);
    put32(fmt, s.rate);
    // Bytes per second: 48000 * 1 * (16 / 8) = 96000. The integer division lets odd widths
    // through, with 12 bits counting as 1 byte, so headers with an invalid width can be built too.
    put32(fmt, s.rate * s.channels * (s.bits / 8));
    put16(fmt, static_cast<std::uint16_t>(s.channels * (s.bits / 8)));
    put16(fmt, s.bits);
    if (s.sub_format) {
        // The extension is 22 bytes long: 2 for the valid bits, 4 for the channel mask and 16 for
        // the sub-format. That makes this chunk 16 + 2 + 22 = 40 bytes instead of 16.
        put16(fmt, 22);
        put16(fmt, s.bits);
        put32(fmt, 0);
        // The real format sits in the first two bytes of the 16-byte sub-format, and the 14 bytes
        // below complete it.
        put16(fmt, *s.sub_format);
        const std::uint8_t guid_rest[14] = {0x00, 0x00, 0x00, 0x00, 0x10, 0x00, 0x80,
                                            0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71};
        fmt.insert(fmt.end(), guid_rest, guid_rest + 14);
    }
    Bytes out;
    tag(out, "RIFF");
    // Holds the place of the RIFF size, which is filled in at the end when the total length is
    // known.
    put32(out, 0);
    tag(out, "WAVE");
    tag(out, "fmt ");
    put32(out, static_cast<std::uint32_t>(fmt.size()));
    out.insert(out.end(), fmt.begin(), fmt.end());
    out.insert(out.end(), s.before_data.begin(), s.before_data.end());
    tag(out, "data");
    put32(out, s.declared_data.value_or(static_cast<std::uint32_t>(data.size())));
    out.insert(out.end(), data.begin(), data.end());
    // The RIFF size leaves out its own tag and size field, hence the 8. A plain file with four
    // samples is 52 bytes long and stores 44.
    const auto riff = static_cast<std::uint32_t>(out.size() - 8);
    for (int i = 0; i < 4; ++i) out[4 + i] = static_cast<std::uint8_t>(riff >> (8 * i));
    return out;
}

Bytes pcm16(const std::vector<std::int16_t>& samples) {
    Bytes b;
    for (auto s : samples) put16(b, static_cast<std::uint16_t>(s));
    return b;
}

// Reads without a bounds check, so the caller must make sure that four bytes are there. The top
// byte is widened to unsigned first, because shifting it by 24 as an int could reach the sign bit.
std::uint32_t le32_at(const Bytes& b, std::size_t at) {
    return b[at] | (b[at + 1] << 8) | (b[at + 2] << 16) | (static_cast<std::uint32_t>(b[at + 3]) << 24);
}

// The samples of a 16 kHz output file, after checking its canonical header.
std::vector<std::int16_t> track_samples(const Bytes& wav) {
    std::vector<std::int16_t> out;
    EXPECT_GE(wav.size(), 44u);
    // The expectation above records a failure but does not stop, so this return keeps the fixed
    // offsets below inside the buffer.
    if (wav.size() < 44) return out;
    // Mono 16-bit PCM at 16 kHz, low byte first: 0x3E80 is 16000 samples and 0x7D00 is 32000 bytes
    // per second.
    const Bytes expected_fmt = {'f', 'm', 't', ' ', 16, 0, 0, 0, 1, 0, 1, 0, 0x80, 0x3E, 0, 0, 0, 0x7D, 0, 0, 2, 0, 16, 0};
    EXPECT_EQ(std::string(wav.begin(), wav.begin() + 4), "RIFF");
    EXPECT_EQ(std::string(wav.begin() + 8, wav.begin() + 12), "WAVE");
    EXPECT_EQ(Bytes(wav.begin() + 12, wav.begin() + 36), expected_fmt);
    EXPECT_EQ(std::string(wav.begin() + 36, wav.begin() + 40), "data");
    const std::uint32_t data = le32_at(wav, 40);
    EXPECT_EQ(le32_at(wav, 4), 36 + data);
    EXPECT_EQ(wav.size(), 44 + data);
    for (std::size_t at = 44; at + 1 < wav.size(); at += 2)
        out.push_back(static_cast<std::int16_t>(wav[at] | (wav[at + 1] << 8)));
    return out;
}

std::vector<std::int16_t> downsampled(const WavSpec& spec, const std::vector<std::int16_t>& samples) {
    auto r = downsample_wav_to_16k(make_wav(spec, pcm16(samples)));
    EXPECT_TRUE(r.ok()) << (r.ok() ? "" : r.error().full());
    // An unchanged file counts as a failure here. It has to be recorded explicitly, because the
    // empty list returned would otherwise satisfy a test that expects no samples.
    if (!r.ok() || !r.value()) {
        ADD_FAILURE() << "not rewritten";
        return {};
    }
    return track_samples(**r);
}

TEST(Downsampling, A48kHzTrackKeepsEveryThirdSampleAcrossBlocks) {
    // Every 16-bit value once at the kept positions 0, 3, 6, ... (four 48000-sample blocks and a
    // short last one); the samples in between must not leak into the result.
    constexpr std::size_t kept = 65537;
    // The last kept position is 3 * 65536 = 196608. The two extra elements are that sample and the
    // right neighbour it needs, so exactly 65537 samples come out.
    std::vector<std::int16_t> in(3 * (kept - 1) + 2);
    // 7919 is odd, so its multiples modulo 65536 reach every value before repeating. Position 0
    // gives -32768, position 3 gives -24849, and the last kept sample is -32768 again.
    for (std::size_t i = 0; i < in.size(); ++i)
        in[i] = i % 3 == 0 ? static_cast<std::int16_t>(static_cast<int>(((i / 3) * 7919) % 65536) - 32768)
                           : static_cast<std::int16_t>(i % 2 ? 12345 : -54);
    const auto out = downsampled({}, in);
    ASSERT_EQ(out.size(), kept);
    // Counting the mismatches gives one failure message instead of up to 65537.
    std::size_t wrong = 0;
    for (std::size_t j = 0; j < kept; ++j) {
        // s / 32767 * 32767 truncated returns s, except -32768, which is limited to -1.0 first.
        const std::int16_t s = in[3 * j];
        const std::int16_t expected = s == -32768 ? -32767 : s;
        if (out[j] != expected) ++wrong;
    }
    EXPECT_EQ(wrong, 0u);
}

TEST(Downsampling, KnownLengthsAndValues) {
    std::vector<std::int16_t> ramp10;
    for (int i = 0; i < 10; ++i) ramp10.push_back(static_cast<std::int16_t>(i * 1000));

    // 48000 samples at 48 kHz: one full block, then an empty last block: 16000 samples,
    // 44 + 32000 bytes.
    auto r = downsample_wav_to_16k(make_wav({}, pcm16(std::vector<std::int16_t>(48000, 5))));
    ASSERT_TRUE(r.ok() && r.value());
    EXPECT_EQ((*r)->size(), 44u + 32000u);
    EXPECT_EQ(le32_at(**r, 4), 32036u);
    EXPECT_EQ(le32_at(**r, 40), 32000u);

    // The step is 44100 / 16000 = 2.75625 samples. On this ramp that gives 2756.25, 5512.5 and
    // 8268.75, each truncated, and the next position, 11.025, lies past the end.
    EXPECT_EQ(downsampled(at_rate(44100), ramp10), (std::vector<std::int16_t>{0, 2756, 5512, 8268}));
    // The step is 1.5, so every second output falls halfway between two inputs: position 1.5 gives
    // 250 and 4.5 gives 550.
    EXPECT_EQ(downsampled(at_rate(24000), {100, 200, 300, 400, 500, 600}),
              (std::vector<std::int16_t>{100, 250, 400, 550}));
    // Output j sits at j + j / 16000. For j = 47996 that is just below 47999, so its right
    // neighbour is the last sample, 47999. The next j would need sample 48000, which leaves 47997
    // outputs.
    EXPECT_EQ(downsampled(at_rate(16001), std::vector<std::int16_t>(48000, 1)).size(), 47997u);
    EXPECT_EQ(downsampled(at_rate(48000), {}), std::vector<std::int16_t>{}) << "an empty data chunk";
    // Position 6 is the last sample and has no right neighbour, so seven inputs give two outputs.
    EXPECT_EQ(downsampled(at_rate(48000), std::vector<std::int16_t>(7, -32768)),
              (std::vector<std::int16_t>{-32767, -32767}));

    // An extensible header with the PCM sub-format, and an odd-sized chunk before the data.
    const WavSpec extensible = spec([](WavSpec& s) {
        s.sub_format = 1;
        // The chunk declares 3 bytes but takes up 4, since chunks are padded to an even length. A
        // reader that skips only 3 would look for the data tag one byte too early.
        s.before_data = {'L', 'I', 'S', 'T', 3, 0, 0, 0, 'a', 'b', 'c', 0};
    });
    EXPECT_EQ(downsampled(extensible, {30, 0, 0, 60, 0, 0, 90}), (std::vector<std::int16_t>{30, 60}));
}

TEST(Downsampling, A44kHzTrackFollowsTheExactPositions) {
    std::vector<std::int16_t> in(100000);
    for (std::size_t i = 0; i < in.size(); ++i)
        in[i] = static_cast<std::int16_t>(std::lround(20000.0 * std::sin(static_cast<double>(i) * 0.01)));
    const auto out = downsampled(at_rate(44100), in);
    // Output j sits at input position j * 441 / 160; linear between its neighbours.
    std::vector<double> expected;
    // 441 / 160 is 44100 / 16000 reduced. Whole-number arithmetic keeps the positions exact
    // however far j runs: j = 1 gives index 2 and fraction 121 / 160. The loop ends once the right
    // neighbour falls outside the input.
    for (std::uint64_t j = 0;; ++j) {
        const std::uint64_t i = j * 441 / 160;
        if (i + 1 >= in.size()) break;
        const double f = static_cast<double>(j * 441 % 160) / 160.0;
        expected.push_back(in[i] + (in[i + 1] - in[i]) * f);
    }
    ASSERT_EQ(out.size(), expected.size());
    // Truncating can lose almost one whole step, and the extra 0.01 leaves room for rounding in
    // the converter's own arithmetic.
    std::size_t off = 0;
    for (std::size_t j = 0; j < out.size(); ++j)
        if (std::abs(out[j] - expected[j]) > 1.01) ++off;
    EXPECT_EQ(off, 0u) << "more than one step away from the exact value";
}

TEST(Downsampling, OtherShapesAreLeftAsTheyAre) {
    // All cases share these bytes, so only the header decides the outcome.
    const Bytes four = pcm16({1, 2, 3, 4});
    const std::vector<std::pair<const char*, WavSpec>> cases = {
        {"16 kHz", at_rate(16000)},
        {"8 kHz", at_rate(8000)},
        {"stereo", spec([](WavSpec& s) { s.channels = 2; })},
        {"8-bit", spec([](WavSpec& s) { s.bits = 8; })},
        {"24-bit", spec([](WavSpec& s) { s.bits = 24; })},
        {"32-bit float", spec([](WavSpec& s) { s.format_tag = 3, s.bits = 32; })},
        {"extensible float", spec([](WavSpec& s) { s.bits = 32, s.sub_format = 3; })},
        {"ADPCM", spec([](WavSpec& s) { s.format_tag = 2; })},
    };
    // Inside this loop spec is the table entry and hides the helper function of the same name.
    for (const auto& [what, spec] : cases) {
        auto r = downsample_wav_to_16k(make_wav(spec, four));
        ASSERT_TRUE(r.ok()) << what << ": " << r.error().full();
        // Success without a value tells the caller to keep the original file, which is different
        // from an error.
        EXPECT_FALSE(r.value().has_value()) << what;
        EXPECT_FALSE(may_downsample(make_wav(spec, four))) << what;
    }
}

TEST(Downsampling, TheHeaderAloneTellsWhetherARewriteMayCome) {
    const Bytes track = make_wav(at_rate(48000), pcm16(std::vector<std::int16_t>(1000, 7)));
    EXPECT_TRUE(may_downsample(track));
    // 44 bytes is the complete header of a plain file, so the answer is available before any
    // sample has been read.
    EXPECT_TRUE(may_downsample(std::span(track).first(44)));
    EXPECT_TRUE(may_downsample(std::span(track).first(20)));  // no header yet: the whole file decides
    const Bytes plain = make_wav(at_rate(16000), pcm16({1, 2, 3}));
    EXPECT_FALSE(may_downsample(std::span(plain).first(44)));
}

TEST(Downsampling, UnreadableInputFailsWithWavLezen) {
    const Bytes good = make_wav({}, pcm16({1, 2, 3}));
    // The good file is 50 bytes long. Cutting at 30 ends inside the fmt chunk, and cutting at 40
    // ends between the data tag and its size.
    auto cut = [&](std::size_t n) { return Bytes(good.begin(), good.begin() + static_cast<std::ptrdiff_t>(n)); };
    Bytes not_wave = good;
    not_wave[8] = 'X';
    Bytes no_fmt;
    tag(no_fmt, "RIFF");
    put32(no_fmt, 16);
    tag(no_fmt, "WAVE");
    tag(no_fmt, "data");
    put32(no_fmt, 0);
    // The chunk claims 0x7FFFFFFF bytes, so skipping it runs far past the end and has to be
    // reported as a header that breaks off.
    const Bytes huge_chunk =
        make_wav(spec([](WavSpec& s) { s.before_data = {'j', 'u', 'n', 'k', 0xFF, 0xFF, 0xFF, 0x7F}; }), {});

    const std::vector<std::pair<Bytes, std::string>> cases = {
        {{}, "WAV lezen: geen RIFF-bestand"},
        {Bytes{'R', 'I', 'F', 'X', 0, 0, 0, 0, 'W', 'A', 'V', 'E'}, "WAV lezen: geen RIFF-bestand"},
        {not_wave, "WAV lezen: geen WAVE-bestand"},
        {no_fmt, "WAV lezen: data-chunk vóór de fmt-chunk"},
        {make_wav(spec([](WavSpec& s) { s.channels = 0; }), {}), "WAV lezen: geen kanalen"},
        {make_wav(spec([](WavSpec& s) { s.bits = 12; }), {}),
         "WAV lezen: samplebreedte van 12 bits is geen geheel aantal bytes"},
        {make_wav(spec([](WavSpec& s) { s.bits = 0; }), {}),
         "WAV lezen: samplebreedte van 0 bits is geen geheel aantal bytes"},
        {cut(30), "WAV lezen: het bestand eindigt in de kop"},
        {cut(40), "WAV lezen: het bestand eindigt in de kop"},
        {huge_chunk, "WAV lezen: het bestand eindigt in de kop"},
    };
    for (const auto& [bytes, text] : cases) {
        auto r = downsample_wav_to_16k(bytes);
        ASSERT_FALSE(r.ok()) << text;
        EXPECT_EQ(r.error().full(), text);
        // An unreadable header must not count as a no, so the full conversion still runs and
        // reports the actual error.
        EXPECT_TRUE(may_downsample(bytes)) << text;
    }
}

TEST(Downsampling, ADataChunkCutShortConvertsWhatIsThere) {
    // 1000 samples declared, 301.5 present: the half sample ends the reading.
    Bytes data = pcm16(std::vector<std::int16_t>(302, 300));
    // 302 samples are 604 bytes, and dropping one leaves 301 whole samples and a stray byte. The
    // header declares 2000 bytes, so the end of the file has to stop the reading, not the declared
    // size.
    data.pop_back();
    auto r = downsample_wav_to_16k(make_wav(spec([](WavSpec& s) { s.declared_data = 2000; }), data));
    ASSERT_TRUE(r.ok() && r.value());
    // Kept positions 0, 3, ..., 297: the last, 300, still waits for its right neighbour.
    EXPECT_EQ(track_samples(**r), std::vector<std::int16_t>(100, 300));
}

}  // namespace
}  // namespace tolmare::audio
