/*
 * Waits on descriptors and does small socket chores, with the waiting replaceable per thread.
 * wait_ready, note_wanting and release_descriptor go to the waiter installed on the calling
 * thread; without one, wait_ready falls back on poll and the other two do nothing. drain waits
 * through wait_ready, so it follows an installed waiter too, while poll_now and peer_gone ask poll
 * directly and return at once.
 */
#include "platform/sockets.h"

#include <algorithm>
#include <cerrno>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace tolmare::platform {

namespace {

// Not owned: whoever installs a waiter must set null again before destroying it.
thread_local ReadyWaiter* ready_waiter = nullptr;

bool poll_ready(int fd, short events, std::chrono::steady_clock::time_point until) {
    using Clock = std::chrono::steady_clock;
    for (;;) {
        int wait_ms = -1;
        if (until != Clock::time_point::max()) {
            const auto left = until - Clock::now();
            if (left <= Clock::duration::zero()) return false;
            // Rounded up: with 0.4 ms left, rounding down would give poll a timeout of 0 and the
            // loop would spin until the deadline.
            wait_ms = static_cast<int>(std::chrono::ceil<std::chrono::milliseconds>(left).count());
        }
        pollfd p{fd, events, 0};
        const int n = ::poll(&p, 1, wait_ms);
        if (n > 0) return true;
        // A timeout or a signal goes round again, and the time left is then worked out afresh.
        if (n < 0 && errno != EINTR) return true;  // the call itself will say what is wrong
    }
}

}  // namespace

bool wait_ready(int fd, short events, std::chrono::steady_clock::time_point until) {
    // A deadline already past gives false even when the descriptor is ready.
    if (until <= std::chrono::steady_clock::now()) return false;
    return ready_waiter ? ready_waiter->wait(fd, events, until) : poll_ready(fd, events, until);
}

void note_wanting(int fd, short events) {
    if (ready_waiter) ready_waiter->wanting(fd, events);
}

void release_descriptor(int fd) {
    if (ready_waiter) ready_waiter->release(fd);
}

void set_ready_waiter(ReadyWaiter* waiter) { ready_waiter = waiter; }

Result<std::uint16_t> free_loopback_port() {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return Error::from_errno(errno).context("vrije poort zoeken");
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof address;
    const bool ok = ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
                    ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size) == 0;
    // Kept before close, which may overwrite errno.
    const int err = errno;
    ::close(fd);
    if (!ok) return Error::from_errno(err).context("vrije poort zoeken");
    return static_cast<std::uint16_t>(ntohs(address.sin_port));
}

int poll_now(int fd, short events) {
    pollfd p{fd, events, 0};
    int n;
    do {
        n = ::poll(&p, 1, 0);
    } while (n < 0 && errno == EINTR);
    return n < 0 ? -1 : n == 0 ? 0 : p.revents;
}

bool peer_gone(int socket) {
    const int ready = poll_now(socket, POLLRDHUP);
    return ready > 0 && (ready & (POLLRDHUP | POLLHUP | POLLERR | POLLNVAL)) != 0;
}

void cut_connection(int socket) { ::shutdown(socket, SHUT_RDWR); }

void drain(int socket, std::size_t limit, std::chrono::milliseconds quiet, std::chrono::milliseconds overall) {
    using Clock = std::chrono::steady_clock;
    const auto end = Clock::now() + overall;
    char buffer[16 * 1024];
    std::size_t total = 0;
    // The limit is tested between reads, so the total can pass it by less than one buffer: with a
    // limit of 20000, two full reads end at 32768.
    while (total < limit) {
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(end - Clock::now());
        if (left.count() <= 0) return;
        if (!wait_ready(socket, POLLIN, Clock::now() + std::min(quiet, left))) return;
        const ssize_t got = ::recv(socket, buffer, sizeof buffer, MSG_DONTWAIT);
        if (got < 0 && errno == EAGAIN) note_wanting(socket, POLLIN);
        if (got < 0 && (errno == EINTR || errno == EAGAIN)) continue;
        if (got <= 0) return;
        // A read that fills the buffer may have left more behind, so only a shorter one is
        // reported.
        if (static_cast<std::size_t>(got) < sizeof buffer) note_wanting(socket, POLLIN);
        total += static_cast<std::size_t>(got);
    }
}

}  // namespace tolmare::platform
