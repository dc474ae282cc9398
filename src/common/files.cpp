/*
 * Wraps the POSIX file calls so that failures come back as values built from errno. Where a hook
 * is consulted, it is asked before the system call it stands for. Sequential and positioned writes
 * share write_loop, which calls hooked_write until the data is gone, so short writes are handled
 * in one place. Descriptors travel in Fd, which closes them on early returns. Appender sits on top
 * of write_all and hands bytes to the file, not to the disk; durability takes flush_to_disk for
 * the content and sync_folder for the name.
 */
#include "common/files.h"

#include <algorithm>
#include <cerrno>
#include <dirent.h>
#include <fcntl.h>
#include <thread>
#include <unistd.h>

namespace tolmare::files {

namespace {

Status status_of(int err) {
    if (err == 0) return {};
    return Error::from_errno(err);
}

// One write(2) or pwrite(2) behind the hooks: answers the bytes taken, or -1 with errno set.
template <class Call>
ssize_t hooked_write(const Hooks& hooks, const fs::path& path, std::size_t wanted, Call&& call) {
    // The fault is passed on through errno, so write_loop treats it exactly like a real failure,
    // with EINTR retried.
    if (const int err = injected(hooks, Step::write, path)) {
        errno = err;
        return -1;
    }
    // The minimum lets the hook only shorten a write, so the call cannot read past the data.
    if (hooks.write_size) wanted = std::min(wanted, hooks.write_size(path, wanted));
    return call(wanted);
}

// Runs `write_some(done, wanted)` until all of `size` bytes are taken.
template <class WriteSome>
Status write_loop(std::size_t size, WriteSome&& write_some) {
    std::size_t done = 0;
    while (done < size) {
        // With 10 bytes of which the first call takes 4, the next round asks for 6 starting at 4.
        const ssize_t n = write_some(done, size - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            return Error::from_errno(errno);
        }
        // Never for a regular file; without this a full device that takes nothing would spin.
        if (n == 0) return Error::from_errno(EIO);
        done += static_cast<std::size_t>(n);
    }
    return {};
}

}  // namespace

const Hooks& default_hooks() {
    // One static object for the whole process, so a reference kept by an Appender stays valid. The
    // empty write_size leaves writes at full length.
    static const Hooks hooks{
        [](Step, const fs::path&) { return 0; },
        [](std::chrono::milliseconds delay) { std::this_thread::sleep_for(delay); },
        {},
    };
    return hooks;
}

int injected(const Hooks& hooks, Step step, const fs::path& path) {
    return hooks.fault ? hooks.fault(step, path) : 0;
}

Fd& Fd::operator=(Fd&& other) noexcept {
    // Without this test a self-move would close the descriptor and then take over -1.
    if (this != &other) {
        (void)close();
        fd_ = other.release();
    }
    return *this;
}

int Fd::release() {
    // Ownership passes to the caller; the -1 left behind makes a later close() or the destructor
    // do nothing.
    const int fd = fd_;
    fd_ = -1;
    return fd;
}

int Fd::close() {
    if (fd_ < 0) return 0;
    const int err = ::close(fd_) == 0 || errno == EINTR ? 0 : errno;
    // Reset even when close failed: the system may hand the same number to another file, which a
    // second close would then hit.
    fd_ = -1;
    return err;
}

Result<Fd> open_file(const fs::path& path, int flags, const Hooks& hooks) {
    if (const int err = injected(hooks, Step::open, path)) return Error::from_errno(err);
    for (;;) {
        // The mode counts only when `flags` holds O_CREAT, and the process umask can narrow it
        // further.
        const int fd = ::open(path.c_str(), flags | O_CLOEXEC, 0600);
        if (fd >= 0) return Fd(fd);
        if (errno != EINTR) return Error::from_errno(errno);
    }
}

Result<Fd> create_file(const fs::path& path, Existing existing, mode_t mode, const Hooks& hooks) {
    if (const int err = injected(hooks, Step::open, path)) return Error::from_errno(err);
    // With O_TRUNC an existing file loses its content but keeps its permissions, since `mode`
    // applies only to a file this call creates.
    const int flags = O_WRONLY | O_CREAT | O_CLOEXEC | O_NOFOLLOW | (existing == Existing::refuse ? O_EXCL : O_TRUNC);
    for (;;) {
        const int fd = ::open(path.c_str(), flags, mode);
        if (fd >= 0) return Fd(fd);
        if (errno != EINTR) return Error::from_errno(errno);
    }
}

Status write_all(const Fd& fd, const fs::path& path, std::span<const std::uint8_t> data, const Hooks& hooks) {
    return write_loop(data.size(), [&](std::size_t done, std::size_t wanted) {
        // write(2) moves the file position itself, so only the pointer into the data advances by
        // `done`.
        return hooked_write(hooks, path, wanted, [&](std::size_t n) { return ::write(fd.get(), data.data() + done, n); });
    });
}

Status write_all(const Fd& fd, const fs::path& path, std::string_view data, const Hooks& hooks) {
    return write_all(fd, path, std::span(reinterpret_cast<const std::uint8_t*>(data.data()), data.size()), hooks);
}

Status pwrite_all(const Fd& fd, const fs::path& path, std::span<const std::uint8_t> data, std::uint64_t offset,
                  const Hooks& hooks) {
    return write_loop(data.size(), [&](std::size_t done, std::size_t wanted) {
        return hooked_write(hooks, path, wanted, [&](std::size_t n) {
            // pwrite(2) leaves the position alone, so the offset must advance too: from offset 100
            // with 4 bytes taken, the next call writes at 104.
            return ::pwrite(fd.get(), data.data() + done, n, static_cast<off_t>(offset + done));
        });
    });
}

void start_writeback(const Fd& fd, std::uint64_t offset, std::uint64_t length) {
    (void)::sync_file_range(fd.get(), static_cast<off64_t>(offset), static_cast<off64_t>(length), SYNC_FILE_RANGE_WRITE);
}

Status flush_to_disk(const Fd& fd, const fs::path& path, const Hooks& hooks) {
    if (const int err = injected(hooks, Step::sync, path)) return Error::from_errno(err);
    while (::fsync(fd.get()) != 0)
        if (errno != EINTR) return Error::from_errno(errno);
    return {};
}

Status flush_and_close(Fd& fd, const fs::path& path, const Hooks& hooks) {
    auto flushed = flush_to_disk(fd, path, hooks);
    // Closed before the flush result is looked at, so a failed flush does not leave the descriptor
    // open. Its error still wins over one from close.
    const int closed = fd.close();
    if (!flushed) return flushed;
    return status_of(closed);
}

Status sync_folder(const fs::path& dir_in, const Hooks& hooks) {
    // The parent_path of a bare name such as "a.txt" is empty, and open(2) refuses an empty path.
    const fs::path dir = dir_in.empty() ? fs::path(".") : dir_in;
    if (const int err = injected(hooks, Step::sync, dir)) return Error::from_errno(err);
    const int raw = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (raw < 0) return Error::from_errno(errno);
    Fd folder(raw);
    while (::fsync(folder.get()) != 0) {
        if (errno == EINVAL) return {};  // a file system that cannot sync folders
        if (errno != EINTR) return Error::from_errno(errno);
    }
    return {};
}

Status sync_parent(const fs::path& path, const Hooks& hooks) { return sync_folder(path.parent_path(), hooks); }

Result<struct stat> status(const fs::path& path, const Hooks& hooks, Links links) {
    if (const int err = injected(hooks, Step::stat, path)) return Error::from_errno(err);
    struct stat st {};
    // With lstat a symbolic link is described itself, so a dangling link still answers a status;
    // stat would fail on it.
    const int r = links == Links::follow ? ::stat(path.c_str(), &st) : ::lstat(path.c_str(), &st);
    if (r != 0) return Error::from_errno(errno);
    return st;
}

Result<std::vector<std::string>> list_names(int dir_fd, const fs::path& dir, const Hooks& hooks) {
    if (const int err = injected(hooks, Step::list, dir)) return Error::from_errno(err);
    // Opens the folder anew instead of using dup: closedir closes this descriptor and not the
    // caller's, and the listing starts at the first entry whatever was read through dir_fd.
    const int own_fd = ::openat(dir_fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (own_fd < 0) return Error::from_errno(errno);
    DIR* listing = ::fdopendir(own_fd);
    if (!listing) {
        // Saved first because close may overwrite errno. A failed fdopendir has not taken over
        // own_fd, so it is closed by hand.
        const int err = errno;
        ::close(own_fd);
        return Error::from_errno(err);
    }
    std::vector<std::string> names;
    int err = 0;
    for (;;) {
        // readdir answers null both at the end and on an error; only an errno cleared before each
        // call tells them apart.
        errno = 0;
        const dirent* entry = ::readdir(listing);
        if (!entry) {
            err = errno;
            break;
        }
        const std::string_view name = entry->d_name;
        if (name == "." || name == "..") continue;
        names.emplace_back(name);
    }
    ::closedir(listing);
    // Checked after closedir so the stream is released on failure too. A listing cut short by an
    // error is dropped, not answered in part.
    if (err != 0) return Error::from_errno(err);
    // std::string compares its chars as unsigned bytes.
    std::sort(names.begin(), names.end());
    return names;
}

Result<std::vector<fs::path>> list_dir(const fs::path& dir, const Hooks& hooks) {
    const int raw = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (raw < 0) return Error::from_errno(errno);
    const Fd folder(raw);
    // The Step::list fault is asked in there, after the folder has been opened.
    auto names = list_names(folder.get(), dir, hooks);
    if (!names) return std::move(names).error();
    std::vector<fs::path> paths;
    paths.reserve(names->size());
    for (const auto& name : *names) paths.push_back(dir / name);
    return paths;
}

Result<struct stat> status(const Fd& fd, const fs::path& path, const Hooks& hooks) {
    if (const int err = injected(hooks, Step::stat, path)) return Error::from_errno(err);
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0) return Error::from_errno(errno);
    return st;
}

// An answer smaller than out.size() means the file ended first; that is not an error, so callers
// needing an exact length must compare.
Result<std::size_t> read_full(const Fd& fd, std::span<std::uint8_t> out) {
    std::size_t got = 0;
    while (got < out.size()) {
        const ssize_t n = ::read(fd.get(), out.data() + got, out.size() - got);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return Error::from_errno(errno);
        if (n == 0) break;
        got += static_cast<std::size_t>(n);
    }
    return got;
}

Result<std::string> read_whole(const fs::path& path) {
    const int raw = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (raw < 0) return Error::from_errno(errno);
    const Fd file(raw);
    std::string out;
    char buf[16 * 1024];
    for (;;) {
        const ssize_t n = ::read(file.get(), buf, sizeof buf);
        if (n < 0) {
            if (errno == EINTR) continue;
            return Error::from_errno(errno);
        }
        if (n == 0) return out;
        out.append(buf, static_cast<std::size_t>(n));
    }
}

Appender::Appender(const Fd& fd, fs::path path, std::size_t capacity, const Hooks& hooks)
    : fd_(fd), path_(std::move(path)), hooks_(hooks), capacity_(capacity) {
    buffer_.reserve(capacity_);
}

// Buffered bytes go out before larger data, which keeps the file in append order. With capacity 8
// and 5 bytes held, 3 more fit and stay buffered; 4 more flush the 5 and are then buffered; 8 more
// flush the 5 and go straight to the file.
Status Appender::append(std::span<const std::uint8_t> data) {
    if (buffer_.size() + data.size() > capacity_) {
        if (auto flushed = flush(); !flushed) return flushed;
        // Larger than the whole buffer: straight to the file.
        if (data.size() >= capacity_) {
            if (auto written = write_all(fd_, path_, data, hooks_); !written) return written;
            appended_ += data.size();
            return {};
        }
    }
    buffer_.insert(buffer_.end(), data.begin(), data.end());
    appended_ += data.size();
    return {};
}

Status Appender::flush() {
    if (buffer_.empty()) return {};
    auto written = write_all(fd_, path_, buffer_, hooks_);
    // What was not written stays unwritten: a retry would double what did reach the file.
    buffer_.clear();
    return written;
}

}  // namespace tolmare::files
