/*
 * Holds the runtime and notifier by reference, so both must outlive it, and owns the registered
 * state, tray, shortcut and session guard. Other threads reach the state through one atomic
 * pointer, which goes from null to set once and is freed only in the destructor.
 */
#include "lib/app/app.h"

#include <tolmare/version.h>

#include "lib/app/app_state.h"
#include "platform/process.h"
#include "platform/session_end.h"
#include "platform/shell/global_shortcut.h"
#include "platform/shell/tray.h"

namespace tolmare::lib {

App::App(Runtime& runtime, platform::Notifier& notifier, EventSink events)
    : runtime_(runtime), notifier_(notifier), events_(std::move(events)) {}

// The state lives as long as the process; tests that build an App let it go with the App.
App::~App() { delete state_.load(); }

void App::emit(std::string_view name, const nlohmann::json& payload) const {
    if (events_) events_(name, payload);
}

void App::request_exit(int code) const {
    if (exit_)
        exit_(code);
    else
        platform::exit_process(code);
}

void App::attach_tray(std::unique_ptr<platform::Tray> tray) { tray_ = std::move(tray); }
void App::attach_shortcut(std::unique_ptr<platform::GlobalShortcut> shortcut) { shortcut_ = std::move(shortcut); }
void App::attach_session_guard(std::unique_ptr<platform::SessionEndGuard> guard) {
    session_guard_ = std::move(guard);
}

void App::manage(std::unique_ptr<AppState> state) {
    AppState* expected = nullptr;
    // When another state is already registered the exchange fails, the unique_ptr keeps ownership
    // and frees the newcomer on return. The release order makes the state's fields visible to the
    // acquire load in state().
    if (state_.compare_exchange_strong(expected, state.get(), std::memory_order_acq_rel)) state.release();
}

Status show_notification(const App& app, std::string_view body) {
    return app.notifier().show(product_name, body);
}

}  // namespace tolmare::lib
