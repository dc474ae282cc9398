#include "common/atomic_file.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <dirent.h>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace tolmare::files {

namespace {

int fault_of(const Hooks& hooks, Step step, const fs::path& path) {
    return hooks.fault ? hooks.fault(step, path) : 0;
}

void sleep_for(const Hooks& hooks, std::chrono::milliseconds delay) {
    if (hooks.sleep)
        hooks.sleep(delay);
    else
        std::this_thread::sleep_for(delay);
}

// Runs `attempt` (answering 0 or an errno) until it succeeds, fails for good or has used up
// its attempts; answers the last errno.
template <class F>
int with_retry(const Hooks& hooks, F&& attempt) {
    int err = 0;
    for (int i = 0; i < max_attempts; ++i) {
        err = attempt();
        if (err == 0 || !is_transient(std::error_code(err, std::generic_category()))) return err;
        if (i + 1 < max_attempts) sleep_for(hooks, retry_delay(i));
    }
    return err;
}

Status status_of(int err) {
    if (err == 0) return {};
    return Error::from_errno(err);
}

// One system call behind the fault hook: answers 0 or the errno of the (real or injected) failure.
template <class F>
int checked_call(const Hooks& hooks, Step step, const fs::path& path, F&& call) {
    if (const int injected = fault_of(hooks, step, path)) return injected;
    return call() == 0 ? 0 : errno;
}

int rename_replace(const fs::path& from, const fs::path& to, const Hooks& hooks) {
    return with_retry(hooks, [&] {
        return checked_call(hooks, Step::rename, from, [&] { return ::rename(from.c_str(), to.c_str()); });
    });
}

int unlink_at(int dir_fd, const char* name, const fs::path& path, const Hooks& hooks) {
    const int err = with_retry(hooks, [&] {
        return checked_call(hooks, Step::unlink, path, [&] { return ::unlinkat(dir_fd, name, 0); });
    });
    return err == ENOENT ? 0 : err;
}

int rmdir_at(int dir_fd, const char* name, const fs::path& path, const Hooks& hooks) {
    const int err = with_retry(hooks, [&] {
        return checked_call(hooks, Step::rmdir, path,
                            [&] { return ::unlinkat(dir_fd, name, AT_REMOVEDIR); });
    });
    return err == ENOENT ? 0 : err;
}

// One attempt at the temporary file: create or truncate, write everything, force it to disk.
int write_tmp(const fs::path& tmp, std::span<const std::uint8_t> data, const Hooks& hooks) {
    if (const int injected = fault_of(hooks, Step::open, tmp)) return injected;
    // O_NOFOLLOW: a link planted at the temporary name must not be written through.
    const int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) return errno;
    int err = 0;
    std::size_t done = 0;
    while (err == 0 && done < data.size()) {
        if ((err = fault_of(hooks, Step::write, tmp)) != 0) break;
        const ssize_t n = ::write(fd, data.data() + done, data.size() - done);
        if (n < 0) {
            if (errno != EINTR) err = errno;
        } else if (n == 0) {
            err = EIO;  // never for a regular file; guards against spinning
        } else {
            done += static_cast<std::size_t>(n);
        }
    }
    if (err == 0) err = checked_call(hooks, Step::sync, tmp, [&] { return ::fsync(fd); });
    // close() is not retried on EINTR: on Linux the descriptor is gone either way.
    if (::close(fd) != 0 && err == 0 && errno != EINTR) err = errno;
    return err;
}

