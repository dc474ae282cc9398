#pragma once
// What watches a running recording beside its tracks: the three-hour limit, which ends the
// capture and marks the recording as cut off, and the watchdog's rule that turns the tracks'
// `weg` and `stil` flags into events and notifications, once per edge. A track that keeps
// losing sound (`verlies`) is reported as one that delivers only silence. The limit counts on the
// ordinary clock from the moment the tracks have started, so pauses and sleep count against it.

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "audio/clock.h"
#include "recorder/recording_slot.h"

namespace tolmare::audio {

// The limit and the periods of the recording's watching threads; the defaults are the program's.
struct RecordingLimits {
    std::chrono::nanoseconds limit = std::chrono::hours(3);
    std::chrono::nanoseconds limit_poll = std::chrono::seconds(30);  // for `stop`; the deadline exactly
    std::chrono::nanoseconds cutoff_poll = std::chrono::seconds(30);  // asking the page to stop
    std::chrono::nanoseconds watch_poll = std::chrono::seconds(2);    // the watchdog's look
    int cutoff_warning_at = 10;  // the event after which the cut-off is logged
};

inline constexpr const char* event_afgekapt = "tolmare://opname-afgekapt";
inline constexpr const char* event_spoor_weg = "tolmare://opname-spoor-weg";
inline constexpr const char* event_spoor_terug = "tolmare://opname-spoor-terug";
inline constexpr const char* event_spoor_stil = "tolmare://opname-spoor-stil";
inline constexpr const char* event_spoor_geluid = "tolmare://opname-spoor-geluid";

// The body of "tolmare-opnameduur": ends as soon as `stop` is seen; at the deadline (limit
// after its start) sets `afgekapt`, then `stop`, then calls `stopped` (which tells the track
// writers where the recording ended, as a user's stop does), unless `stop` came first.
void max_duration_loop(SharedFlag stop, SharedFlag afgekapt, Clock& clock, const RecordingLimits& limits = {},
                       const std::function<void()>& stopped = {});

// One track as the watchdog sees it at one look.
struct TrackLook {
    std::string name;
    bool weg = false;
    bool stil = false;
    bool verlies = false;
};

// What one edge of a track's flags tells the page, and the user when there is a text.
struct WatchSignal {
    std::string event;
    std::string track;
    std::optional<std::string> notification;

    bool operator==(const WatchSignal&) const = default;
};

// "De microfoon" for the track "mic", "Het computergeluid" for any other.
std::string track_label(std::string_view track);

// The signals between two looks, in track order: `weg` before `stil` for each track, `stil`
// meaning `stil` or `verlies`. A track missing from `before` counts as neither.
std::vector<WatchSignal> watch_signals(const std::vector<TrackLook>& before, const std::vector<TrackLook>& now);

// The stop's recorded seconds. After a cut-off the capture ended at the limit, but the stop may
// come much later: the longest track's audio then bounds the time since the start.
double stopped_duration(double elapsed, bool afgekapt, std::optional<std::uint64_t> longest_track_data_bytes);

}  // namespace tolmare::audio
