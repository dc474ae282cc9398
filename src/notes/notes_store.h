#pragma once
// The notes on the device: one folder per recording, notities/<local_id>/, holding the whole
// note text encrypted to the vault identity (notes.age, replaced whole at every save) and its
// NotitieMeta (meta.json). A note stays until the server has confirmed its newest revision.
//
// Every read-modify-write of a note folder holds notes_lock for its whole body, so a save and
// a confirmation never overwrite each other's meta.json. The lock is not re-entrant: the
// operations below that take it never call one another. Only the pending list reads without
// it; a note that changes between the list and read_note is read in its newer form.
//
// How the sync pass uses them: list_pending_notes, then read_note for each and send its text
// with its `revisie`. Accepted: confirm_note with the revision sent and the server's revision.
// Conflict: fetch the server's text; equal to ours, confirm_note; else mark_note_conflict with
// the server's revision. Conversation unknown to the server: delete_note_dir. Once a
// recording's conversation is known: link_note_to_conversation with it and the current
// server's fingerprint.

#include <cstdint>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/error.h"
#include "notes/note_meta.h"

namespace tolmare::notes {

namespace fs = std::filesystem;

inline constexpr const char* notes_file_name = "notes.age";

// The one process-wide lock of every note folder (see above).
std::mutex& notes_lock();

// The caller holds notes_lock. Errors: "notitiemanifest lezen: <folder>: …", "notitiemanifest
// parsen: …".
Result<NotitieMeta> read_note_meta(const fs::path& note_folder);
// The caller holds notes_lock; the folder must exist. Errors: "notitiemanifest schrijven:
// <folder>/meta.json: …".
Status write_note_meta(const NotitieMeta& meta, const fs::path& note_folder);

// The pending notes among `listing` (the entries of notities, in that order). Entries that are
// no folder are passed over; an unreadable meta.json is passed over with a warning. No lock.
std::vector<NotitieMeta> note_meta_iter(const std::vector<fs::path>& listing);
// Every pending note of the data folder in sending order (sent_before). Never fails: a missing
// or unlistable notities folder gives none. No lock.
std::vector<NotitieMeta> list_pending_notes(const fs::path& data_folder);

struct Note {
    std::string text;  // invalid UTF-8 replaced by U+FFFD
    NotitieMeta meta;
};

// The rest take notes_lock themselves and fail with "ongeldige opname-id" for an id that
// check_recording_id refuses.

// None when the note has no meta.json. Errors: those of read_note_meta, "notities
// ontsleutelen: …".
Result<std::optional<Note>> read_note(const fs::path& data_folder, std::string_view local_id);
// Sets `conflict` and the server's revision. A missing meta.json is an error.
Status mark_note_conflict(const fs::path& data_folder, std::string_view local_id, std::uint64_t server_revisie);
// Records that the server confirmed revision `sent`; answers true when that was the newest one
// and the folder is gone ("notitiemap wissen: <folder>: …"), false when a newer save waits. A
// missing meta.json is an error.
Result<bool> confirm_note(const fs::path& data_folder, std::string_view local_id, std::uint64_t sent,
                          std::uint64_t server_revisie);
// Removes the note folder, meta.json last, whatever it holds; no folder is no work.
// Errors: "notitiemap wissen: <folder>: …".
Status delete_note_dir(const fs::path& data_folder, std::string_view local_id);
// Binds the note to the conversation on the server with `fingerprint`; a new binding makes the
// note pending again. No note, or already bound there: nothing is written.
Status link_note_to_conversation(const fs::path& data_folder, std::string_view local_id,
                                 std::int64_t conversation_id, std::string_view fingerprint);

}  // namespace tolmare::notes
