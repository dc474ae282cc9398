#pragma once
// A global shortcut: a key combination grabbed on the X display's root window, so that it
// reaches us whichever window has the focus. The grab holds for every state of Caps Lock and
// Num Lock. It runs on an X connection and a thread of its own (plain XCB, whose errors are
// values, so nothing of the window's own Xlib connection is touched) and hands each press and
// release to the main thread. The server's detectable autorepeat is on, and a press counts only
// after a release: a key held down is one press. Wayland has no such grab.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "common/error.h"

namespace tolmare::platform {

enum class KeyState { pressed, released };

// "Ctrl+Alt+Shift+R": modifiers (Ctrl, Alt, Shift, Super) and one letter or digit, joined by
// "+", in any case.
struct Accelerator {
    std::uint16_t modifiers = 0;  // X modifier mask
    std::uint32_t keysym = 0;     // lower-case keysym of the key
};
Result<Accelerator> parse_accelerator(std::string_view text);

// The filter between the server's key events and the shortcut: true when the event counts.
class KeyRepeatFilter {
public:
    bool accept(KeyState state) {
        const bool down = state == KeyState::pressed;
        if (down == down_) return false;
        down_ = down;
        return true;
    }

private:
    bool down_ = false;
};

class GlobalShortcut {
public:
    // Grabs `accelerator` on `display` (DISPLAY when none). Fails when the text names no key,
    // there is no X display, or another client holds the combination already.
    static Result<std::unique_ptr<GlobalShortcut>> grab(std::string_view accelerator,
                                                        std::function<void(KeyState)> on_key,
                                                        std::optional<std::string> display = std::nullopt);
    // Lets the combination go and ends the thread.
    ~GlobalShortcut();
    GlobalShortcut(const GlobalShortcut&) = delete;
    GlobalShortcut& operator=(const GlobalShortcut&) = delete;

    struct Impl;

private:
    GlobalShortcut();
    std::unique_ptr<Impl> impl_;
};

}  // namespace tolmare::platform
