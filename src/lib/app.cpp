#include "lib/app.h"

#include "lib/app_state.h"

namespace tolmare::lib {

App::App(Runtime& runtime, platform::Notifier& notifier, EventSink events)
    : runtime_(runtime), notifier_(notifier), events_(std::move(events)) {}

// The state lives as long as the process; tests that build an App let it go with the App.
App::~App() { delete state_.load(); }

void App::emit(std::string_view name, const nlohmann::json& payload) const {
    if (events_) events_(name, payload);
}

void App::manage(std::unique_ptr<AppState> state) {
    AppState* expected = nullptr;
    if (state_.compare_exchange_strong(expected, state.get(), std::memory_order_acq_rel)) state.release();
}

}  // namespace tolmare::lib
