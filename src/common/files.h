#pragma once
// The file kit every module writes durable files with: one descriptor type, one write loop,
// one flush, one folder sync and one place where the test seam is consulted.
//
//   Fd             a descriptor that closes itself (move-only)
//   open_file      open(2) with O_CLOEXEC; create_file for a new file, 0600 unless told
//   write_all      the whole buffer: short writes go on, EINTR is retried, a write that takes
//                  nothing fails with EIO instead of spinning; pwrite_all at an offset
//   Appender       buffered appends, one write(2) per full buffer
//   flush_to_disk  fsync(2); flush_and_close also closes (the descriptor goes either way);
//                  start_writeback lets the disk begin early
//   sync_folder    makes renames and creations in a folder durable
//   status         lstat(2), stat(2) or fstat(2); read_full, read_whole, list_names, list_dir
//
// Whole-file replacement through a temporary file and the renames and removals with retries
// build on this in common/atomic_file.h.
//
// Every failure is answered as the operating system's error (Error::from_errno) without
// context: the caller adds the phrase of what it was doing. A folder sync reports its failure
// like any other step, except EINVAL, the answer of a file system that cannot sync folders at
// all, which counts as done.
//
// Faults: each system call first asks `Hooks::fault` for its step and path (through
// `injected`, and nowhere else); an answered errno fails the call as the system would have, an
// injected EINTR included (it is retried). `Hooks::write_size` lets a test cut writes short.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <sys/stat.h>
#include <sys/types.h>
#include <vector>

#include "common/error.h"

namespace tolmare::files {

namespace fs = std::filesystem;

// The steps a test may make fail, with the path they act on.
enum class Step { open, write, sync, rename, unlink, rmdir, mkdir, list, stat };

// Test seam. `fault` answers an errno to fail the step with (0 lets it run); `sleep` replaces
// the retry's sleep; `write_size` answers how many of `wanted` bytes the next write may take
// (0 imitates a write that takes nothing). Production code uses the defaults.
struct Hooks {
    std::function<int(Step, const fs::path&)> fault;
    std::function<void(std::chrono::milliseconds)> sleep;
    std::function<std::size_t(const fs::path&, std::size_t wanted)> write_size;
};
const Hooks& default_hooks();

// The errno `hooks` inject into `step` on `path`, 0 for none.
int injected(const Hooks& hooks, Step step, const fs::path& path);

class Fd {
public:
    Fd() = default;
    explicit Fd(int fd) : fd_(fd) {}
    Fd(Fd&& other) noexcept : fd_(other.release()) {}
    Fd& operator=(Fd&& other) noexcept;
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    ~Fd() { (void)close(); }

    int get() const { return fd_; }
    bool is_open() const { return fd_ >= 0; }
    int release();
    // Closes now; answers 0 or close's errno. EINTR counts as closed: on Linux the descriptor
    // is gone either way, so close is never repeated.
    int close();

private:
    int fd_ = -1;
};

// open(2) with O_CLOEXEC added, retried on EINTR. Step::open.
Result<Fd> open_file(const fs::path& path, int flags, const Hooks& hooks = default_hooks());

// The mode of every file the client writes for its user alone: the vault's, and the exports
// it saves outside it (a report or a decrypted recording is no less private than its source).
inline constexpr mode_t private_file_mode = 0600;

// Whether create_file may reuse a name that exists.
enum class Existing { refuse, truncate };
// Creates a file for writing with O_NOFOLLOW (a link planted at the name is never written
// through) and `mode`; Existing::refuse fails with EEXIST on any existing name.
Result<Fd> create_file(const fs::path& path, Existing existing, mode_t mode = private_file_mode,
                       const Hooks& hooks = default_hooks());

// Writes all of `data` at the file position. Step::write before every write(2).
Status write_all(const Fd& fd, const fs::path& path, std::span<const std::uint8_t> data,
                 const Hooks& hooks = default_hooks());
Status write_all(const Fd& fd, const fs::path& path, std::string_view data, const Hooks& hooks = default_hooks());
// Writes all of `data` at `offset` (pwrite(2)); the file position stays. Step::write.
Status pwrite_all(const Fd& fd, const fs::path& path, std::span<const std::uint8_t> data, std::uint64_t offset,
                  const Hooks& hooks = default_hooks());

// Asks the system to start writing `length` bytes from `offset` to disk now, without waiting
// for them (sync_file_range(2) with SYNC_FILE_RANGE_WRITE). Only a head start for a later
// flush_to_disk, which alone makes the bytes durable: a system that cannot does nothing.
void start_writeback(const Fd& fd, std::uint64_t offset, std::uint64_t length);

// fsync(2), retried on EINTR. Step::sync.
Status flush_to_disk(const Fd& fd, const fs::path& path, const Hooks& hooks = default_hooks());
// flush_to_disk, then close; the first failure is answered and the descriptor is closed
// either way.
Status flush_and_close(Fd& fd, const fs::path& path, const Hooks& hooks = default_hooks());

// fsync(2) of the folder `dir` (the current folder when empty). Step::sync on `dir`.
Status sync_folder(const fs::path& dir, const Hooks& hooks = default_hooks());
// sync_folder of the folder that holds `path`.
Status sync_parent(const fs::path& path, const Hooks& hooks = default_hooks());

// lstat(2), or stat(2) with Links::follow. Step::stat.
enum class Links { no_follow, follow };
Result<struct stat> status(const fs::path& path, const Hooks& hooks = default_hooks(),
                           Links links = Links::no_follow);

// fstat(2) of an open file. Step::stat on `path`.
Result<struct stat> status(const Fd& fd, const fs::path& path, const Hooks& hooks = default_hooks());

// Reads from the file position until `out` is full or the file ends; answers how much it read.
// EINTR is retried.
Result<std::size_t> read_full(const Fd& fd, std::span<std::uint8_t> out);

// The whole content of a file, read through EINTR.
Result<std::string> read_whole(const fs::path& path);
// The names in the folder open at `dir_fd` (which stays open), without "." and "..", sorted
// by their bytes. Step::list on `dir`.
Result<std::vector<std::string>> list_names(int dir_fd, const fs::path& dir, const Hooks& hooks = default_hooks());
// The entries of a folder sorted by name, so "listing order" is the same on every machine.
// Step::list.
Result<std::vector<fs::path>> list_dir(const fs::path& dir, const Hooks& hooks = default_hooks());

// Appends to the file behind `fd` through a buffer of `capacity` bytes: data reaches the
// file (not the disk) when the buffer is full and at flush(). The descriptor and the hooks
// must outlive it; what is still buffered when it goes is lost, so flush() first.
class Appender {
public:
    Appender(const Fd& fd, fs::path path, std::size_t capacity, const Hooks& hooks = default_hooks());
    Status append(std::span<const std::uint8_t> data);
    Status flush();
    // Every byte appended so far, buffered ones included.
    std::uint64_t appended() const { return appended_; }

private:
    const Fd& fd_;
    fs::path path_;
    const Hooks& hooks_;
    std::vector<std::uint8_t> buffer_;
    std::size_t capacity_;
    std::uint64_t appended_ = 0;
};

}  // namespace tolmare::files
