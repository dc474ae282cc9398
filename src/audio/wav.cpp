/*
 * Reads WAV bytes into a format plus a view of the samples, and builds mono 16-bit files in
 * memory. Reading walks the chunks and stops at the first data chunk; the view it returns points
 * into the caller's bytes, so those must outlive it. Writing begins with a header for zero
 * samples, appends behind it and patches both sizes in the last step, so the buffer is no
 * consistent file before that. Numbers are assembled byte by byte, which makes host byte order and
 * alignment irrelevant.
 */
#include "audio/wav.h"

#include <algorithm>
#include <cstring>
#include <fmt/format.h>
#include <limits>
#include <optional>
#include <string_view>

namespace tolmare::audio {

namespace {

std::uint16_t le16(const std::uint8_t* p) { return static_cast<std::uint16_t>(p[0] | (p[1] << 8)); }
std::uint32_t le32(const std::uint8_t* p) {
    return static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8) |
           (static_cast<std::uint32_t>(p[2]) << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}
// Compares exactly four bytes: the caller guarantees four readable at `p`, and `tag` must be no
// shorter.
bool tag_is(const std::uint8_t* p, std::string_view tag) { return std::memcmp(p, tag.data(), 4) == 0; }

void put16(std::uint8_t* p, std::uint16_t v) {
    p[0] = static_cast<std::uint8_t>(v);
    p[1] = static_cast<std::uint8_t>(v >> 8);
}
void put32(std::uint8_t* p, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) p[i] = static_cast<std::uint8_t>(v >> (8 * i));
}

constexpr std::uint16_t tag_pcm = 1;
constexpr std::uint16_t tag_float = 3;
constexpr std::uint16_t tag_extensible = 0xFFFE;

Result<WavFormat> parse_fmt(const std::uint8_t* p, std::uint32_t size) {
    if (size < 16) return Error(fmt::format("fmt-chunk te kort ({} bytes)", size));
    WavFormat f;
    f.format_tag = le16(p);
    f.channels = le16(p + 2);
    f.sample_rate = le32(p + 4);
    f.bits_per_sample = le16(p + 14);
    if (f.format_tag == tag_extensible) {
        // cbSize, valid bits, channel mask, then the sub-format GUID, whose first two bytes
        // carry the plain format tag.
        if (size < 40 || le16(p + 16) < 22) return Error("fmt-chunk van het uitbreidbare formaat te kort");
        // 16 basic bytes + 2 + 2 + 4 puts the GUID at 24; its 16 bytes end at 40, hence the size
        // check.
        f.format_tag = le16(p + 24);
    }
    // Chosen after the substitution above, so an extensible file with sub-format 3 counts as
    // floating point. Unknown tags are not an error here; the caller sees `other`.
    f.encoding = f.format_tag == tag_pcm     ? WavEncoding::integer_pcm
                 : f.format_tag == tag_float ? WavEncoding::floating_point
                                             : WavEncoding::other;
    if (f.channels == 0) return Error("geen kanalen");
    if (f.bits_per_sample == 0 || f.bits_per_sample % 8 != 0)
        return Error(fmt::format("samplebreedte van {} bits is geen geheel aantal bytes", f.bits_per_sample));
    return f;
}

}  // namespace

