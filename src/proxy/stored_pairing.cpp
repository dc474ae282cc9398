#include "proxy/stored_pairing.h"

#include "config/client_config.h"
#include "config/credentials.h"

namespace tolmare::proxy {

Result<StoredPairing> read_stored_pairing(const std::filesystem::path& data_dir) {
    auto stored = config::read_client_config(data_dir);
    if (!stored) return std::move(stored).error();
    if (stored->base_url.empty()) return Error("nog niet gekoppeld aan een Zolk");
    if (!config::is_https_url(stored->base_url))
        return Error("Zolk-URL is niet https, proxy niet gestart: " + stored->base_url);
    auto ca = config::read_ca_cert(data_dir);
    if (!ca) return std::move(ca).error();

    StoredPairing pairing;
    pairing.ca_pem = std::move(*ca);
    if (auto token = config::read_device_token()) pairing.device_token = std::move(*token);
    pairing.routes = config::build_routes(*stored);
    return pairing;
}

}  // namespace tolmare::proxy
