/*
 * Reads the system clocks through clock_gettime: wall time in whole milliseconds, the two
 * monotonic clocks in nanoseconds.
 */
#include "platform/clocks.h"

#include <time.h>

namespace tolmare::platform {

namespace {

std::chrono::nanoseconds read(clockid_t id) {
    timespec ts{};
    clock_gettime(id, &ts);
    return std::chrono::seconds(ts.tv_sec) + std::chrono::nanoseconds(ts.tv_nsec);
}

}  // namespace

std::int64_t wall_clock_ms() {
    timespec ts{};
    clock_gettime(CLOCK_REALTIME, &ts);
    // tv_nsec counts forward even before 1970: 1.5 s before it is -2 s plus 500,000,000 ns, and
    // -2000 + 500 gives -1500.
    return static_cast<std::int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1'000'000;
}

std::chrono::nanoseconds monotonic_now() { return read(CLOCK_MONOTONIC); }

std::chrono::nanoseconds boottime_now() { return read(CLOCK_BOOTTIME); }

}  // namespace tolmare::platform
