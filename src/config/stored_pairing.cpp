/*
 * Collects the configuration, certificate, routes and device token into one Pairing. Only an
 * unreadable configuration or an empty base address stops it; a failed certificate or token read
 * travels inside the result.
 */
#include "config/stored_pairing.h"

#include "config/client_config.h"
#include "config/credentials.h"

namespace tolmare::config {

Result<Pairing> read_pairing(const std::filesystem::path& data_dir) {
    auto stored = read_client_config(data_dir);
    if (!stored) return std::move(stored).error();
    if (stored->base_url.empty()) return Error(not_paired_text);
    auto ca = read_ca_cert(data_dir);
    std::optional<std::string> fingerprint;
    // Must come before the return, which moves the certificate out of ca.
    if (ca) fingerprint = ca_fingerprint(*ca);
    return Pairing{stored->base_url, build_routes(*stored), std::move(ca), std::move(fingerprint),
                   read_device_token()};
}

}  // namespace tolmare::config
