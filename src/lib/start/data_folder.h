#pragma once
// Preparation of the per-user data folder before anything else touches stored data: the move
// of an older folder's content into it, owner-only access, and the single-instance lock that
// decides whether this process is the primary instance.

#include <cstdint>
#include <filesystem>
#include <optional>

#include "common/atomic_file.h"
#include "common/error.h"
#include "platform/instance_lock.h"

namespace tolmare::lib {

namespace fs = std::filesystem;

struct LockOutcome {
    std::optional<platform::LockFile> lock_file;
    bool primary = true;
};

struct PreparedFolder {
    fs::path data_dir;
    std::optional<platform::LockFile> lock_file;
    bool primary = true;
};

// Location, migration, creation, access rights and lock, in that order. Only an undeterminable
// data folder is an error; everything else is logged and start-up goes on.
Result<PreparedFolder> prepare_data_folder(const files::Hooks& hooks = files::default_hooks());

// Moves every entry of `old_dir` into `new_dir` and answers how many were moved. Nothing in
// `new_dir` is ever replaced; what cannot be moved stays in `old_dir` for the next start.
std::uint64_t migrate_data_folder(const fs::path& old_dir, const fs::path& new_dir,
                                  const files::Hooks& hooks = files::default_hooks());
// Copies a file, a symbolic link or a folder tree to `target` without replacing anything (an
// existing folder is filled). On failure it removes what it created itself, never more.
Status copy_dir_recursive(const fs::path& source, const fs::path& target,
                          const files::Hooks& hooks = files::default_hooks());
void narrow_data_folder_access(const fs::path& data_dir);
LockOutcome take_single_instance_lock(const fs::path& data_dir);

}  // namespace tolmare::lib
