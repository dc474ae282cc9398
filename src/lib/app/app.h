#pragma once
// The application handle: what every command, thread and handler reaches the shell through.
// The desktop client and tolmare-invoke each build one with their own services.

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <string_view>
#include <vector>

#include "common/error.h"
#include "lib/app/runtime.h"
#include "platform/notifier.h"

namespace tolmare::platform {
class Shell;
class Tray;
class GlobalShortcut;
class SessionEndGuard;
}  // namespace tolmare::platform

namespace tolmare::lib {

struct AppState;

// Delivers a native event ("tolmare://…") with its JSON payload (null for none) to the page.
using EventSink = std::function<void(std::string_view name, const nlohmann::json& payload)>;

class App {
public:
    App(Runtime& runtime, platform::Notifier& notifier, EventSink events);
    ~App();
    App(const App&) = delete;
    App& operator=(const App&) = delete;

    Runtime& runtime() const { return runtime_; }
    platform::Notifier& notifier() const { return notifier_; }
    // A failure to deliver is the sink's to ignore.
    void emit(std::string_view name, const nlohmann::json& payload = nullptr) const;

    // Registers the application state once; later calls are ignored.
    void manage(std::unique_ptr<AppState> state);
    // The registered state, or null before registration.
    AppState* state() const { return state_.load(std::memory_order_acquire); }

    // The desktop shell with the main window; none in tolmare-invoke. Set once before set-up.
    void attach_shell(platform::Shell* shell) { shell_ = shell; }
    platform::Shell* shell() const { return shell_; }
    // The application's default window icon (square RGBA); empty when it has none.
    void attach_default_icon(std::vector<std::uint8_t> rgba) { default_icon_ = std::move(rgba); }
    const std::vector<std::uint8_t>& default_icon() const { return default_icon_; }

    // How the front end ends its event loop with an exit code: the final exit then runs on the
    // main thread. Set once before set-up.
    void set_exit(std::function<void(int code)> exit) { exit_ = std::move(exit); }
    // Asks for the program's own exit with `code`; any thread, returns at once.
    void request_exit(int code) const;

    // What set-up builds of the desktop; main thread only. Null until then, and in
    // tolmare-invoke for the tray and the shortcut.
    void attach_tray(std::unique_ptr<platform::Tray> tray);
    platform::Tray* tray() const { return tray_.get(); }
    void attach_shortcut(std::unique_ptr<platform::GlobalShortcut> shortcut);
    void attach_session_guard(std::unique_ptr<platform::SessionEndGuard> guard);
    platform::SessionEndGuard* session_guard() const { return session_guard_.get(); }

private:
    Runtime& runtime_;
    platform::Notifier& notifier_;
    EventSink events_;
    std::atomic<AppState*> state_{nullptr};
    platform::Shell* shell_ = nullptr;
    std::vector<std::uint8_t> default_icon_;
    std::function<void(int)> exit_;
    std::unique_ptr<platform::Tray> tray_;
    std::unique_ptr<platform::GlobalShortcut> shortcut_;
    std::unique_ptr<platform::SessionEndGuard> session_guard_;
};

// One native notification titled with the product name.
Status show_notification(const App& app, std::string_view body);

}  // namespace tolmare::lib
