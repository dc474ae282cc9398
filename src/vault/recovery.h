#pragma once
// Crash recovery: brings every recording that a crash, a kill or a power loss left unfinished
// into the vault, once at start-up, before anything else uses the data folder (it takes no lock).
//
// A recording folder under `recordings` holds plain WAV tracks whose headers carry the sizes
// of the track writer's last periodic update. Each `*.wav` gets its two size fields rewritten
// in place from its length (RIFF size at offset 4, data size at offset 40, little-endian) and
// its duration computed from the header's rate, channels and sample width. Then either the
// recording's vault manifest is completed (tracks missing from it are encrypted and appended,
// an unfinished move is finished), or, when there is no readable manifest, one is built from
// meta.json (or placeholder metadata) and the encrypted tracks that are already in the vault
// and decrypt. A closing sweep finishes the moves in the vault that no recording folder led to.
// Before all of it, the temporary files of track encryptions that a kill cut short
// ("<track>.wav.age.<pid>-<n>.tmp" in a vault folder) go.
//
// Nothing is ever deleted that holds audio found nowhere else: a folder whose audio cannot be
// repaired stays, a plain track goes only once its encrypted copy is on disk (or a byte-equal
// copy is proven to be in the vault), and a folder that fails stays for the next start. A track
// that holds no audio at all (shorter than a header, or less than one frame behind it) goes, so
// that it never keeps its folder; a folder left with nothing to recover goes with one log line.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "audio/wav.h"
#include "common/atomic_file.h"
#include "common/error.h"
#include "recorder/recording_meta.h"
#include "vault/manifest.h"

namespace tolmare::vault {

namespace fs = std::filesystem;

// What a track's header and length say, and the two sizes the repair writes.
struct HeaderRepair {
    std::uint32_t riff_size = 0;  // length − 8, low 32 bits
    std::uint32_t data_size = 0;  // length − 44, low 32 bits
    std::uint16_t channels = 0;
    std::uint32_t sample_rate = 0;
    std::uint16_t bits_per_sample = 0;
    // Sample rate 0 or fewer than 8 bits per sample: no audio, whatever follows the header.
    bool declares_no_audio = false;
    double duration_sec = 0;  // 0 when it holds no audio

    bool holds_audio() const { return !declares_no_audio && duration_sec > 0.0; }
};

// For a file of `length` (at least 44) bytes beginning with `header`.
HeaderRepair plan_header_repair(std::uint64_t length, std::span<const std::uint8_t, audio::wav_header_bytes> header);

// Repairs one track in place: opens it for reading and writing (never creating it, never
// through a link), writes both sizes and answers what its header says. Errors: "WAV openen
// voor herstel: <path>: …", "te kort voor een geldige WAV (<n> bytes)", "WAV-header lezen: …",
// the write's own error.
Result<HeaderRepair> repair_track_header(const fs::path& wav, const files::Hooks& hooks = files::default_hooks());

// The metadata of a recording whose meta.json is missing or unreadable.
audio::RecordingMeta placeholder_recording_meta();

// One finished, not uploaded entry for each listed file whose name is valid UTF-8 and ends in
// ".wav.age" (name: the file name less ".wav.age"), in listing order.
std::vector<TrackEntry> list_vault_track_files(const std::vector<fs::path>& listing);

// Whether an encrypted track found in a vault folder without a manifest is kept. Kept unchecked
// when no restored plain track would replace it; otherwise only when it decrypts to its end
// (read chunk by chunk, the plain data dropped). One that does not is deleted with a warning,
// so its plain source is encrypted again.
bool verify_vault_track(const std::vector<std::string>& restored, const fs::path& vault_folder,
                        const TrackEntry& track, const files::Hooks& hooks = files::default_hooks());

// The restored file names, in order, that no kept vault track stands for.
std::vector<std::string> wavs_missing_in_vault(const std::vector<std::string>& restored,
                                               const std::vector<TrackEntry>& retained);

// The manifest recovery writes for a recording that has none: the kept vault tracks (finished)
// followed by one planned entry per missing restored ".wav" name; `bezig` true.
Manifest rebuilt_manifest(const std::string& local_id, const OpnameMeta& meta, double duration_sec,
                          const std::vector<TrackEntry>& retained, const std::vector<std::string>& missing,
                          std::optional<std::string> zolk_fingerprint);

// Recovers every recording folder under <data_folder>/recordings, then finishes every move in
// <data_folder>/vault still `bezig`. Answers the local ids brought into the vault: the recording
// folders that added something to it, in listing order, then those the sweep finished, each
// once; a folder whose recording was in the vault already and that added nothing is not one. A folder that fails is
// logged and left as it is; the only error is a `recordings` that exists but cannot be listed
// ("recordings-map lezen: …"), which also skips the sweep.
Result<std::vector<std::string>> recover_recordings(const fs::path& data_folder,
                                                    const files::Hooks& hooks = files::default_hooks());

}  // namespace tolmare::vault
