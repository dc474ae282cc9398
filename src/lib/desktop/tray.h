#pragma once
// The tray icon "tolmare-tray" with its menu (show, toggle, quit) and the global shortcut: the
// ways back to a hidden window. Their handlers run on the main thread and swallow every
// failure; only building the tray at set-up can fail start-up.

#include <string_view>

#include "common/error.h"
#include "platform/shell/global_shortcut.h"
#include "platform/shell/tray.h"

namespace tolmare::lib {

class App;

inline constexpr const char* tray_id = "tolmare-tray";

// A menu item was clicked: "show", "toggle" or "quit"; any other id does nothing.
void on_tray_menu_event(App& app, std::string_view id);
// A click on the icon itself: the host's activation (a left click) shows the window.
void on_tray_icon_event(App& app, platform::TrayEvent event);
// The shortcut's keys: a press toggles the recording, a release does nothing.
void on_global_shortcut(App& app, platform::KeyState state);

// Set-up: the tray icon with the default window icon; a missing icon or a failed export is an
// error. Without a window (tolmare-invoke) there is no tray.
Status build_tray(App& app);
// Set-up: grabs the shortcut and records whether that worked; a failure is only logged.
void register_global_shortcut(App& app);

}  // namespace tolmare::lib
