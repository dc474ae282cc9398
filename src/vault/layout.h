#pragma once
// What the data folder holds for recordings, the vault and notes:
//   recordings/<local_id>/{mic.wav, system.wav, meta.json}  the plain recording while it runs
//   vault/<local_id>/{manifest.json, <track>.wav.age}       one finished, encrypted recording
//   notities/<local_id>/{notes.age, meta.json}              the notes typed during a recording
// <local_id> always passed check_recording_id, so no identity reaches outside its folder.

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "common/error.h"

namespace tolmare::vault {

namespace fs = std::filesystem;

inline constexpr const char* recordings_dir_name = "recordings";
inline constexpr const char* vault_dir_name = "vault";
inline constexpr const char* notes_dir_name = "notities";
inline constexpr const char* manifest_file_name = "manifest.json";
inline constexpr const char* meta_file_name = "meta.json";

// The identity trimmed of Unicode white space; it must then be non-empty and only
// A-Z a-z 0-9 - _, else "ongeldige opname-id".
Result<std::string> check_recording_id(std::string_view text);

// The identity of a recording that starts at `millis` (Unix milliseconds), as decimal text.
// While that identity already names a folder under `recordings`, `vault` or `notities` in
// `data_dir`, the next millisecond is taken: a repeated identity would reuse an older
// recording's folder and overwrite its tracks and manifest (a clock set back, or set before
// 1970, which gives 0).
std::string make_local_id(std::uint64_t millis, const fs::path& data_dir);

// <data_folder>/notities/<checked id>; the error of check_recording_id unchanged.
Result<fs::path> note_dir(const fs::path& data_folder, std::string_view local_id);

// The entries of `dir` that are folders, a link to a folder included, sorted by name. An entry
// whose status cannot be read is skipped; a folder that cannot be listed is an error.
Result<std::vector<fs::path>> list_subfolders(const fs::path& dir);

}  // namespace tolmare::vault