Result<WavView> read_wav(std::span<const std::uint8_t> bytes) {
    if (bytes.size() < 12 || !tag_is(bytes.data(), "RIFF")) return Error("geen RIFF-bestand");
    if (!tag_is(bytes.data() + 8, "WAVE")) return Error("geen WAVE-bestand");
    std::optional<WavFormat> format;
    std::size_t at = 12;
    for (;;) {
        // `at` never exceeds the size here, so the subtraction cannot wrap.
        if (bytes.size() - at < 8) return Error("het bestand eindigt in de kop");
        const std::uint8_t* chunk = bytes.data() + at;
        const std::uint32_t size = le32(chunk + 4);
        const std::size_t body = at + 8;
        if (tag_is(chunk, "data")) {
            if (!format) return Error("data-chunk vóór de fmt-chunk");
            // A cut-off data chunk is shortened, not refused: 1000 bytes declared with 600 left
            // gives a view of 600.
            const std::size_t available = std::min<std::size_t>(size, bytes.size() - body);
            return WavView{*format, bytes.subspan(body, available)};
        }
        // Other chunks must be complete, since parse_fmt trusts `size` for its reads.
        if (size > bytes.size() - body) return Error("het bestand eindigt in de kop");
        if (tag_is(chunk, "fmt ")) {
            auto parsed = parse_fmt(chunk + 8, size);
            if (!parsed) return std::move(parsed).error();
            format = *parsed;
        }
        // Chunks are padded to an even length.
        at = body + size + (size & 1u);
        // An odd final chunk without its pad byte puts `at` one past the end; the subtraction at
        // the top of the loop would then wrap.
        if (at > bytes.size()) return Error("het bestand eindigt in de kop");
    }
}

std::array<std::uint8_t, wav_header_bytes> wav_header(std::uint32_t sample_rate, std::uint32_t data_bytes) {
    std::array<std::uint8_t, wav_header_bytes> header{};
    std::uint8_t* h = header.data();
    std::memcpy(h, "RIFF", 4);
    // The RIFF size leaves out its own first 8 bytes: 44 - 8 = 36, so 1000 data bytes give 1036.
    put32(h + wav_riff_size_at, 36 + data_bytes);
    std::memcpy(h + 8, "WAVE", 4);
    std::memcpy(h + 12, "fmt ", 4);
    put32(h + 16, 16);
    put16(h + 20, tag_pcm);
    put16(h + 22, 1);
    put32(h + 24, sample_rate);
    put32(h + 28, sample_rate * 2);
    put16(h + 32, 2);
    put16(h + 34, 16);
    std::memcpy(h + 36, "data", 4);
    put32(h + wav_data_size_at, data_bytes);
    return header;
}

std::array<std::uint8_t, 4> wav_size_bytes(std::uint32_t size) {
    std::array<std::uint8_t, 4> out{};
    put32(out.data(), size);
    return out;
}

Result<WavWriter> WavWriter::start(std::uint32_t sample_rate, std::size_t capacity) {
    // Keeps the bytes-per-second field, twice the rate, within 32 bits.
    if (sample_rate > std::numeric_limits<std::uint32_t>::max() / 2) return Error("samplefrequentie te hoog");
    WavWriter w;
    w.bytes_.reserve(std::max(capacity, wav_header_bytes));
    const auto header = wav_header(sample_rate, 0);
    w.bytes_.assign(header.begin(), header.end());
    return w;
}

Status WavWriter::write_samples(std::span<const std::int16_t> samples) {
    const std::size_t data = bytes_.size() - wav_header_bytes;
    // Dividing the remaining room avoids overflow in doubling the sample count. A refused call
    // leaves the buffer unchanged.
    if (samples.size() > (wav_max_data_bytes - data) / 2) return Error("WAV-bestand wordt groter dan 4 GiB");
    const std::size_t at = bytes_.size();
    bytes_.resize(at + samples.size() * 2);
    // Taken after the resize, which may move the buffer.
    std::uint8_t* p = bytes_.data() + at;
    for (const std::int16_t s : samples) {
        put16(p, static_cast<std::uint16_t>(s));
        p += 2;
    }
    return {};
}

Result<std::vector<std::uint8_t>> WavWriter::finish() && {
    // The limit in write_samples keeps both this cast and 36 + data within 32 bits.
    const auto data = static_cast<std::uint32_t>(bytes_.size() - wav_header_bytes);
    put32(bytes_.data() + wav_riff_size_at, 36 + data);
    put32(bytes_.data() + wav_data_size_at, data);
    return std::move(bytes_);
}

}  // namespace tolmare::audio
