#pragma once
// What shows a running recording outside the window: the tray icon's picture, tooltip and
// title; the main window's own icon, which stands in for a taskbar overlay (Linux desktops have
// no standard for one); the event "tolmare://recording-state" for the page; and the locks that
// hold back a shutdown or a logout while a recording runs and is saved. The tray and the window
// are touched on the main thread only: the recording's start and its finalizer, which run on
// other threads, reach them through the two posts, which never wait.

#include <cstdint>
#include <vector>

namespace tolmare::lib {

class App;

inline constexpr int recording_icon_size = 32;
inline constexpr const char* tooltip_at_rest = "Tolmare — klaar om op te nemen";
inline constexpr const char* tooltip_recording = "Tolmare — NEEMT OP";
inline constexpr const char* title_recording = "● Neemt op";
inline constexpr const char* shutdown_block_text =
    "Tolmare rondt een opname af. Wacht even — daarna kan de computer veilig afsluiten.";

// 32 × 32 RGBA, rows from the top: a red disc of radius 13.5 around the image's centre with a
// soft edge 1.5 pixels wide, transparent outside. Computed in 32-bit floating point.
std::vector<std::uint8_t> recording_tray_icon();

// Main thread: the tray, the window's icon and the page brought in line with `recording`.
void update_tray_recording_state(App& app, bool recording);
// Main thread: takes or lets go of the shutdown block and the logout inhibit.
void set_shutdown_block_reason(App& app, bool recording);

// Any thread: hand the two above to the main thread and return at once.
void post_tray_recording_state(App& app, bool recording);
void post_shutdown_block_reason(App& app, bool recording);

}  // namespace tolmare::lib
