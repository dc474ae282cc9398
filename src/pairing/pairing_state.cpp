#include "pairing/pairing_state.h"

#include "common/atomic_file.h"
#include "config/client_config.h"
#include "config/credentials.h"
#include "lib/app.h"
#include "lib/app_state.h"
#include "proxy/start.h"

namespace tolmare::pairing {

bool is_paired(lib::App& app) {
    lib::AppState* state = app.state();
    return state && config::config_has_pairing(state->data_dir);
}

Status unpair(lib::App& app) {
    lib::AppState* state = app.state();
    if (!state) return Error(state_unavailable_text);
    if (auto primary = lib::ensure_primary_instance(state->primary); !primary) return std::move(primary).error();

    proxy::pairing_changed(app);

    // Nothing stored, or a store that cannot be reached, leaves nothing to delete here.
    if (auto entry = config::credential_entry(config::device_token_name))
        (void)config::delete_credential(*entry);
    if (auto legacy = config::legacy_credential_entry(config::device_token_name))
        (void)config::delete_credential(*legacy);
    config::set_cached_device_token(std::nullopt);

    if (auto removed = files::remove_file_with_retry(state->data_dir / config::config_file_name); !removed)
        return std::move(removed).error().context("koppelgegevens (config.json) wissen");
    // A gateway start that read the pairing before it was removed must not leave a gateway.
    proxy::pairing_changed(app);
    if (auto removed = files::remove_file_with_retry(state->data_dir / config::ca_cert_file_name); !removed)
        return std::move(removed).error().context("CA-cert wissen");
    return {};
}

}  // namespace tolmare::pairing
