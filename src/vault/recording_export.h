#pragma once
// Exporting a recording: every track still in the vault, decrypted into a folder of its own in
// the user's Downloads folder, Tolmare-opname-<local_id>/<track name>.wav. Each track goes chunk
// by chunk into a temporary file beside its target and is renamed over it only once the whole
// track has decrypted, so a three-hour track never sits in memory and a damaged track never
// replaces an earlier export. Nothing in the data folder changes.

#include <filesystem>
#include <string_view>

#include "common/error.h"

namespace tolmare::vault {

namespace fs = std::filesystem;

inline constexpr const char* nothing_to_export_text = "er staat geen spoor meer in de vault om te exporteren";

// The export folder under `downloads`, created when missing (an existing one is used; its files
// of the same names are replaced), named by `local_id` whatever the manifest says (a manifest
// copied from another recording exports this folder's tracks here, never into the other's
// folder). Errors: "ongeldige opname-id", those of read_folder_manifest,
// "exportmap maken: <folder>: …", "spoor <name> ontsleutelen: …", "export schrijven: <file>: …"
// (tracks exported before stay), nothing_to_export_text (the folder goes again when empty).
Result<fs::path> export_recording(const fs::path& data_folder, std::string_view local_id, const fs::path& downloads);

}  // namespace tolmare::vault
