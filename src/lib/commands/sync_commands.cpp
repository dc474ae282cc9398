/*
 * Puts the state guards before the sync pass, the vault listing and the resend, and tells the page
 * of a revoked pairing by an event. The pass and the resend need the primary instance; the listing
 * does not. The manual pass and the background loop emit the same event, so the page needs one
 * listener for both.
 */
#include "lib/commands/sync_commands.h"

#include "lib/app/app.h"
#include "lib/app/app_state.h"
#include "sync/pass.h"
#include "sync/resend.h"
#include "vault/vault_list.h"

namespace tolmare::lib {

Result<nlohmann::ordered_json> sync_now(App& app) {
    AppState* state = app.state();
    if (!state) return Error(state_unavailable_text);
    if (auto primary = ensure_primary_instance(state->primary); !primary) return std::move(primary).error();
    auto report = sync::sync_pass(state->data_dir);
    if (!report) return std::move(report).error();
    if (report.value().reauth_required) app.emit(pairing_revoked_event);
    return sync::sync_report_json(report.value());
}

Result<nlohmann::ordered_json> list_pending(App& app) {
    AppState* state = app.state();
    if (!state) return Error(state_unavailable_text);
    auto items = vault::list_vault(state->data_dir);
    if (!items) return std::move(items).error();
    return vault::pending_list_json(items.value());
}

Status opnieuw_versturen(App& app, std::string_view local_id) {
    AppState* state = app.state();
    if (!state) return Error(state_unavailable_text);
    if (auto primary = ensure_primary_instance(state->primary); !primary) return std::move(primary).error();
    return sync::resend_recording(state->data_dir, local_id);
}

void start_sync_loop(App& app, const std::filesystem::path& data_dir, sync::LoopHooks hooks) {
    // Replaces any `on_revoked` the caller set. The hook keeps a reference to `app`, which must
    // outlive the loop.
    hooks.on_revoked = [&app] { app.emit(pairing_revoked_event); };
    sync::start_sync_loop(data_dir, std::move(hooks));
}

}  // namespace tolmare::lib
