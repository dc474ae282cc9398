#include "lib/start/data_folder.h"

#include <array>
#include <cerrno>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>
#include <vector>

#include "common/log.h"
#include "platform/file_access.h"
#include "platform/folders.h"

namespace tolmare::lib {

namespace {

using files::Step;

constexpr const char* lock_file_name = "single-instance.lock";
constexpr std::size_t copy_chunk = 64 * 1024;

// lstat: answers 0 or the errno.
int lstat_of(const fs::path& path, struct stat& st, const files::Hooks& hooks) {
    auto got = files::status(path, hooks);
    if (!got) return got.error().code().value();
    st = *got;
    return 0;
}

bool is_real_dir(const fs::path& path, const files::Hooks& hooks) {
    struct stat st {};
    return lstat_of(path, st, hooks) == 0 && S_ISDIR(st.st_mode);
}

int make_dir(const fs::path& path, const files::Hooks& hooks) {
    if (const int err = files::injected(hooks, Step::mkdir, path)) return err;
    return ::mkdir(path.c_str(), 0700) == 0 ? 0 : errno;
}

// mkdir -p with mode 0700; an existing folder (also reached through a link) is fine. Records
// the folders it made in `created` when given.
Status make_dirs(const fs::path& dir, const files::Hooks& hooks, std::vector<fs::path>* created) {
    std::vector<fs::path> missing;
    struct stat st {};
    for (fs::path p = dir; !p.empty(); p = p.parent_path()) {
        const int err = lstat_of(p, st, hooks);
        if (err == 0) break;
        if (err != ENOENT) return Error::from_errno(err);
        missing.push_back(p);
        if (p == p.parent_path()) break;
    }
    for (auto it = missing.rbegin(); it != missing.rend(); ++it) {
        const int err = make_dir(*it, hooks);
        if (err == 0) {
            if (created) created->push_back(*it);
        } else if (err != EEXIST) {
            return Error::from_errno(err);
        }
    }
    auto reached = files::status(dir, hooks, files::Links::follow);
    if (!reached) return std::move(reached).error();
    if (!S_ISDIR(reached->st_mode)) return Error::from_errno(ENOTDIR);
    return {};
}

void remove_empty_dir(const fs::path& dir, const files::Hooks& hooks) {
    if (files::injected(hooks, Step::rmdir, dir) == 0) ::rmdir(dir.c_str());
}

bool same_folder(const fs::path& a, const fs::path& b) {
    if (a.lexically_normal() == b.lexically_normal()) return true;
    std::error_code ec;
    return fs::equivalent(a, b, ec) && !ec;
}

// One copy: everything it made, in order, so a failure can take back exactly that.
struct Copy {
    const files::Hooks& hooks;
    std::vector<fs::path> created;

