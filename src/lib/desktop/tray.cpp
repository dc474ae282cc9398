/*
 * Translates menu clicks, icon events and shortcut keys into showing the window, toggling the
 * recording or starting the shutdown thread. Set-up creates the platform objects with callbacks
 * that lead to these handlers, then hands ownership to App. Without a shell neither object is
 * made.
 */
#include "lib/desktop/tray.h"

#include "common/log.h"
#include "lib/app/app.h"
#include "lib/app/app_context.h"
#include "lib/commands/desktop_commands.h"
#include "lib/desktop/window.h"
#include "lib/exit/exit_guard.h"
#include "lib/recording/indicators.h"

namespace tolmare::lib {

void on_tray_menu_event(App& app, std::string_view id) {
    if (id == "show")
        show_main_window(app);
    else if (id == "toggle")
        toggle_recording_request(app);
    else if (id == "quit")
        spawn_shutdown_thread(app);
}

void on_tray_icon_event(App& app, platform::TrayEvent event) {
    if (event == platform::TrayEvent::activate) show_main_window(app);
}

void on_global_shortcut(App& app, platform::KeyState state) {
    if (state == platform::KeyState::pressed) toggle_recording_request(app);
}

Status build_tray(App& app) {
    if (!app.shell()) return {};
    // Comes after the shell test, so a run without a window does not fail on a missing icon.
    if (app.default_icon().empty()) return Error("default window icon");
    platform::TrayOptions o;
    o.id = tray_id;
    o.icon = {app.default_icon(), default_icon_size};
    o.tooltip = tooltip_at_rest;
    o.menu = {{"show", "Toon Tolmare"}, {"toggle", "Start/stop opname"}, {"quit", "Afsluiten"}};
    // The ids in the menu above must match those compared in on_tray_menu_event. The callbacks
    // hold `app` by reference, so it must outlive the tray.
    o.on_menu = [&app](const std::string& id) { on_tray_menu_event(app, id); };
    o.on_event = [&app](platform::TrayEvent event) { on_tray_icon_event(app, event); };
    auto tray = platform::Tray::create(std::move(o));
    if (!tray) return std::move(tray).error().context("systeemvakpictogram maken");
    app.attach_tray(std::move(*tray));
    return {};
}

void register_global_shortcut(App& app) {
    if (!app.shell()) return;
    auto grabbed =
        platform::GlobalShortcut::grab(global_shortcut, [&app](platform::KeyState s) { on_global_shortcut(app, s); });
    if (!grabbed) {
        log::warn(log::Target::lib, "sneltoets {} niet geregistreerd: {}", global_shortcut, grabbed.error().full());
        return;
    }
    app.attach_shortcut(std::move(*grabbed));
    // Set only after a successful grab; the failure path returns earlier and leaves the flag
    // untouched.
    shortcut_registered.store(true);
}

}  // namespace tolmare::lib
