#include "platform/sockets.h"

#include <algorithm>
#include <cerrno>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace tolmare::platform {

Result<std::uint16_t> free_loopback_port() {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return Error::from_errno(errno).context("vrije poort zoeken");
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof address;
    const bool ok = ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
                    ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size) == 0;
    const int err = errno;
    ::close(fd);
    if (!ok) return Error::from_errno(err).context("vrije poort zoeken");
    return static_cast<std::uint16_t>(ntohs(address.sin_port));
}

bool peer_gone(int socket) {
    pollfd p{socket, POLLRDHUP, 0};
    int n;
    do {
        n = ::poll(&p, 1, 0);
    } while (n < 0 && errno == EINTR);
    return n > 0 && (p.revents & (POLLRDHUP | POLLHUP | POLLERR | POLLNVAL)) != 0;
}

void cut_connection(int socket) { ::shutdown(socket, SHUT_RDWR); }

bool send_all(int socket, std::string_view bytes, const std::function<bool()>& stop) {
    while (!bytes.empty()) {
        const ssize_t sent = ::send(socket, bytes.data(), bytes.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
        if (sent > 0) {
            bytes.remove_prefix(static_cast<std::size_t>(sent));
            continue;
        }
        if (sent < 0 && errno == EINTR) continue;
        if (sent == 0 || (errno != EAGAIN && errno != EWOULDBLOCK)) return false;
        if (stop()) return false;
        pollfd p{socket, POLLOUT, 0};
        if (::poll(&p, 1, 20) < 0 && errno != EINTR) return false;
    }
    return true;
}

void drain(int socket, std::size_t limit, std::chrono::milliseconds quiet, std::chrono::milliseconds overall) {
    using Clock = std::chrono::steady_clock;
    const auto end = Clock::now() + overall;
    char buffer[16 * 1024];
    std::size_t total = 0;
    while (total < limit) {
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(end - Clock::now());
        if (left.count() <= 0) return;
        pollfd p{socket, POLLIN, 0};
        const int n = ::poll(&p, 1, static_cast<int>(std::min(quiet, left).count()));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;
        const ssize_t got = ::recv(socket, buffer, sizeof buffer, MSG_DONTWAIT);
        if (got < 0 && (errno == EINTR || errno == EAGAIN)) continue;
        if (got <= 0) return;
        total += static_cast<std::size_t>(got);
    }
}

}  // namespace tolmare::platform
