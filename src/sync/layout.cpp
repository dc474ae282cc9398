/*
 * Turns recording ids into note folder paths and lists the folders in a directory; an id is
 * checked before it is joined to a path, so it cannot bring in a separator or a dot.
 */
#include "sync/layout.h"

#include <algorithm>

#include "common/atomic_file.h"
#include "common/text.h"

namespace tolmare::sync {

namespace {

bool is_id_char(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
}

}  // namespace

Result<std::string> check_recording_id(std::string_view text) {
    const std::string_view id = text::trim(text);
    // all_of accepts an empty range, hence the separate empty test. " ab_1 " gives "ab_1"; "a/b",
    // ".." and blanks give the error.
    if (id.empty() || !std::all_of(id.begin(), id.end(), is_id_char)) return Error("ongeldige opname-id");
    return std::string(id);
}

Result<fs::path> note_dir(const fs::path& data_folder, std::string_view local_id) {
    auto id = check_recording_id(local_id);
    if (!id) return std::move(id).error();
    return data_folder / notes_dir_name / id.value();
}

Result<std::vector<fs::path>> list_subfolders(const fs::path& dir) {
    auto entries = files::list_dir(dir);
    if (!entries) return std::move(entries).error();
    std::vector<fs::path> folders;
    for (auto& entry : entries.value()) {
        std::error_code ec;
        // With `ec` a failed type query yields false, so that entry is left out instead of
        // throwing.
        if (fs::is_directory(entry, ec)) folders.push_back(std::move(entry));
    }
    return folders;
}

}  // namespace tolmare::sync
