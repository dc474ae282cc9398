#include "proxy/stored_pairing.h"

#include "config/stored_pairing.h"

namespace tolmare::proxy {

Result<StoredPairing> read_stored_pairing(const std::filesystem::path& data_dir) {
    auto stored = config::read_pairing(data_dir);
    if (!stored) return std::move(stored).error();
    // The gateway's rule: the lenient https test of what was stored, the authority it must
    // trust, and a token only when there is one (requests then carry only their own).
    if (!config::is_https_url(stored->base_url))
        return Error("Zolk-URL is niet https, proxy niet gestart: " + stored->base_url);
    if (!stored->ca_pem) return std::move(stored->ca_pem).error();

    StoredPairing pairing;
    pairing.ca_pem = std::move(stored->ca_pem).value();
    if (stored->device_token) pairing.device_token = std::move(stored->device_token).value();
    pairing.routes = std::move(stored->routes);
    return pairing;
}

}  // namespace tolmare::proxy
