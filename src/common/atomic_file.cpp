#include "common/atomic_file.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <utility>

namespace tolmare::files {

namespace {

// How much a TmpFile writes before it asks the disk to begin on it.
constexpr std::uint64_t writeback_step = 8 * 1024 * 1024;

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

int errno_of(const Status& st) { return st ? 0 : st.error().code().value(); }

// One system call behind the fault hook: answers 0 or the errno of the (real or injected) failure.
template <class F>
int checked_call(const Hooks& hooks, Step step, const fs::path& path, F&& call) {
    if (const int err = injected(hooks, step, path)) return err;
    return call() == 0 ? 0 : errno;
}

int rename_replace(const fs::path& from, const fs::path& to, const Hooks& hooks) {
    return with_retry(hooks, [&] {
        return checked_call(hooks, Step::rename, from, [&] { return ::rename(from.c_str(), to.c_str()); });
    });
}

int rename_noreplace(const fs::path& from, const fs::path& to, const Hooks& hooks) {
    return with_retry(hooks, [&] {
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
    auto file = create_file(tmp, Existing::truncate, private_file_mode, hooks);
    if (!file) return errno_of(std::move(file).error());
    if (auto written = write_all(*file, tmp, data, hooks); !written) return errno_of(written);
    return errno_of(flush_and_close(*file, tmp, hooks));
}

// Empties the folder open at `dir_fd`; the folder itself stays.
int empty_dir(int dir_fd, const fs::path& dir, std::string_view prefix, const Hooks& hooks) {
    auto names = list_names(dir_fd, dir, hooks);
    if (!names) return errno_of(std::move(names).error());
    std::vector<std::string> last;
    for (const auto& name : *names) {
        const fs::path path = dir / name;
        struct stat st {};
        if (::fstatat(dir_fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return errno;
        if (S_ISDIR(st.st_mode)) {
            // O_NOFOLLOW: a folder swapped for a link since the fstatat is refused, not followed.
            const int sub_fd = ::openat(dir_fd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
            if (sub_fd < 0) return errno;
            const Fd sub(sub_fd);
            if (const int err = empty_dir(sub.get(), path, prefix, hooks)) return err;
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
    if (err == 0 && (err = rename_replace(tmp, target, hooks)) == 0) return sync_parent(target, hooks);
    // Once, without retry: the error that matters is the one that got us here.
    if (injected(hooks, Step::unlink, tmp) == 0) ::unlink(tmp.c_str());
    return status_of(err);
}

Status write_atomic(const fs::path& target, std::string_view data, const Hooks& hooks) {
    return write_atomic(
        target, std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(data.data()), data.size()),
        hooks);
}

Result<TmpFile> TmpFile::create(fs::path tmp, const Hooks& hooks) {
    auto file = create_file(tmp, Existing::refuse, private_file_mode, hooks);
    if (!file) return std::move(file).error();
    return TmpFile(std::move(file).value(), std::move(tmp), hooks);
}

TmpFile::TmpFile(TmpFile&& other) noexcept
    : fd_(std::move(other.fd_)),
      path_(std::move(other.path_)),
      hooks_(other.hooks_),
      placed_(std::exchange(other.placed_, true)),
      written_(other.written_),
      handed_over_(other.handed_over_) {}

TmpFile::~TmpFile() {
    if (placed_) return;
    (void)fd_.close();
    if (injected(*hooks_, Step::unlink, path_) == 0) ::unlink(path_.c_str());
}

Status TmpFile::write(std::span<const std::uint8_t> data) {
    if (auto st = write_all(fd_, path_, data, *hooks_); !st) return st;
    written_ += data.size();
    if (written_ - handed_over_ >= writeback_step) {
        start_writeback(fd_, handed_over_, written_ - handed_over_);
        handed_over_ = written_;
    }
    return {};
}

Status TmpFile::finish() { return flush_and_close(fd_, path_, *hooks_); }

Status TmpFile::place(const fs::path& target, Replace replace) {
    const int err = replace == Replace::yes ? rename_replace(path_, target, *hooks_)
                                            : rename_noreplace(path_, target, *hooks_);
    if (err != 0) return status_of(err);
    placed_ = true;
    return sync_parent(target, *hooks_);
}

Status rename_with_retry(const fs::path& from, const fs::path& to, const Hooks& hooks) {
    return status_of(rename_replace(from, to, hooks));
}

Status rename_noreplace_with_retry(const fs::path& from, const fs::path& to, const Hooks& hooks) {
    return status_of(rename_noreplace(from, to, hooks));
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
    const Fd folder(fd);
    if (const int err = empty_dir(folder.get(), dir, prefix, hooks)) return status_of(err);
    return status_of(rmdir_at(AT_FDCWD, dir.c_str(), dir, hooks));
}

}  // namespace tolmare::files
