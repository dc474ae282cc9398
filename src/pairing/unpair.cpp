#include "pairing/unpair.h"

#include "common/atomic_file.h"
#include "common/log.h"
#include "config/client_config.h"
#include "config/credentials.h"

namespace tolmare::pairing {

TokenForgotten forget_device_token() {
    TokenForgotten out;
    const auto forget = [&out](const config::CredentialEntry& entry) {
        const auto removed = config::delete_credential(entry);
        if (removed)
            out.deleted = true;
        else if (!removed.error().is<platform::NoEntry>())
            out.maybe_left = true;
    };
    if (auto entry = config::credential_entry(config::device_token_name)) forget(*entry);
    if (auto legacy = config::legacy_credential_entry(config::device_token_name)) forget(*legacy);
    config::set_cached_device_token(std::nullopt);
    return out;
}

Status unpair(const std::filesystem::path& data_dir, const std::function<void()>& changed) {
    changed();
    // config.json is the pairing: once it is gone, the token and the authority are leftovers.
    if (auto removed = files::remove_file_with_retry(data_dir / config::config_file_name); !removed)
        return std::move(removed).error().context("koppelgegevens (config.json) wissen");
    // A gateway start that read the pairing before it was removed must not leave a gateway.
    changed();
    if (forget_device_token().maybe_left) {
        log::warn(log::Target::pairing, "apparaattoken niet gewist: de volgende start probeert het opnieuw");
        return {};
    }
    if (auto removed = files::remove_file_with_retry(data_dir / config::ca_cert_file_name); !removed)
        return std::move(removed).error().context("CA-cert wissen");
    return {};
}

}  // namespace tolmare::pairing
