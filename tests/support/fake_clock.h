#pragma once

#include <chrono>
#include <cstdint>
#include <functional>

#include "audio/clock.h"

namespace tolmare::test {

// Time moves only when the test moves it; a sleep advances both monotonic clocks and then
// calls `on_sleep`, so a loop under test can be driven tick by tick on the test's own thread.
struct FakeClock : audio::Clock {
    std::chrono::nanoseconds mono{0};
    std::chrono::nanoseconds ordinary{0};
    std::int64_t wall = 0;
    std::function<void()> on_sleep;

    audio::RecInstant monotonic_now() override { return audio::RecInstant(mono); }
    audio::OrdinaryInstant ordinary_now() override { return audio::OrdinaryInstant(ordinary); }
    std::int64_t wall_ms() override { return wall; }
    void sleep_for(std::chrono::nanoseconds d) override {
        advance(d);
        if (on_sleep) on_sleep();
    }

    void advance(std::chrono::nanoseconds d) {
        mono += d;
        ordinary += d;
    }
    // The machine sleeps: only the ordinary clock counts it.
    void suspend(std::chrono::nanoseconds d) { ordinary += d; }
};

}  // namespace tolmare::test