    Status entry(const fs::path& source, const fs::path& target, bool top);
    Status folder(const fs::path& source, const fs::path& target, bool top);
    Status file(const fs::path& source, const fs::path& target);
    Status link(const fs::path& source, const fs::path& target);
    void undo();
};

Status Copy::entry(const fs::path& source, const fs::path& target, bool top) {
    struct stat st {};
    if (const int err = lstat_of(source, st, hooks)) return Error::from_errno(err);
    if (S_ISDIR(st.st_mode)) return folder(source, target, top);
    if (S_ISLNK(st.st_mode)) return link(source, target);
    if (S_ISREG(st.st_mode)) return file(source, target);
    return Error("geen gewoon bestand");
}

Status Copy::folder(const fs::path& source, const fs::path& target, bool top) {
    if (top && target.has_parent_path()) {
        if (auto made = make_dirs(target.parent_path(), hooks, &created); !made) return made;
    }
    const int err = make_dir(target, hooks);
    if (err == 0) {
        created.push_back(target);
    } else if (err != EEXIST || !is_real_dir(target, hooks)) {
        // A folder that is already there (another process may just have moved it in) is
        // filled but never counted as ours.
        return Error::from_errno(err);
    }
    auto listing = files::list_dir(source, hooks);
    if (!listing) return std::move(listing).error();
    for (const auto& child : *listing) {
        if (auto copied = entry(child, target / child.filename(), false); !copied) return copied;
    }
    if (err == 0 && target.has_parent_path()) return files::sync_folder(target.parent_path(), hooks);
    return {};
}

Status Copy::file(const fs::path& source, const fs::path& target) {
    auto opened = files::open_file(source, O_RDONLY | O_NOFOLLOW, hooks);
    if (!opened) return std::move(opened).error();
    const files::Fd in = std::move(opened).value();

    const fs::path tmp = files::tmp_path(target);
    struct stat st {};
    if (lstat_of(tmp, st, hooks) == 0) {
        // Left by an interrupted copy of an earlier start.
        if (auto removed = files::remove_file_with_retry(tmp, hooks); !removed) return removed;
    }
    auto created_tmp = files::TmpFile::create(tmp, hooks);
    if (!created_tmp) return std::move(created_tmp).error();
    files::TmpFile out = std::move(created_tmp).value();

    std::vector<std::uint8_t> buffer(copy_chunk);
    for (;;) {
        const ssize_t got = ::read(in.get(), buffer.data(), buffer.size());
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) return Error::from_errno(errno);
        if (got == 0) break;
        if (auto put = out.write(std::span(buffer).first(static_cast<std::size_t>(got))); !put) return put;
    }
    if (auto finished = out.finish(); !finished) return finished;
    auto placed = out.place(target, files::TmpFile::Replace::no);
    if (out.placed()) created.push_back(target);
    return placed;
}

Status Copy::link(const fs::path& source, const fs::path& target) {
    std::string text(256, '\0');
    for (;;) {
        const ssize_t n = ::readlink(source.c_str(), text.data(), text.size());
        if (n < 0) return Error::from_errno(errno);
        if (static_cast<std::size_t>(n) < text.size()) {
            text.resize(static_cast<std::size_t>(n));
            break;
        }
        text.resize(text.size() * 2);
    }
    if (::symlink(text.c_str(), target.c_str()) != 0) return Error::from_errno(errno);
    created.push_back(target);
    return files::sync_parent(target, hooks);
}

void Copy::undo() {
    // Newest first, so a folder we made is empty of our own entries when its turn comes; rmdir
    // leaves it when someone else put something in it meanwhile.
    for (auto it = created.rbegin(); it != created.rend(); ++it) {
        if (is_real_dir(*it, hooks))
            ::rmdir(it->c_str());
        else
            ::unlink(it->c_str());
    }
    created.clear();
}

// One entry whose target is missing: a rename, or a copy and removal where renaming fails
// (another file system). Answers 1 when the entry now lives in the new folder.
std::uint64_t move_entry(const fs::path& source, const fs::path& target, const files::Hooks& hooks) {
    // Never replaces: another process starting at the same moment may have moved it in first.
    if (files::rename_noreplace_with_retry(source, target, hooks)) return 1;
    const bool was_folder = is_real_dir(source, hooks);
    if (auto copied = copy_dir_recursive(source, target, hooks); !copied) {
        log::warn(log::Target::lib, "datamap: {} niet te verhuizen ({}); blijft in de oude map", source.string(),
                  copied.error().full());
        return 0;
    }
    // manifest.json last: an interrupted removal still leaves a recognisable recording behind.
    auto removed = was_folder ? files::remove_dir_all_last(source, "manifest.json", hooks)
                              : files::remove_file_with_retry(source, hooks);
    if (!removed)
        log::warn(log::Target::lib, "datamap: {} gekopieerd maar niet gewist ({})", source.string(),
                  removed.error().full());
    return 1;
}

}  // namespace

