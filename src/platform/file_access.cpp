#include "platform/file_access.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tolmare::platform {

namespace {

struct Fd {
    int fd;
    ~Fd() {
        if (fd >= 0) ::close(fd);
    }
};

}  // namespace

Status restrict_to_owner(const std::filesystem::path& dir) {
    // Acting on the opened folder, not the path, so a link swapped in between is never chmod-ed.
    Fd d{::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC)};
    if (d.fd < 0) return Error::from_errno(errno);
    struct stat st {};
    if (::fstat(d.fd, &st) != 0) return Error::from_errno(errno);
    if (st.st_uid != ::geteuid()) return Error("map is van een andere gebruiker");
    if (::fchmod(d.fd, 0700) != 0) return Error::from_errno(errno);
    return {};
}

}  // namespace tolmare::platform
