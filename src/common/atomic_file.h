#pragma once
// Replacing files whole and removing them, for every module, on the file kit (common/files.h).
//
// write_atomic writes `<target>.tmp`, forces it to disk, renames it over the target and forces
// the folder to disk, so the target always holds either its old or its new content. TmpFile
// does the same for content written piece by piece under a temporary name of the caller's.
// Every step of write_atomic and of the renames and removals here is retried on the transient
// errors below with a fixed schedule; any other error fails at once.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <span>
#include <string_view>
#include <vector>

#include "common/error.h"
#include "common/files.h"

namespace tolmare::files {

// 10 attempts; the sleeps before the retries: 25, 50, 100, then 200 ms (1375 ms at most).
inline constexpr int max_attempts = 10;
std::chrono::milliseconds retry_delay(int retry_index);

// Errors that a moment's wait can cure: another process holding the file or a lock on it.
bool is_transient(const std::error_code& code);

// "<path>.tmp", the temporary name of write_atomic.
fs::path tmp_path(const fs::path& path);

// Replaces `target` with `data`; the folder sync after the rename counts as part of it.
Status write_atomic(const fs::path& target, std::span<const std::uint8_t> data,
                    const Hooks& hooks = default_hooks());
Status write_atomic(const fs::path& target, std::string_view data, const Hooks& hooks = default_hooks());

// A new file under a temporary name, moved over its target once it is complete. Dropped
// before it is placed, the temporary file is removed (once, its own error ignored).
class TmpFile {
public:
    // Creates `tmp`, mode 0600, refusing a name that exists.
    static Result<TmpFile> create(fs::path tmp, const Hooks& hooks = default_hooks());
    TmpFile(TmpFile&& other) noexcept;
    TmpFile& operator=(TmpFile&&) = delete;
    ~TmpFile();

    const Fd& fd() const { return fd_; }
    const fs::path& path() const { return path_; }
    // Appends `data`. Once a few MiB are in, the disk is asked to begin on them, so that a
    // large file is mostly on disk by the time finish() waits for it.
    Status write(std::span<const std::uint8_t> data);
    // Forces the content to disk and closes the file.
    Status finish();
    // Renames the finished file to `target` (replacing what is there, or with Replace::no
    // refusing an existing target), then syncs the folder. Once the rename is done nothing is
    // removed any more, even when the folder sync fails: placed() tells.
    enum class Replace { yes, no };
    Status place(const fs::path& target, Replace replace = Replace::yes);
    bool placed() const { return placed_; }

private:
    TmpFile(Fd fd, fs::path path, const Hooks& hooks) : fd_(std::move(fd)), path_(std::move(path)), hooks_(&hooks) {}
    Fd fd_;
    fs::path path_;
    const Hooks* hooks_;
    bool placed_ = false;
    std::uint64_t written_ = 0;      // bytes written so far
    std::uint64_t handed_over_ = 0;  // of them, those the disk was asked to begin on
};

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

}  // namespace tolmare::files
