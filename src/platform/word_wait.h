#pragma once
// Waiting on a 32-bit word without a lock, for producers that must never block (audio
// callbacks): the waker makes one system call and never waits itself.

#include <atomic>
#include <chrono>
#include <cstdint>

namespace tolmare::platform {

// Sleeps while `word` still holds `expected`, at most `timeout`. May return early for no
// reason; callers re-check their condition.
void wait_while_equal(const std::atomic<std::uint32_t>& word, std::uint32_t expected,
                      std::chrono::nanoseconds timeout);
// Wakes the threads sleeping in wait_while_equal on `word`.
void wake_all(const std::atomic<std::uint32_t>& word);

}  // namespace tolmare::platform
