#include "pairing/unpair.h"

#include "common/atomic_file.h"
#include "config/client_config.h"
#include "config/credentials.h"

namespace tolmare::pairing {

bool forget_device_token() {
    bool deleted = false;
    if (auto entry = config::credential_entry(config::device_token_name))
        deleted = static_cast<bool>(config::delete_credential(*entry));
    if (auto legacy = config::legacy_credential_entry(config::device_token_name))
        deleted = static_cast<bool>(config::delete_credential(*legacy)) || deleted;
    config::set_cached_device_token(std::nullopt);
    return deleted;
}

Status unpair(const std::filesystem::path& data_dir, const std::function<void()>& changed) {
    changed();
    // config.json is the pairing: once it is gone, the token and the authority are leftovers.
    if (auto removed = files::remove_file_with_retry(data_dir / config::config_file_name); !removed)
        return std::move(removed).error().context("koppelgegevens (config.json) wissen");
    // A gateway start that read the pairing before it was removed must not leave a gateway.
    changed();
    (void)forget_device_token();
    if (auto removed = files::remove_file_with_retry(data_dir / config::ca_cert_file_name); !removed)
        return std::move(removed).error().context("CA-cert wissen");
    return {};
}

}  // namespace tolmare::pairing
