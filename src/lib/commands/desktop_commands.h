#pragma once
// The desktop commands: the version, a native notification, the global shortcut's text and the
// desktop's clipboard.

#include <atomic>
#include <optional>
#include <string>
#include <string_view>

#include "common/error.h"

namespace tolmare::lib {

class App;

inline constexpr const char* global_shortcut = "Ctrl+Alt+Shift+R";
// Set once at set-up when the global shortcut was registered; never cleared.
inline std::atomic<bool> shortcut_registered{false};

std::string app_versie();
Status notify_native(const App& app, std::string_view tekst);
// The shortcut's text when it is registered; it changes nothing.
std::optional<std::string> toggle_shortcut();
// The text on the desktop's clipboard, for the page's paste button ("" when it holds none).
Result<std::string> klembord_lezen();

}  // namespace tolmare::lib
