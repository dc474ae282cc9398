#include "upload/sync_context.h"

#include "config/client_config.h"
#include "config/stored_pairing.h"

namespace tolmare::upload {

Result<SyncContext> build_sync_context(const std::filesystem::path& data_dir, std::chrono::milliseconds limit,
                                       Sleeper sleep) {
    auto pairing = config::read_pairing(data_dir);
    if (!pairing) return std::move(pairing).error();
    // The pass's rule: the address exactly as a new pairing stores it, and no pass without a
    // device token, since every request of it needs one.
    if (!config::starts_with_https(pairing->base_url)) return Error(not_https_text);
    if (!pairing->device_token) return std::move(pairing->device_token).error().context(no_device_token_text);
    if (!pairing->ca_pem) return std::move(pairing->ca_pem).error();
    std::vector<std::string> routes;
    for (auto& route : pairing->routes) routes.push_back(std::move(route.url));
    auto client = config::build_pinned_client(pairing->ca_pem.value(), limit);
    if (!client) return std::move(client).error();
    return SyncContext(std::move(routes), std::move(pairing->device_token).value(), *pairing->fingerprint,
                       std::move(client).value(), std::move(sleep));
}

}  // namespace tolmare::upload
