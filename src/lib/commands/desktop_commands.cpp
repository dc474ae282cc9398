#include "lib/commands/desktop_commands.h"

#include <tolmare/version.h>

#include "lib/app/app.h"
#include "platform/clipboard.h"

namespace tolmare::lib {

std::string app_versie() { return app_version; }

Status notify_native(const App& app, std::string_view tekst) { return show_notification(app, tekst); }

std::optional<std::string> toggle_shortcut() {
    if (shortcut_registered.load()) return std::string(global_shortcut);
    return std::nullopt;
}

Result<std::string> klembord_lezen() {
    // A program that owns the clipboard answers at once; one that hangs must not hold the page.
    return platform::read_clipboard_text(std::chrono::seconds(3));
}

}  // namespace tolmare::lib
