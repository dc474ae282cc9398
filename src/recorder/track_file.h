#pragma once
// The growing WAV file of one track: the canonical 44-byte header (audio/wav.h) written with
// both sizes 0, then the samples appended through a small buffer. The sizes are rewritten in
// place on request, always after the buffer has gone to the file, so the header never counts
// a sample the file lacks; until then it lags behind, and crash recovery repairs a header that
// a crash left behind from the file's length.
//
// A killed process loses only what is buffered: at most a quarter of a second of samples, none
// after hand_over().
// No append ever makes the data larger than the limit given at creation (the header's 32-bit
// sizes); the append that would is refused whole.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <span>

#include "common/error.h"
#include "common/files.h"

namespace tolmare::audio {

inline constexpr std::size_t track_buffer_bytes = 8 * 1024;

class TrackFile {
public:
    // Creates the file at `path` (mode 0600; an existing file is replaced) and writes the
    // header. The hooks must outlive the file.
    static Result<std::unique_ptr<TrackFile>> create(const std::filesystem::path& path, std::uint32_t rate,
                                                     std::uint64_t max_data_bytes,
                                                     const files::Hooks& hooks = files::default_hooks());
    TrackFile(const TrackFile&) = delete;
    TrackFile& operator=(const TrackFile&) = delete;

    Status append_samples(std::span<const std::int16_t> samples);
    Status append_silence(std::uint64_t count);
    // Hands the buffer to the file, so a killed process loses none of it.
    Status hand_over();
    // Hands the buffer to the file, then writes both sizes into the header.
    Status update_header();
    // After a failure: whatever is buffered goes to the file if it can, and both sizes are
    // written from the file's real length (down to whole samples), so the header is valid even
    // when a failed write lost samples the count had included.
    Status salvage_header();
    // fsync(2): what reached the file reaches the disk.
    Status flush_to_disk();

    // Sample bytes appended so far, buffered ones included.
    std::uint64_t data_bytes() const { return appender_.appended(); }

private:
    TrackFile(files::Fd fd, std::filesystem::path path, std::uint64_t max_data_bytes, const files::Hooks& hooks);
    Status make_room(std::uint64_t samples) const;
    Status write_sizes(std::uint64_t data_bytes);

    files::Fd fd_;
    std::filesystem::path path_;
    std::uint64_t max_data_bytes_;
    const files::Hooks& hooks_;
    files::Appender appender_;  // the header went straight to the file
};

}  // namespace tolmare::audio
