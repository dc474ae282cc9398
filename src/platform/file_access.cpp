#include "platform/file_access.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "common/files.h"

namespace tolmare::platform {

Status restrict_to_owner(const std::filesystem::path& dir) {
    // Acting on the opened folder, not the path, so a link swapped in between is never chmod-ed.
    auto opened = files::open_file(dir, O_RDONLY | O_DIRECTORY | O_NOFOLLOW);
    if (!opened) return std::move(opened).error();
    const int fd = opened->get();
    struct stat st {};
    if (::fstat(fd, &st) != 0) return Error::from_errno(errno);
    if (st.st_uid != ::geteuid()) return Error("map is van een andere gebruiker");
    if (::fchmod(fd, 0700) != 0) return Error::from_errno(errno);
    return {};
}

}  // namespace tolmare::platform
