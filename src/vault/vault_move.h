#pragma once
// Moving a finished recording's plain tracks (recordings/<local_id>/) into its vault folder
// (vault/<local_id>/). The manifest is the move's journal: `bezig` stays true until every
// planned track is in place; an encrypted track takes its name only once it is whole on disk,
// so a move cut off at any point (a crash, a full disk, a file that cannot be read) goes on
// later from where it stopped, whatever the manifest last said of its tracks.
// A plain track is deleted only once its encrypted copy is on disk, so no step loses audio.
//
// Who moves: the finalizer at the stop and finish_pending_encryption (the sync pass), both
// under vault_finalize_lock; crash recovery alone at start-up, before either can run.

#include <filesystem>
#include <mutex>
#include <string>
#include <string_view>

#include "common/atomic_file.h"
#include "common/error.h"
#include "vault/manifest.h"

namespace tolmare::vault {

namespace fs = std::filesystem;

// The one process-wide lock around a recording's manifest write and move: the finalizer
// holds it from writing the new manifest to the end of encrypt_tracks_into_vault.
std::mutex& vault_finalize_lock();

// The vault folder with its missing parents. Errors: "vault-map maken: <folder>: …".
Status create_vault_folder(const fs::path& vault_folder);

// The entry of a plain track file that still waits to be moved: "mic.wav" gives name "mic",
// file "mic.wav.age", planned. `wav_file` ends in ".wav".
TrackEntry planned_track(std::string_view wav_file);
// The plain file a track is encrypted from: its `file` less a final ".age".
std::string plain_file_of(const TrackEntry& track);

// What a planned track's move does next, from what stands on disk.
enum class Presence { file, other, absent, unreadable };
enum class MoveStep {
    clear_plan,  // the encrypted copy is there: delete a leftover plain file, plan done
    drop_entry,  // the plain file is gone and nothing was encrypted: the track leaves the list
    encrypt,     // encrypt the plain file into the vault
    stop,        // a status could not be read: decide nothing, end the run
};
MoveStep next_move_step(Presence target, Presence source);

// Encrypts every planned track of `manifest` from `plain_folder` into `vault_folder`, the
// tracks at once, and writes the manifest with the finished ones; then cleans the plain folder,
// clears `bezig` and writes it once more. Answers the manifest as last written. A run that
// fails writes the tracks it finished, `bezig` still true; running it again continues.
// Errors: "geen enkel spoor van deze opname is nog te vinden" (no track at the start: nothing
// written; every planned track vanished: written with an empty list), "platte bron wissen: …",
// "bestandsstatus lezen: <path>: …", "spoor versleutelen: <mic.wav>: …", the manifest's write
// errors.
Result<Manifest> encrypt_tracks_into_vault(const fs::path& vault_folder, const fs::path& plain_folder,
                                           Manifest manifest, const files::Hooks& hooks = files::default_hooks());

// Removes the plain folder when only its meta.json (or meta.json.tmp) is left; otherwise, or
// when the removal fails, it stays with a warning (crash recovery looks there at the next
// start). Reports nothing.
void cleanup_plain_recording_dir(const fs::path& plain_folder, const files::Hooks& hooks = files::default_hooks());

// Under vault_finalize_lock: reads the manifest and, when its move is unfinished, finishes it;
// a finished one is left alone. For the sync pass, with plain_folder recordings/<local_id>.
// Errors: those of read_manifest and encrypt_tracks_into_vault.
Status finish_pending_encryption(const fs::path& vault_folder, const fs::path& plain_folder,
                                 const files::Hooks& hooks = files::default_hooks());

}  // namespace tolmare::vault
