#pragma once
// The single-instance lock: an exclusive flock on a file in the data folder, held for the
// life of the process and released by the system when the process ends, also after a crash.

#include <filesystem>
#include <variant>

#include "common/error.h"

namespace tolmare::platform {

// An open lock file; closing it releases the lock. Move-only.
class LockFile {
public:
    explicit LockFile(int fd) : fd_(fd) {}
    LockFile(LockFile&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }
    LockFile& operator=(LockFile&& other) noexcept;
    LockFile(const LockFile&) = delete;
    LockFile& operator=(const LockFile&) = delete;
    ~LockFile();
    int fd() const { return fd_; }

private:
    int fd_;
};

// Opens (creating when missing, never truncating) the lock file, close-on-exec so that no
// child process inherits the lock.
Result<LockFile> open_lock_file(const std::filesystem::path& path);

enum class LockAttempt { taken, held_elsewhere };
// Tries the exclusive lock without waiting.
Result<LockAttempt> try_lock_exclusive(const LockFile& file);
// Waits for the exclusive lock; it is released when the file is closed.
Status lock_exclusive(const LockFile& file);

}  // namespace tolmare::platform
