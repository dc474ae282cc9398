/*
 * Answers shared questions about the application's state: whether this instance may change stored
 * data, whether a recording is active or being finished, and how an error reads as text.
 */
#include "lib/app_state.h"

#include <tolmare/version.h>

#include "lib/app.h"

namespace tolmare::lib {

Status ensure_primary_instance(bool primary) {
    if (!primary) return Error(secondary_instance_text);
    return {};
}

bool is_busy(const App& app) {
    AppState* state = app.state();
    if (!state) return false;
    auto slot = state->slot.lock();
    // A poisoned slot's contents are not consulted; the finalizing flag alone then decides.
    if (slot.poisoned()) {
        slot.unlock();
        return state->finalizing.load();
    }
    const bool active = slot->active != nullptr;
    slot.unlock();
    return active || state->finalizing.load();
}

Status show_notification(const App& app, std::string_view body) {
    return app.notifier().show(product_name, body);
}

std::optional<std::string> error_to_text(const std::optional<Error>& error) {
    if (!error) return std::nullopt;
    return error->full();
}

}  // namespace tolmare::lib
