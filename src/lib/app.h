#pragma once
// The application handle: what every command, thread and handler reaches the shell through.
// The desktop client and tolmare-invoke each build one with their own services.

#include <atomic>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <string_view>

#include "lib/runtime.h"
#include "platform/notifier.h"

namespace tolmare::platform {
class Shell;
}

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

private:
    Runtime& runtime_;
    platform::Notifier& notifier_;
    EventSink events_;
    std::atomic<AppState*> state_{nullptr};
    platform::Shell* shell_ = nullptr;
};

}  // namespace tolmare::lib
