#pragma once
// One track's data as the upload sends it, cut into chunk ranges: decrypted from its vault file
// chunk by chunk (a three-hour track is never held whole), or held whole in memory where it
// must be (the downsampled rewrite, the single-body fallback).
//
// Every failure to read the vault file comes back as "spoor ontsleutelen: <file>: …", marked
// UnreadableTrack unless the vault identity itself could not be had.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "common/error.h"
#include "vault/vault_file.h"

namespace tolmare::upload {

namespace fs = std::filesystem;

// 8 MiB.
inline constexpr std::uint64_t chunk_size = 8 * 1024 * 1024;

// Marks a failure of the track's own file (gone, empty, damaged), as against the keyring's.
struct UnreadableTrack {};

// Whether the track's vault file `folder`/`file` can be read: it is there and not empty, and
// every chunk of it authenticates, read once from its start to its end and dropped. Errors,
// marked UnreadableTrack but those of the vault identity: "spoor ontbreekt in de vault: <file>:
// …", "spoor <file> is leeg — niet te versturen", "spoor ontsleutelen: <file>: …".
Status check_track_file(const fs::path& folder, const std::string& file);

struct ByteRange {
    std::uint64_t start = 0;
    std::uint64_t end = 0;  // not included
    bool operator==(const ByteRange&) const = default;
};

// ceil(length / size) ranges, only the last one shorter; length 0 gives the one range (0, 0).
// `size` must be above 0.
std::vector<ByteRange> chunk_ranges(std::uint64_t length, std::uint64_t size);

// The indices 0 … n-1 missing from `received`, ascending; entries of n or more and repeated
// entries change nothing.
std::vector<std::uint64_t> missing_chunks(std::uint64_t n, std::span<const std::uint64_t> received);

class TrackData {
public:
    // Opens the vault file `folder`/`file` and reads its first chunk. Not copyable.
    static Result<TrackData> open(const fs::path& folder, const std::string& file);
    TrackData(TrackData&&) noexcept;
    TrackData& operator=(TrackData&&) noexcept;
    ~TrackData();

    std::uint64_t size() const;
    // The start of the data (its first chunk), e.g. to see the WAV header.
    std::span<const std::uint8_t> head() const;

    // The whole data in memory; the rest of the vault file is read in when needed.
    Result<std::span<const std::uint8_t>> whole();
    // Replaces the data by `bytes` (the downsampled rewrite).
    void replace(std::vector<std::uint8_t> bytes);

    // For each index of `wanted` (ascending), hands `send` that chunk of chunk_ranges(size(),
    // chunk_size) with the lowercase hex SHA-256 of its bytes. Chunks in between are decrypted
    // and dropped. The next two wanted chunks are read and digested on a thread of their own
    // while `send` runs. Stops at the first failure of either side and answers it; a failure
    // of reading shows only once every chunk before it has been sent.
    using ChunkSender =
        std::function<Status(std::uint64_t index, std::span<const std::uint8_t> bytes, const std::string& digest)>;
    Status send_chunks(std::span<const std::uint64_t> wanted, const ChunkSender& send);

    struct State;

private:
    explicit TrackData(std::unique_ptr<State> state);
    std::unique_ptr<State> state_;
};

}  // namespace tolmare::upload
