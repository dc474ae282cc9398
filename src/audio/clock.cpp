/*
 * Implements the clock interface on the platform's clocks and converts readings for callers.
 */
#include "audio/clock.h"

#include <thread>

#include "platform/clocks.h"

namespace tolmare::audio {

namespace {

class MachineClock final : public Clock {
public:
    RecInstant monotonic_now() override { return RecInstant(platform::monotonic_now()); }
    OrdinaryInstant ordinary_now() override { return OrdinaryInstant(platform::boottime_now()); }
    std::int64_t wall_ms() override { return platform::wall_clock_ms(); }
    void sleep_for(std::chrono::nanoseconds duration) override { std::this_thread::sleep_for(duration); }
};

}  // namespace

Clock& system_clock() {
    // Built at the first call and shared by all callers, so the reference can be kept as a
    // default.
    static MachineClock clock;
    return clock;
}

std::uint64_t unix_millis_now(Clock& clock) {
    // A negative reading cast straight to unsigned would wrap: -1 would become 2^64 - 1.
    const std::int64_t ms = clock.wall_ms();
    return ms < 0 ? 0 : static_cast<std::uint64_t>(ms);
}

double to_seconds(std::chrono::nanoseconds d) {
    // The cast truncates toward zero, so the remainder keeps the sign: -1.5 s gives -1 and -0.5.
    const auto whole = std::chrono::duration_cast<std::chrono::seconds>(d);
    return static_cast<double>(whole.count()) + static_cast<double>((d - whole).count()) / 1e9;
}

}  // namespace tolmare::audio
