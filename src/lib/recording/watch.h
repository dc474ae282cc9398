#pragma once
// The two threads that watch a registered recording through the application state:
// "tolmare-opnameduur-ui" keeps asking the page to stop a recording that has run past the
// limit (only a stop moves it into the vault), and "tolmare-spoor-bewaker" turns the tracks'
// `weg` and `stil` edges into events and notifications. Each ends at its first look after the
// slot no longer holds its recording (or when the recording mutex is poisoned); both hold the
// mutex only while they read.

#include <string>

#include "audio/clock.h"
#include "recorder/recording_limits.h"

namespace tolmare::lib {

class App;

// Every cutoff_poll, once the recording has run the limit on the ordinary clock (pauses
// counted): emits "tolmare://opname-afgekapt" with the local_id; the event that makes
// `cutoff_warning_at` is logged, once.
void cutoff_ui_loop(App& app, std::string local_id, audio::Clock& clock, const audio::RecordingLimits& limits);

// Every watch_poll: the signals between the last look and this one (audio::watch_signals),
// each emitted with the track name and, where it has a text, shown as a notification.
void track_watchdog_loop(App& app, std::string local_id, audio::Clock& clock, const audio::RecordingLimits& limits);

}  // namespace tolmare::lib
