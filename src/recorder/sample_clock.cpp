/*
 * Converts the time since a clock's start into a sample count and compares it with what the clock
 * has counted.
 */
#include "recorder/sample_clock.h"

#include <chrono>

namespace tolmare::audio {

namespace {

// floor(rate × seconds) without overflowing for any duration.
std::uint64_t samples_in(std::chrono::nanoseconds d, std::uint32_t rate) {
    if (d <= std::chrono::nanoseconds::zero()) return 0;
    constexpr std::uint64_t per_second = 1'000'000'000;
    const auto ns = static_cast<std::uint64_t>(d.count());
    // Seconds and remainder are scaled apart: 1.5 s at 48000 gives 48000 + 24000.
    return ns / per_second * rate + ns % per_second * rate / per_second;
}

}  // namespace

std::uint64_t sample_clock_missing(SampleClock& clock, RecInstant now, std::uint64_t extra) {
    const std::uint64_t expected = samples_in(now - clock.start, clock.rate);
    const std::uint64_t have = clock.written + extra;
    // At rate 48000 a lag of 4800 gives 0, while 4801 returns the whole 4801, not the excess.
    if (have + clock.rate / 10 >= expected) return 0;
    clock.written = expected - extra;
    return expected - have;
}

std::uint64_t sample_clock_behind(const SampleClock& clock, RecInstant now) {
    const std::uint64_t expected = samples_in(now - clock.start, clock.rate);
    // Compared first, because the unsigned subtraction would wrap when the count is ahead.
    return expected > clock.written ? expected - clock.written : 0;
}

}  // namespace tolmare::audio
