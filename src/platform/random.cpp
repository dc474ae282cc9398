/*
 * Fills a buffer with getrandom, asking on until it is full or a call fails.
 */
#include "platform/random.h"

#include <cerrno>
#include <sys/random.h>

namespace tolmare::platform {

Status fill_random(std::span<std::uint8_t> out) {
    std::size_t done = 0;
    while (done < out.size()) {
        // May give fewer bytes than asked, so the next turn asks for the rest.
        const ssize_t n = getrandom(out.data() + done, out.size() - done, 0);
        if (n < 0) {
            if (errno == EINTR) continue;
            return Error::from_errno(errno).context("willekeurige bytes lezen");
        }
        done += static_cast<std::size_t>(n);
    }
    return {};
}

}  // namespace tolmare::platform
