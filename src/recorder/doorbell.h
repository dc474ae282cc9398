#pragma once
// A bell that threads sleep on: a ring wakes every sleeper at once, and a sleeper that was
// about to sleep when it rang does not sleep at all. A recording rings its tracks' bell at a
// stop, a pause and a resume, so the track writers can sleep long between turns without
// seeing those late. Ringing never waits and takes no lock.

#include <atomic>
#include <chrono>
#include <cstdint>

#include "platform/word_wait.h"

namespace tolmare::audio {

class Doorbell {
public:
    void ring() {
        rings_.fetch_add(1, std::memory_order_seq_cst);
        platform::wake_all(rings_);
    }
    // How often ring() was called so far: what a sleeper passes to sleep().
    std::uint32_t rings() const { return rings_.load(std::memory_order_seq_cst); }

    // Sleeps at most `timeout` while ring() has been called `seen` times. May return early for
    // no reason: callers look at what they wait for again.
    void sleep(std::uint32_t seen, std::chrono::nanoseconds timeout) {
        if (timeout <= std::chrono::nanoseconds::zero()) return;
        platform::wait_while_equal(rings_, seen, timeout);
    }

private:
    std::atomic<std::uint32_t> rings_{0};
};

}  // namespace tolmare::audio
