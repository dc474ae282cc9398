#pragma once
// No road out of the program loses a running recording: closing the window hides it (or
// minimizes it while busy), an exit request from outside while busy is held back until the
// thread "tolmare-afsluiten" has finished the recording, and an announced end of the session
// (a shutdown or a logout) is held back while "tolmare-afmelden" finishes it. Busy here means
// that a recording runs or is being finalized. On these roads a window's page is first given
// its save (page_save.h), so that typed work the page holds reaches the device.
//
// The finishing itself, and how several finishers share one recording, is the finisher's
// (recording/finisher.h).

#include <atomic>
#include <functional>

#include "lib/recording/finisher.h"

namespace tolmare::lib {

class App;

inline constexpr const char* tray_hint_marker = "melding-systeemvak-getoond";
inline constexpr const char* first_close_text =
    "Tolmare draait verder in het systeemvak van je bureaublad. Klik daar op het Tolmare-icoon om het venster terug te halen.";

// A recording runs or is being finalized; false before the state is registered.
bool recording_or_finalizing(const App& app);

// The user closes the main window: it stays, hidden at rest (the first time with the hint
// where the client went) or minimized while busy. Main thread.
void on_window_event(App& app);
// An exit request without an exit code (SIGTERM, SIGINT, SIGHUP, the session manager's stop):
// held back while busy or while a window's page saves (bounded), else the program exits with
// 0. Main thread.
void on_exit_requested(App& app, ExitFinishing how = exit_finishing());
// Starts "tolmare-afsluiten": give the page its save, finish the recording, then exit with
// code 0. Returns at once.
void spawn_shutdown_thread(App& app, ExitFinishing how = exit_finishing());

// A "tolmare-afmelden" thread is running or about to.
inline std::atomic<bool> session_end_running{false};

// The session is about to end: true (not now) while busy; the first such query starts
// "tolmare-afmelden", which finishes the recording and then calls `done`. Main thread; never
// waits.
bool on_query_end_session(App& app, std::function<void()> done, ExitFinishing how = exit_finishing());

// The end comes and can no longer be refused (a shutdown announced, the end of the session):
// true (not yet) while busy or while a window's page may still save; the first such call starts
// "tolmare-afmelden", which gives the page its save, finishes the recording and then calls
// `done`. Main thread; never waits.
bool on_session_ending(App& app, std::function<void()> done, ExitFinishing how = exit_finishing());

// Set-up: the session-end guard (logind's shutdown and the session manager's logout).
void install_session_end_guard(App& app);

// The display connection broke (the session ended under us): the recording is finished, bounded
// like any exit, before the process ends.
void on_display_lost(App& app);

}  // namespace tolmare::lib
