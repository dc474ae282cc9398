#include "platform/process_paths.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <string_view>
#include <system_error>

#include "common/files.h"

namespace tolmare::platform {

namespace fs = std::filesystem;

namespace {

bool is_process_folder(const std::string& name) {
    return !name.empty() && std::all_of(name.begin(), name.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// An absolute path, less the mark the system adds to a file removed while still open.
void keep(std::vector<fs::path>& out, std::string path) {
    constexpr std::string_view deleted = " (deleted)";
    if (path.empty() || path.front() != '/') return;
    if (std::string_view(path).ends_with(deleted)) path.resize(path.size() - deleted.size());
    out.emplace_back(std::move(path));
}

void keep_link(std::vector<fs::path>& out, const fs::path& link) {
    std::error_code ec;
    const fs::path target = fs::read_symlink(link, ec);
    if (!ec) keep(out, target.string());
}

// A process that ends while it is read leaves its files unreadable midway (ESRCH): it uses
// nothing any more, so what it held counts as nothing.
std::string whole(const fs::path& file) {
    auto read = files::read_whole(file);
    return read ? std::move(read).value() : std::string();
}

void keep_process(std::vector<fs::path>& out, const fs::path& proc) {
    for (const char* link : {"exe", "cwd", "root"}) keep_link(out, proc / link);
    std::error_code ec;
    for (fs::directory_iterator it(proc / "fd", ec), end; !ec && it != end; it.increment(ec))
        keep_link(out, it->path());
    // "address perms offset dev inode path": the path starts at the first '/'.
    const std::string maps = whole(proc / "maps");
    for (std::size_t at = 0; at < maps.size();) {
        const std::size_t end = std::min(maps.find('\n', at), maps.size());
        const std::string_view line(maps.data() + at, end - at);
        if (const auto slash = line.find('/'); slash != std::string_view::npos) keep(out, std::string(line.substr(slash)));
        at = end + 1;
    }
    const std::string cmdline = whole(proc / "cmdline");
    for (std::size_t at = 0; at < cmdline.size();) {
        const std::size_t end = std::min(cmdline.find('\0', at), cmdline.size());
        keep(out, cmdline.substr(at, end - at));
        at = end + 1;
    }
}

}  // namespace

Result<std::vector<fs::path>> paths_used_by_own_processes() {
    const uid_t me = ::geteuid();
    std::error_code ec;
    fs::directory_iterator it("/proc", ec);
    if (ec) return Error::from_code(ec).context("lopende processen lezen: /proc");
    std::vector<fs::path> out;
    for (const fs::directory_iterator end; it != end; it.increment(ec)) {
        if (ec) return Error::from_code(ec).context("lopende processen lezen: /proc");
        const fs::path proc = it->path();
        if (!is_process_folder(proc.filename().string())) continue;
        struct stat st {};
        if (::stat(proc.c_str(), &st) != 0 || st.st_uid != me) continue;
        keep_process(out, proc);
    }
    return out;
}

}  // namespace tolmare::platform
