#pragma once

#include <chrono>
#include <cstdint>

namespace tolmare::platform {

// Wall-clock time in milliseconds since 1970 (negative before 1970).
std::int64_t wall_clock_ms();
// A clock that stands still while the machine is suspended (CLOCK_MONOTONIC on Linux).
std::chrono::nanoseconds monotonic_now();
// A monotonic clock that keeps counting while the machine is suspended (CLOCK_BOOTTIME).
std::chrono::nanoseconds boottime_now();

}  // namespace tolmare::platform
