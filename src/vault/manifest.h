#pragma once
// The records that describe a recording on disk: the manifest of a finished recording in the
// vault (vault/<local_id>/manifest.json) and the small meta.json of a running recording
// (recordings/<local_id>/meta.json). Keys are written in the fields' order; the manifest is
// indented, meta.json compact.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/atomic_file.h"
#include "common/error.h"
#include "recorder/recording_meta.h"

namespace tolmare::vault {

namespace fs = std::filesystem;

struct TrackEntry {
    std::string name;  // "mic" or "system"
    std::string file;  // the encrypted file in the vault folder, e.g. "mic.wav.age"
    bool uploaded = false;
    bool gepland = false;  // still waits in the plain folder to be encrypted

    bool operator==(const TrackEntry&) const = default;
};

struct Manifest {
    std::string local_id;
    audio::RecordingMeta meta;
    double duration_sec = 0;
    std::string started_at;
    std::vector<TrackEntry> tracks;
    std::optional<std::int64_t> conversation_id;
    std::optional<std::string> geblokkeerd;
    bool bezig = false;
    std::vector<std::string> overgeslagen_sporen;
    bool afgerond = false;
    std::optional<std::string> zolk_fingerprint;
    bool wacht_op_bevestiging = false;
    std::optional<std::int64_t> resample_cid;

    bool operator==(const Manifest&) const = default;
};

struct OpnameMeta {
    audio::RecordingMeta meta;
    std::string started_at;

    bool operator==(const OpnameMeta&) const = default;
};

// The text forms. A manifest's `local_id`, track names and track files become paths later:
// one that is not a valid recording id or a single plain file name makes it unreadable.
Result<Manifest> parse_manifest(std::string_view text);
// Fails only for a duration that is not a finite number (the reader would refuse it).
Result<std::string> manifest_text(const Manifest& manifest);
Result<OpnameMeta> parse_opname_meta(std::string_view text);
std::string opname_meta_text(const OpnameMeta& meta);

// Marks the refusal of a manifest that is not its folder's own: its `local_id` names another
// recording (a folder copied with its manifest, a manifest copied over another's), or the
// folder's name is no recording id. Sending, finishing or deleting by what it says would act
// on another recording, so it stays as it is until the user exports or deletes the folder.
struct VreemdManifest {};

// The block reason of a folder whose manifest names the recording `other_id`.
std::string vreemd_manifest_text(std::string_view other_id);

// Reads `folder`/manifest.json, falling back to a complete manifest.json.tmp beside it.
// Errors: "manifest lezen: <folder>: …", "manifest parsen: …", and, marked VreemdManifest,
// "manifest lezen: <folder>: " followed by vreemd_manifest_text or "de mapnaam is geen geldige
// opname-id".
Result<Manifest> read_manifest(const fs::path& folder);

// A folder's manifest as the folder itself sees it, for what acts on that folder alone (the
// pending list, an export, a delete). A manifest that names another recording comes back as a
// blocked recording of this folder that was never sent: `local_id` the folder's name,
// `geblokkeerd` its reason (also in `vreemd`), nothing of the other recording's server state.
// Never written back. Errors: those of read_manifest, the folder name's one included.
struct FolderManifest {
    Manifest manifest;
    std::optional<std::string> vreemd;
};
Result<FolderManifest> read_folder_manifest(const fs::path& folder);
// Errors: "manifest schrijven: <folder>/manifest.json: …".
Status write_manifest(const Manifest& manifest, const fs::path& folder,
                      const files::Hooks& hooks = files::default_hooks());
// Errors: "opname-meta schrijven: <folder>/meta.json: …".
Status write_opname_meta(const fs::path& folder, const audio::RecordingMeta& meta, std::string_view started_at);

}  // namespace tolmare::vault
