/*
 * Puts threads to sleep on an atomic word and wakes them through the Linux futex call. The kernel
 * compares the word with `expected` as it queues the sleeper, so a change made just before is not
 * missed. The waker must therefore change the word first and call wake_all afterwards.
 */
#include "platform/word_wait.h"

#include <linux/futex.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <climits>

namespace tolmare::platform {

// The kernel reads the word as four plain bytes, so the atomic may hold nothing else, such as a
// lock.
static_assert(sizeof(std::atomic<std::uint32_t>) == sizeof(std::uint32_t) &&
              std::atomic<std::uint32_t>::is_always_lock_free);

namespace {

std::uint32_t* address(const std::atomic<std::uint32_t>& word) {
    // The cast only suits the call's signature; waiting and waking do not write the word.
    return const_cast<std::uint32_t*>(reinterpret_cast<const std::uint32_t*>(&word));
}

}  // namespace

void wait_while_equal(const std::atomic<std::uint32_t>& word, std::uint32_t expected,
                      std::chrono::nanoseconds timeout) {
    if (timeout <= std::chrono::nanoseconds::zero()) return;
    const auto secs = std::chrono::duration_cast<std::chrono::seconds>(timeout);
    timespec ts{};
    // 1.5 s becomes tv_sec 1 and tv_nsec 500000000; the kernel refuses a tv_nsec of a full second
    // or more.
    ts.tv_sec = static_cast<time_t>(secs.count());
    ts.tv_nsec = static_cast<long>((timeout - secs).count());
    // The timeout is relative and measured on CLOCK_MONOTONIC. EINTR, EAGAIN (the word already
    // changed) and ETIMEDOUT all simply return.
    syscall(SYS_futex, address(word), FUTEX_WAIT_PRIVATE, expected, &ts, nullptr, 0);
}

void wake_all(const std::atomic<std::uint32_t>& word) {
    syscall(SYS_futex, address(word), FUTEX_WAKE_PRIVATE, INT_MAX, nullptr, nullptr, 0);
}

}  // namespace tolmare::platform