Status copy_dir_recursive(const fs::path& source, const fs::path& target, const files::Hooks& hooks) {
    Copy copy{hooks, {}};
    auto copied = copy.entry(source, target, true);
    if (!copied) copy.undo();
    return copied;
}

std::uint64_t migrate_data_folder(const fs::path& old_dir, const fs::path& new_dir, const files::Hooks& hooks) {
    auto listing = files::list_dir(old_dir, hooks);
    if (!listing) return 0;
    std::uint64_t moved = 0;
    for (const auto& source : *listing) {
        const fs::path target = new_dir / source.filename();
        struct stat st {};
        if (const int err = lstat_of(target, st, hooks)) {
            // Only a target that is really absent may be moved to; any other doubt keeps the
            // old item where it is.
            if (err == ENOENT)
                moved += move_entry(source, target, hooks);
            else
                log::warn(log::Target::lib, "datamap: {} niet te verhuizen ({}); blijft in de oude map",
                          source.string(), Error::from_errno(err).full());
        } else if (S_ISDIR(st.st_mode) && is_real_dir(source, hooks)) {
            moved += migrate_data_folder(source, target, hooks);
            remove_empty_dir(source, hooks);
        } else {
            log::warn(log::Target::lib, "datamap: {} bestaat al; het oude item blijft staan", target.string());
        }
    }
    return moved;
}

void narrow_data_folder_access(const fs::path& data_dir) {
    if (auto narrowed = platform::restrict_to_owner(data_dir); !narrowed)
        log::warn(log::Target::lib, "datamap-rechten niet te beperken ({}); overgeslagen", narrowed.error().full());
}

LockOutcome take_single_instance_lock(const fs::path& data_dir) {
    auto file = platform::open_lock_file(data_dir / lock_file_name);
    if (!file) {
        log::warn(log::Target::lib, "single-instance-lock niet te openen ({}); ga door als primair",
                  file.error().full());
        return {std::nullopt, true};
    }
    auto attempt = platform::try_lock_exclusive(*file);
    if (!attempt) {
        // Without a usable lock this process goes on as primary; a second one may do the same.
        log::warn(log::Target::lib, "single-instance-lock niet te zetten ({}); ga door als primair",
                  attempt.error().full());
        return {std::nullopt, true};
    }
    if (*attempt == platform::LockAttempt::held_elsewhere) {
        log::warn(log::Target::lib, "er draait al een Tolmare-instantie — deze doet geen crash-herstel/synclus");
        return {std::nullopt, false};
    }
    return {std::move(file).value(), true};
}

Result<PreparedFolder> prepare_data_folder(const files::Hooks& hooks) {
    auto located = platform::data_folder_location();
    if (!located) return std::move(located).error();
    const fs::path data_dir = *located;

    auto old_dir = platform::old_data_folder_location();
    std::error_code ec;
    if (old_dir && !same_folder(*old_dir, data_dir) && fs::is_directory(*old_dir, ec)) {
        if (auto made = make_dirs(data_dir, hooks, nullptr); !made) {
            log::warn(log::Target::lib, "datamap: {} niet aan te maken ({}); verhuizen overgeslagen",
                      data_dir.string(), made.error().full());
        } else {
            // Only its lock counts, and the old folder's lock guards nothing any more.
            (void)files::remove_file_with_retry(*old_dir / lock_file_name, hooks);
            const std::uint64_t moved = migrate_data_folder(*old_dir, data_dir, hooks);
            remove_empty_dir(*old_dir, hooks);
            if (moved > 0)
                log::info(log::Target::lib, "datamap: {} item(s) verhuisd naar {}", moved, data_dir.string());
        }
    }

    // Later steps report their own errors when this fails.
    (void)make_dirs(data_dir, hooks, nullptr);
    narrow_data_folder_access(data_dir);
    LockOutcome lock = take_single_instance_lock(data_dir);
    return PreparedFolder{data_dir, std::move(lock.lock_file), lock.primary};
}

}  // namespace tolmare::lib
