#include "platform/instance_lock.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

namespace tolmare::platform {

LockFile& LockFile::operator=(LockFile&& other) noexcept {
    if (this != &other) {
        if (fd_ >= 0) ::close(fd_);
        fd_ = other.fd_;
        other.fd_ = -1;
    }
    return *this;
}

LockFile::~LockFile() {
    if (fd_ >= 0) ::close(fd_);
}

Result<LockFile> open_lock_file(const std::filesystem::path& path) {
    // flock belongs to the open file description, which a child inherits across fork and exec;
    // without O_CLOEXEC a helper process would keep the lock after we end.
    const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0) return Error::from_errno(errno);
    return LockFile(fd);
}

Result<LockAttempt> try_lock_exclusive(const LockFile& file) {
    for (;;) {
        if (::flock(file.fd(), LOCK_EX | LOCK_NB) == 0) return LockAttempt::taken;
        const int err = errno;
        if (err == EINTR) continue;
        if (err == EWOULDBLOCK) return LockAttempt::held_elsewhere;
        return Error::from_errno(err);
    }
}

Status lock_exclusive(const LockFile& file) {
    for (;;) {
        if (::flock(file.fd(), LOCK_EX) == 0) return {};
        if (errno != EINTR) return Error::from_errno(errno);
    }
}

}  // namespace tolmare::platform
