#pragma once
// The stored pairing as the gateway needs it: its routes, the authority it trusts and the
// device token it puts into every request.

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "common/error.h"
#include "config/routes.h"

namespace tolmare::proxy {

struct StoredPairing {
    std::vector<config::Route> routes;
    std::string ca_pem;
    std::optional<std::string> device_token;
};

// config::read_pairing with the gateway's rule on top: its errors, "Zolk-URL is niet https,
// proxy niet gestart: <address>" (is_https_url, the lenient test), then read_ca_cert's; the error
// is the reason to start no gateway. A token that cannot be read leaves requests with only
// their own.
Result<StoredPairing> read_stored_pairing(const std::filesystem::path& data_dir);

}  // namespace tolmare::proxy
