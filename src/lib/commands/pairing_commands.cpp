/*
 * Pairs and unpairs the device on behalf of the page. Both changes need the app state and the
 * primary instance before they touch the data folder, and both report success through a callback
 * that calls pairing_changed; pairing then also starts the gateway.
 */
#include "lib/commands/pairing_commands.h"

#include "config/client_config.h"
#include "lib/app/app.h"
#include "lib/app/app_state.h"
#include "lib/gateway/proxy_start.h"
#include "lib/recording/busy.h"
#include "pairing/unpair.h"

namespace tolmare::lib {

Result<pairing::PairResult> pair(App& app, const pairing::PairArgs& args) {
    AppState* state = app.state();
    if (!state) return Error(state_unavailable_text);
    if (auto primary = ensure_primary_instance(state->primary); !primary) return std::move(primary).error();
    // Refused before pairing::pair is called, so a busy app keeps its present pairing untouched.
    if (is_busy(app)) return Error(pairing::busy_text);
    return pairing::pair(state->data_dir, args, [&app, state] {
        // The device is paired from here on; a gateway that does not start only leaves the
        // page without an address.
        pairing_changed(app);
        start_proxy(app, state->data_dir);
    });
}

bool is_paired(App& app) {
    AppState* state = app.state();
    // Without app state the answer is simply false, not an error.
    return state && config::config_has_pairing(state->data_dir);
}

Status unpair(App& app) {
    AppState* state = app.state();
    if (!state) return Error(state_unavailable_text);
    if (auto primary = ensure_primary_instance(state->primary); !primary) return std::move(primary).error();
    return pairing::unpair(state->data_dir, [&app] { pairing_changed(app); });
}

}  // namespace tolmare::lib
