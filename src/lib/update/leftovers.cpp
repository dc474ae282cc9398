/*
 * Finds installer folders left in the temporary folder and deletes those that are stale and
 * unused. Each candidate is first read into a plain snapshot, which is then judged without
 * touching the disk. The survivors are resolved and compared with the paths that running processes
 * use, and only then removed. Doubt at any step, such as an unreadable entry or an unresolvable
 * path, leaves the folder in place.
 */
#include "lib/update/leftovers.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <optional>
#include <system_error>

#include "common/files.h"
#include "common/log.h"
#include "platform/process_paths.h"

namespace tolmare::lib {

namespace {

using Clock = std::chrono::system_clock;

// The six characters mkdtemp puts in place of "XXXXXX".
bool is_mkdtemp_suffix(std::string_view s) {
    return s.size() == 6 && std::all_of(s.begin(), s.end(), [](char c) {
               return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
           });
}

Clock::time_point changed_at(const struct stat& st) {
    return Clock::time_point(std::chrono::duration_cast<Clock::duration>(std::chrono::seconds(st.st_mtim.tv_sec) +
                                                                        std::chrono::nanoseconds(st.st_mtim.tv_nsec)));
}

// What a candidate folder shows; none when some of it cannot be read.
std::optional<TempEntry> read_entry(const fs::path& path) {
    auto st = files::status(path);
    if (!st) return std::nullopt;
    TempEntry entry;
    entry.name = path.filename().string();
    entry.is_folder = S_ISDIR(st->st_mode);
    entry.ours = st->st_uid == ::geteuid();
    // The mask keeps the set-id and sticky bits too, so a folder with one of them set does not
    // equal 0700 later.
    entry.mode = st->st_mode & 07777;
    entry.changed = changed_at(*st);
    // Anything but a folder is returned without contents; the staleness test rejects it by this
    // flag.
    if (!entry.is_folder) return entry;
    auto names = files::list_dir(path);
    if (!names) return std::nullopt;
    for (const auto& inner : names.value()) {
        auto inner_st = files::status(inner);
        if (!inner_st) return std::nullopt;
        entry.contents.emplace_back(inner.filename().string(), S_ISREG(inner_st->st_mode));
        // The newest time counts: writing to an existing installer file changes the file's time
        // but not the folder's.
        entry.changed = std::max(entry.changed, changed_at(*inner_st));
    }
    return entry;
}

}  // namespace

bool is_stale_installer_folder(const TempEntry& entry, Clock::time_point now) {
    // The prefix test must come first: it ensures the name is long enough for substr, which throws
    // when the start lies past the end.
    if (!entry.name.starts_with(installer_folder_prefix) ||
        !is_mkdtemp_suffix(std::string_view(entry.name).substr(installer_folder_prefix.size())))
        return false;
    if (!entry.is_folder || !entry.ours || entry.mode != 0700) return false;
    const bool only_installer =
        entry.contents.empty() ||
        (entry.contents.size() == 1 && entry.contents[0].first == installer_file_name && entry.contents[0].second);
    // Exactly ten minutes is already stale. A change time in the future gives a negative age, so
    // that folder is kept.
    return only_installer && now - entry.changed >= installer_folder_settle;
}

bool is_in_use(const fs::path& folder, const std::vector<fs::path>& used) {
    const std::string own = folder.string();
    return std::any_of(used.begin(), used.end(), [&](const fs::path& p) {
        const std::string& s = p.native();
        // The slash check stops a longer sibling name from matching: "/tmp/a1/x" is inside
        // "/tmp/a1", "/tmp/a12/x" is not.
        return s == own || (s.size() > own.size() && s.starts_with(own) && s[own.size()] == '/');
    });
}

Result<std::vector<fs::path>> remove_stale_installer_folders(const fs::path& temp_dir, Clock::time_point now) {
    auto entries = files::list_dir(temp_dir);
    if (!entries) return std::move(entries).error().context("tijdelijke map lezen: " + temp_dir.string());
    std::vector<fs::path> stale;
    for (const auto& path : entries.value()) {
        // Filters by name first, so unrelated entries are never opened or listed.
        if (!path.filename().string().starts_with(installer_folder_prefix)) continue;
        const auto entry = read_entry(path);
        if (!entry || !is_stale_installer_folder(*entry, now)) continue;
        // The processes report resolved paths.
        std::error_code ec;
        const fs::path resolved = fs::canonical(path, ec);
        if (!ec) stale.push_back(resolved);
    }
    std::vector<fs::path> removed;
    if (stale.empty()) return removed;
    // Only read when there is something to remove: most starts find nothing.
    auto used = platform::paths_used_by_own_processes();
    // Without the list of used paths no folder can be shown to be idle, so nothing is removed.
    if (!used) return std::move(used).error();
    for (const auto& folder : stale) {
        if (is_in_use(folder, used.value())) continue;
        std::error_code ec;
        fs::remove_all(folder, ec);
        // A folder whose removal failed is not reported, though part of its contents may already
        // be gone.
        if (!ec) removed.push_back(folder);
    }
    return removed;
}

void remove_stale_update_folders() {
    std::error_code ec;
    const fs::path temp = fs::temp_directory_path(ec);
    // Without a temporary folder there is nothing to search, and start-up goes on without a log
    // line.
    if (ec) return;
    auto removed = remove_stale_installer_folders(temp, Clock::now());
    if (!removed) {
        log::warn(log::Target::lib, "oude updatemappen niet opgeruimd: {}", removed.error().full());
        return;
    }
    for (const auto& folder : removed.value())
        log::info(log::Target::lib, "achtergebleven updatemap opgeruimd: {}", folder.string());
}

}  // namespace tolmare::lib