// Makes the rename itself durable. Its failure is ignored: the new content is already in place.
void sync_parent(const fs::path& target, const Hooks& hooks) {
    fs::path parent = target.parent_path();
    if (parent.empty()) parent = ".";
    if (fault_of(hooks, Step::open, parent) != 0) return;
    const int fd = ::open(parent.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return;
    if (fault_of(hooks, Step::sync, parent) == 0) ::fsync(fd);
    ::close(fd);
}

// The names in the folder open at `dir_fd` (which stays open), sorted by their bytes.
int read_names(int dir_fd, const fs::path& dir, const Hooks& hooks, std::vector<std::string>& names) {
    if (const int injected = fault_of(hooks, Step::list, dir)) return injected;
    const int own_fd = ::openat(dir_fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (own_fd < 0) return errno;
    DIR* listing = ::fdopendir(own_fd);
    if (!listing) {
        const int err = errno;
        ::close(own_fd);
        return err;
    }
    int err = 0;
    for (;;) {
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
    // std::string compares its chars as unsigned bytes.
    std::sort(names.begin(), names.end());
    return err;
}

// Empties the folder open at `dir_fd`; the folder itself stays.
int empty_dir(int dir_fd, const fs::path& dir, std::string_view prefix, const Hooks& hooks) {
    std::vector<std::string> names;
    if (const int err = read_names(dir_fd, dir, hooks, names)) return err;
    std::vector<std::string> last;
    for (const auto& name : names) {
        const fs::path path = dir / name;
        struct stat st {};
        if (::fstatat(dir_fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return errno;
        if (S_ISDIR(st.st_mode)) {
            // O_NOFOLLOW: a folder swapped for a link since the fstatat is refused, not followed.
            const int sub_fd = ::openat(dir_fd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
            if (sub_fd < 0) return errno;
            const int err = empty_dir(sub_fd, path, prefix, hooks);
            ::close(sub_fd);
            if (err != 0) return err;
            if (const int rm_err = rmdir_at(dir_fd, name.c_str(), path, hooks)) return rm_err;
        } else if (name.starts_with(prefix)) {
            last.push_back(name);
        } else if (const int err = unlink_at(dir_fd, name.c_str(), path, hooks)) {
            return err;
        }
    }
    for (const auto& name : last)
        if (const int err = unlink_at(dir_fd, name.c_str(), dir / name, hooks)) return err;
    return 0;
}

}  // namespace

const Hooks& default_hooks() {
    static const Hooks hooks{
        [](Step, const fs::path&) { return 0; },
        [](std::chrono::milliseconds delay) { std::this_thread::sleep_for(delay); },
    };
    return hooks;
}

std::chrono::milliseconds retry_delay(int retry_index) {
    constexpr int first_ms = 25;
    constexpr int ceiling_ms = 200;
    int ms = first_ms;
    for (int i = 0; i < retry_index && ms < ceiling_ms; ++i) ms = std::min(ms * 2, ceiling_ms);
    return std::chrono::milliseconds(ms);
}

bool is_transient(const std::error_code& code) {
    // Linux has no sharing or lock violations; what comes closest is a file or device in use
    // (EBUSY, ETXTBSY) and a lock that would block (EAGAIN, the same value as EWOULDBLOCK).
    // EACCES, EPERM and EROFS are permission decisions here and no wait changes them.
    return code == std::errc::device_or_resource_busy || code == std::errc::text_file_busy ||
           code == std::errc::resource_unavailable_try_again || code == std::errc::operation_would_block;
}

fs::path tmp_path(const fs::path& path) {
    fs::path tmp = path;
    tmp += ".tmp";
    return tmp;
}

Status write_atomic(const fs::path& target, std::span<const std::uint8_t> data, const Hooks& hooks) {
    const fs::path tmp = tmp_path(target);
    int err = with_retry(hooks, [&] { return write_tmp(tmp, data, hooks); });
    // The rename has retries of its own; a failed rename does not repeat the write.
    if (err == 0 && (err = rename_replace(tmp, target, hooks)) == 0) {
        sync_parent(target, hooks);
        return {};
    }
    // Once, without retry: the error that matters is the one that got us here.
    if (fault_of(hooks, Step::unlink, tmp) == 0) ::unlink(tmp.c_str());
    return status_of(err);
}

Status write_atomic(const fs::path& target, std::string_view data, const Hooks& hooks) {
    return write_atomic(
        target, std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(data.data()), data.size()),
        hooks);
}

Status rename_with_retry(const fs::path& from, const fs::path& to, const Hooks& hooks) {
    return status_of(rename_replace(from, to, hooks));
}

Status rename_noreplace_with_retry(const fs::path& from, const fs::path& to, const Hooks& hooks) {
    return status_of(with_retry(hooks, [&] {
        const int err = checked_call(hooks, Step::rename, from, [&] {
            return ::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE);
        });
        if (err != EINVAL) return err;
        // A file system without RENAME_NOREPLACE: link() refuses an existing name as well, but
        // works for files only.
        struct stat st {};
        if (::lstat(from.c_str(), &st) != 0) return errno;
        if (S_ISDIR(st.st_mode)) return err;
        if (::link(from.c_str(), to.c_str()) != 0) return errno;
        const int unlink_err = checked_call(hooks, Step::unlink, from, [&] { return ::unlink(from.c_str()); });
        // Undo the link, so a failed rename leaves only the old name.
        if (unlink_err != 0) ::unlink(to.c_str());
        return unlink_err;
    }));
}

Status remove_file_with_retry(const fs::path& path, const Hooks& hooks) {
    return status_of(unlink_at(AT_FDCWD, path.c_str(), path, hooks));
}

Status remove_dir_all_last(const fs::path& given, std::string_view prefix, const Hooks& hooks) {
    // "link/" would resolve the link; the name without the slash is the link itself.
    const fs::path dir = !given.has_filename() && given.has_relative_path() ? given.parent_path() : given;
    struct stat st {};
    if (::lstat(dir.c_str(), &st) != 0) return errno == ENOENT ? Status{} : status_of(errno);
    // A link is removed itself: following it would empty a folder outside the tree.
    if (S_ISLNK(st.st_mode)) return remove_file_with_retry(dir, hooks);
    if (!S_ISDIR(st.st_mode)) return status_of(ENOTDIR);
    const int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return errno == ENOENT ? Status{} : status_of(errno);
    const int err = empty_dir(fd, dir, prefix, hooks);
    ::close(fd);
    if (err != 0) return status_of(err);
    return status_of(rmdir_at(AT_FDCWD, dir.c_str(), dir, hooks));
}

Result<std::vector<fs::path>> list_dir(const fs::path& dir, const Hooks& hooks) {
    const int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return Error::from_errno(errno);
    std::vector<std::string> names;
    const int err = read_names(fd, dir, hooks, names);
    ::close(fd);
    if (err != 0) return Error::from_errno(err);
    std::vector<fs::path> paths;
    paths.reserve(names.size());
    for (const auto& name : names) paths.push_back(dir / name);
    return paths;
}

Result<std::string> read_whole(const fs::path& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return Error::from_errno(errno);
    std::string out;
    char buf[16 * 1024];
    for (;;) {
        const ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0) {
            if (errno == EINTR) continue;
            const int err = errno;
            ::close(fd);
            return Error::from_errno(err);
        }
        if (n == 0) break;
        out.append(buf, static_cast<std::size_t>(n));
    }
    ::close(fd);
    return out;
}

}  // namespace tolmare::files
