/*
 * Decides which names may become folders under the data folder and builds paths from them.
 * check_recording_id is the gate for ids that come in as text, and note_dir passes through it
 * before joining a path. make_local_id produces digits only, so its ids satisfy the same rule.
 */
#include "vault/layout.h"

#include <algorithm>
#include <limits>
#include <system_error>

#include "common/atomic_file.h"
#include "common/text.h"

namespace tolmare::vault {

namespace {

// Without '.' and '/' an id can be neither ".." nor a path of several parts.
bool is_id_char(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
}

// Any entry there, a dangling link included, makes the name taken. A folder that cannot be
// searched counts as free: every name would fail alike, and creating the recording folder
// then reports the cause.
bool taken(const fs::path& p) {
    std::error_code ec;
    const auto st = fs::symlink_status(p, ec);
    return !ec && st.type() != fs::file_type::not_found;
}

}  // namespace

Result<std::string> check_recording_id(std::string_view text) {
    const std::string_view id = text::trim(text);
    if (id.empty() || !std::all_of(id.begin(), id.end(), is_id_char)) return Error("ongeldige opname-id");
    return std::string(id);
}

// The id is looked up but no folder is created, so a second call gives the same id until the
// caller creates one. If 1000 exists under `vault` and 1001 under `notities`, a start at 1000
// gives "1002".
std::string make_local_id(std::uint64_t millis, const fs::path& data_dir) {
    const fs::path recordings = data_dir / recordings_dir_name;
    const fs::path vault = data_dir / vault_dir_name;
    const fs::path notes = data_dir / notes_dir_name;
    for (;;) {
        std::string id = std::to_string(millis);
        // The largest value is returned unchecked, because the next step would wrap to 0.
        if (millis == std::numeric_limits<std::uint64_t>::max()) return id;
        if (!taken(recordings / id) && !taken(vault / id) && !taken(notes / id)) return id;
        ++millis;
    }
}

Result<fs::path> note_dir(const fs::path& data_folder, std::string_view local_id) {
    auto id = check_recording_id(local_id);
    if (!id) return std::move(id).error();
    // Joins the trimmed id, not the text passed in: " 17 " leads to the folder 17.
    return data_folder / notes_dir_name / id.value();
}

Result<std::vector<fs::path>> list_subfolders(const fs::path& dir) {
    auto entries = files::list_dir(dir);
    if (!entries) return std::move(entries).error();
    std::vector<fs::path> folders;
    for (auto& entry : entries.value()) {
        std::error_code ec;
        // is_directory follows links, and gives false when it sets `ec`, so a failed status simply
        // leaves the entry out.
        if (fs::is_directory(entry, ec)) folders.push_back(std::move(entry));
    }
    return folders;
}

}  // namespace tolmare::vault
