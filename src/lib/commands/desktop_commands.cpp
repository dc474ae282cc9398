#include "lib/commands/desktop_commands.h"

#include <tolmare/version.h>

#include "lib/app.h"

namespace tolmare::lib {

std::string app_versie() { return app_version; }

Status notify_native(const App& app, std::string_view tekst) { return show_notification(app, tekst); }

std::optional<std::string> toggle_shortcut() {
    if (shortcut_registered.load()) return std::string(global_shortcut);
    return std::nullopt;
}

}  // namespace tolmare::lib
