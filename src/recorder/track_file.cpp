/*
 * Grows a WAV file whose header is corrected afterwards. Appends first check the room that is
 * left, then go through the buffering appender; the two size fields are overwritten in place
 * later. The appender's count serves as the data length for both the room check and the normal
 * header update. After a failure that count may exceed what the file holds, so salvaging measures
 * the file instead.
 */
#include "recorder/track_file.h"

#include <algorithm>
#include <array>
#include <bit>
#include <fmt/format.h>
#include <vector>

#include "audio/wav.h"
#include "common/atomic_file.h"

namespace tolmare::audio {

namespace {

constexpr std::size_t zero_chunk_bytes = 4096;

}  // namespace

Result<std::unique_ptr<TrackFile>> TrackFile::create(const std::filesystem::path& path, std::uint32_t rate,
                                                     std::uint64_t max_data_bytes, const files::Hooks& hooks) {
    // Removed first, so the new file gets its own mode and no link at the name is followed.
    if (auto removed = files::remove_file_with_retry(path, hooks); !removed) return std::move(removed).error();
    auto fd = files::create_file(path, files::Existing::refuse, 0600, hooks);
    if (!fd) return std::move(fd).error();
    // A caller can lower the format's limit but not raise it, which lets write_sizes narrow to 32
    // bits.
    std::unique_ptr<TrackFile> file(
        new TrackFile(std::move(*fd), path, std::min(max_data_bytes, wav_max_data_bytes), hooks));
    const auto header = wav_header(rate, 0);
    // Bypasses the appender, so its count covers sample data alone.
    if (auto written = files::write_all(file->fd_, path, header, hooks); !written) return std::move(written).error();
    return file;
}

// The appender is built from the members, as the parameters are moved from by then; it must stay
// declared after them.
TrackFile::TrackFile(files::Fd fd, std::filesystem::path path, std::uint64_t max_data_bytes,
                     const files::Hooks& hooks)
    : fd_(std::move(fd)),
      path_(std::move(path)),
      max_data_bytes_(max_data_bytes),
      hooks_(hooks),
      appender_(fd_, path_, track_buffer_bytes, hooks_) {}

Status TrackFile::make_room(std::uint64_t samples) const {
    // Halving the room instead of doubling the request avoids overflow; with 7 bytes left, 3
    // samples fit and 4 are refused.
    if (samples <= (max_data_bytes_ - data_bytes()) / 2) return {};
    return Error(fmt::format("een WAV-spoor houdt hoogstens {} bytes aan samples; meer past niet in de kop",
                             max_data_bytes_));
}

Status TrackFile::append_samples(std::span<const std::int16_t> samples) {
    if (auto room = make_room(samples.size()); !room) return room;
    // WAV samples are little-endian, so such machines pass their memory as it is; others store the
    // low byte first, 0x1234 as 34 12.
    if constexpr (std::endian::native == std::endian::little) {
        const auto bytes = std::as_bytes(samples);
        return appender_.append({reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()});
    } else {
        std::vector<std::uint8_t> le;
        le.reserve(samples.size_bytes());
        for (const std::int16_t s : samples) {
            const auto u = static_cast<std::uint16_t>(s);
            le.push_back(static_cast<std::uint8_t>(u));
            le.push_back(static_cast<std::uint8_t>(u >> 8));
        }
        return appender_.append(le);
    }
}

Status TrackFile::append_silence(std::uint64_t count) {
    static constexpr std::array<std::uint8_t, zero_chunk_bytes> zeros{};
    // Checked for the whole stretch, so a refusal appends nothing and the doubling below cannot
    // overflow. 5000 samples go out as 4096, 4096 and 1808 bytes.
    if (auto room = make_room(count); !room) return room;
    for (std::uint64_t left = count * 2; left > 0;) {
        const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(left, zeros.size()));
        if (auto appended = appender_.append({zeros.data(), n}); !appended) return appended;
        left -= n;
    }
    return {};
}

Status TrackFile::hand_over() { return appender_.flush(); }

Status TrackFile::update_header() {
    // When this fails the old sizes stay, still covering only samples that were handed over
    // earlier.
    if (auto flushed = appender_.flush(); !flushed) return flushed;
    return write_sizes(data_bytes());
}

Status TrackFile::salvage_header() {
    (void)appender_.flush();
    auto st = files::status(path_, hooks_);
    if (!st) return std::move(st).error();
    const auto length = static_cast<std::uint64_t>(std::max<off_t>(st->st_size, 0));
    if (length < wav_header_bytes) return Error("het bestand eindigt binnen de kop");
    // A write cut short can leave half a sample: a length of 1045 leaves 1001 data bytes, rounded
    // down to 1000.
    return write_sizes(std::min(length - wav_header_bytes, max_data_bytes_) & ~std::uint64_t{1});
}

Status TrackFile::write_sizes(std::uint64_t data_bytes) {
    const auto data = static_cast<std::uint32_t>(data_bytes);
    // The RIFF size counts what follows its own field, 36 header bytes and the data: 1036 for 1000
    // data bytes.
    if (auto riff = files::pwrite_all(fd_, path_, wav_size_bytes(36 + data), wav_riff_size_at, hooks_); !riff)
        return riff;
    return files::pwrite_all(fd_, path_, wav_size_bytes(data), wav_data_size_at, hooks_);
}

Status TrackFile::flush_to_disk() { return files::flush_to_disk(fd_, path_, hooks_); }

}  // namespace tolmare::audio
