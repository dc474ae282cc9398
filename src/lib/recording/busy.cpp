/*
 * Answers whether a recording sits in the slot or is still being finalized; with a poisoned slot
 * lock, the finalizing flag alone decides.
 */
#include "lib/recording/busy.h"

#include "lib/app/app.h"
#include "lib/app/app_state.h"

namespace tolmare::lib {

bool is_busy(const App& app) {
    AppState* state = app.state();
    if (!state) return false;
    auto slot = state->slot.lock();
    if (slot.poisoned()) {
        slot.unlock();
        return state->finalizing.load();
    }
    const bool active = slot->running.has_value();
    slot.unlock();
    return active || state->finalizing.load();
}

}  // namespace tolmare::lib
