#pragma once
// The clocks of a recording, behind one small interface so that tests can move time. Instants of
// the recording clock and of the ordinary monotonic clock are distinct types: they run apart
// as soon as the machine has slept, so they must never be compared with each other.

#include <chrono>
#include <cstdint>

namespace tolmare::audio {

// Stands still while the machine sleeps; the track writer, the mixer and the pause
// bookkeeping measure on it.
struct RecordingClock {
    using rep = std::int64_t;
    using period = std::nano;
    using duration = std::chrono::nanoseconds;
    using time_point = std::chrono::time_point<RecordingClock>;
    static constexpr bool is_steady = true;
};
// Keeps counting while the machine sleeps; the three-hour limit and the interface cut-off
// measure on it.
struct OrdinaryClock {
    using rep = std::int64_t;
    using period = std::nano;
    using duration = std::chrono::nanoseconds;
    using time_point = std::chrono::time_point<OrdinaryClock>;
    static constexpr bool is_steady = true;
};
using RecInstant = RecordingClock::time_point;
using OrdinaryInstant = OrdinaryClock::time_point;

class Clock {
public:
    virtual ~Clock() = default;
    virtual RecInstant monotonic_now() = 0;
    virtual OrdinaryInstant ordinary_now() = 0;
    // Milliseconds since 1970; negative before 1970.
    virtual std::int64_t wall_ms() = 0;
    virtual void sleep_for(std::chrono::nanoseconds duration) = 0;
};

// The machine's clocks.
Clock& system_clock();

// Milliseconds since 1970-01-01 00:00 UTC; 0 for a wall clock set before 1970.
std::uint64_t unix_millis_now(Clock& clock);

// `later` - `earlier`, or zero when `later` is the earlier one.
template <class C>
std::chrono::nanoseconds elapsed_between(std::chrono::time_point<C> earlier, std::chrono::time_point<C> later) {
    return later > earlier ? later - earlier : std::chrono::nanoseconds::zero();
}

// A duration in seconds as a double: whole seconds plus the nanoseconds of the remainder.
double to_seconds(std::chrono::nanoseconds d);

}  // namespace tolmare::audio
