#pragma once
// Safe whole-file writes and removals shared by every module.
//
// write_atomic writes `<target>.tmp`, forces it to disk, renames it over the target and forces
// the folder to disk, so the target always holds either its old or its new content. Every step
// is retried on the transient errors below with a fixed schedule; any other error fails at once.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <span>
#include <string_view>
#include <vector>

#include "common/error.h"

namespace tolmare::files {

namespace fs = std::filesystem;

// The steps a test may make fail, with the path they act on.
enum class Step { open, write, sync, rename, unlink, rmdir, mkdir, list };

// Test seam: `fault` answers an errno to fail the step with (0 lets it run); `sleep` replaces
// the retry's sleep. Production code uses the defaults.
struct Hooks {
    std::function<int(Step, const fs::path&)> fault;
    std::function<void(std::chrono::milliseconds)> sleep;
};
const Hooks& default_hooks();

// 10 attempts; the sleeps before the retries: 25, 50, 100, then 200 ms (1375 ms at most).
inline constexpr int max_attempts = 10;
std::chrono::milliseconds retry_delay(int retry_index);

// Errors that a moment's wait can cure: another process holding the file or a lock on it.
bool is_transient(const std::error_code& code);

fs::path tmp_path(const fs::path& path);

Status write_atomic(const fs::path& target, std::span<const std::uint8_t> data,
                    const Hooks& hooks = default_hooks());
Status write_atomic(const fs::path& target, std::string_view data, const Hooks& hooks = default_hooks());

// Renames, replacing an existing `to`.
Status rename_with_retry(const fs::path& from, const fs::path& to, const Hooks& hooks = default_hooks());
// Renames only when `to` does not exist (EEXIST otherwise); never replaces anything.
Status rename_noreplace_with_retry(const fs::path& from, const fs::path& to,
                                   const Hooks& hooks = default_hooks());
// A file that does not exist counts as removed.
Status remove_file_with_retry(const fs::path& path, const Hooks& hooks = default_hooks());
// Removes `dir` and everything in it; in every folder the entries whose names begin with
// `prefix` go last. A symbolic link is removed itself, never followed; a missing folder counts
// as removed.
Status remove_dir_all_last(const fs::path& dir, std::string_view prefix, const Hooks& hooks = default_hooks());

// The entries of a folder sorted by name, so "listing order" is the same on every machine.
// The whole content of a file, read through EINTR.
Result<std::string> read_whole(const fs::path& path);

Result<std::vector<fs::path>> list_dir(const fs::path& dir, const Hooks& hooks = default_hooks());

}  // namespace tolmare::files
