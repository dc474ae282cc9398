#pragma once
// A bell that threads sleep on: a ring wakes every sleeper at once, and a sleeper that was
// about to sleep when it rang does not sleep at all. A recording rings its tracks' bell at a
// stop, a pause and a resume, so the track writers can sleep long between turns without
// seeing those late. A channel may ring it for each value it carries (audio/channel.h); that
// wakes only a sleeper that asked for values. Ringing never waits and takes no lock.

#include <atomic>
#include <chrono>
#include <cstdint>

#include "platform/word_wait.h"

namespace tolmare::audio {

class Doorbell {
public:
    void ring() {
        rings_.fetch_add(1, std::memory_order_seq_cst);
        word_.fetch_add(1, std::memory_order_seq_cst);
        platform::wake_all(word_);
    }
    // A value was sent: wakes a sleeper only while it sleeps for values.
    void ring_for_value() {
        if (!values_wanted_.load(std::memory_order_seq_cst)) return;
        word_.fetch_add(1, std::memory_order_seq_cst);
        platform::wake_all(word_);
    }
    // How often ring() was called so far: what a sleeper passes to sleep().
    std::uint32_t rings() const { return rings_.load(std::memory_order_seq_cst); }

    // Sleeps at most `timeout` while ring() has been called `seen` times; with `values`, a
    // value rung for ends the sleep too, unless `arrived()` (asked after the sleeper said it
    // wants values) finds one already there. May return early for no reason: callers look
    // at what they wait for again. One sleeper at a time may ask for values.
    template <class Arrived>
    void sleep(std::uint32_t seen, std::chrono::nanoseconds timeout, bool values, Arrived arrived) {
        if (timeout <= std::chrono::nanoseconds::zero()) return;
        if (values) values_wanted_.store(true, std::memory_order_seq_cst);
        const std::uint32_t word = word_.load(std::memory_order_seq_cst);
        if (rings() == seen && !(values && arrived())) platform::wait_while_equal(word_, word, timeout);
        if (values) values_wanted_.store(false, std::memory_order_seq_cst);
    }
    void sleep(std::uint32_t seen, std::chrono::nanoseconds timeout) {
        sleep(seen, timeout, false, [] { return false; });
    }

private:
    std::atomic<std::uint32_t> rings_{0};
    std::atomic<std::uint32_t> word_{0};  // moves with every ring and every value rung for
    std::atomic<bool> values_wanted_{false};
};

}  // namespace tolmare::audio
