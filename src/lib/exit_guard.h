#pragma once
// No road out of the program loses a running recording: closing the window hides it (or
// minimizes it while busy), an exit request from outside while busy is held back until the
// thread "tolmare-afsluiten" has finished the recording, and an announced end of the session
// (a shutdown or a logout) is held back while "tolmare-afmelden" finishes it. Busy here means
// that a recording runs or is being finalized.
//
// Several finishers may run at once (the final exit on the main thread, both threads, the
// updater's hook, a lost display): the finalizer hands the recording to one of them, and the
// others wait, bounded, until it is done, so no exit overtakes a running finalization.

#include <atomic>
#include <chrono>
#include <functional>

#include "audio/clock.h"
#include "common/error.h"

namespace tolmare::lib {

class App;
struct AppState;

inline constexpr const char* tray_hint_marker = "melding-systeemvak-getoond";
inline constexpr const char* first_close_text =
    "Tolmare draait verder in het systeemvak (rechtsonder, bij ^). Klik op het icoon om het venster terug te halen.";
inline constexpr const char* saved_at_exit_text = "De opname is gestopt en veilig opgeslagen. Tolmare sluit nu af.";
inline constexpr const char* recover_at_exit_text = "De opname is gestopt. Tolmare herstelt hem bij de volgende start.";

// A recording runs or is being finalized; false before the state is registered.
bool recording_or_finalizing(const App& app);

enum class Finalized { saved, taken_by_another };

// How a finisher finishes: the recording's finalizer, and the clock and bound of the wait for
// a finalization that another caller took.
struct ExitFinishing {
    std::function<Result<Finalized>(App&, AppState&)> finalize;
    audio::Clock* clock = nullptr;
    std::chrono::seconds wait_limit{299};
};
// The recording's own finalizer on the machine's clock.
ExitFinishing exit_finishing();

// The user closes the main window: it stays, hidden at rest (the first time with the hint
// where the client went) or minimized while busy. Main thread.
void on_window_event(App& app);
// An exit request without an exit code (SIGTERM, SIGINT, SIGHUP, the session manager's stop):
// held back while busy, else the program exits with 0. Main thread.
void on_exit_requested(App& app, ExitFinishing how = exit_finishing());
// Starts "tolmare-afsluiten": finish the recording, then exit with code 0. Returns at once.
void spawn_shutdown_thread(App& app, ExitFinishing how = exit_finishing());

// Finishes a running recording into the vault and tells the user how that went; nothing when
// none runs. Any thread; returns once the recording is saved or failed, or, when another
// caller finalizes it, once that is done or `wait_limit` whole seconds have passed.
void finalize_recording_at_exit(App& app, const ExitFinishing& how = exit_finishing());

// A "tolmare-afmelden" thread is running or about to.
inline std::atomic<bool> session_end_running{false};

// The session is about to end: true (not now) while busy; the first such query starts
// "tolmare-afmelden", which finishes the recording and then calls `done`. Main thread; never
// waits.
bool on_query_end_session(App& app, std::function<void()> done, ExitFinishing how = exit_finishing());

// Set-up: the session-end guard (logind's shutdown and the session manager's logout).
void install_session_end_guard(App& app);

// The display connection broke (the session ended under us): the recording is finished, bounded
// like any exit, before the process ends.
void on_display_lost(App& app);

}  // namespace tolmare::lib
