#pragma once
// Deleting a recording from the device at the user's request. Only a recording that the
// upload will never send again may go: one the server completed (`afgerond`) or one held back
// with a reason (`geblokkeerd`). Its notes stay while they still wait for the server.

#include <filesystem>
#include <functional>
#include <string_view>

#include "common/error.h"

namespace tolmare::vault {

namespace fs = std::filesystem;

inline constexpr const char* still_waiting_text = "deze opname wacht nog op verzending en wordt niet verwijderd";

// What the delete needs of the notes store, by the recording's local_id.
struct RecordingNotes {
    std::function<bool(std::string_view local_id)> pending;  // its note still waits to be sent
    std::function<Status(std::string_view local_id)> remove;
};

// Removes vault/<id> with manifest.json last, then the recording's notes unless they are
// pending; a manifest that names another recording counts as blocked (read_folder_manifest).
// Errors: "ongeldige opname-id", those of read_folder_manifest, still_waiting_text (nothing
// changed), "opname wissen: <folder>: …" (what is left keeps its manifest.json), those of
// `notes.remove` (the recording is gone by then).
Status delete_recording(const fs::path& data_folder, std::string_view local_id, const RecordingNotes& notes);

}  // namespace tolmare::vault
