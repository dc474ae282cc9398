#pragma once
// The whole stored pairing in one read: config.json, ca-cert.pem and the device token. What a
// caller will not accept (a plain-http address, a missing token) is that caller's own rule on
// top of this; the read itself fails only where every caller would.

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "common/error.h"
#include "config/routes.h"

namespace tolmare::config {

inline constexpr const char* not_paired_text = "nog niet gekoppeld aan een Zolk";

struct Pairing {
    std::string base_url;                    // as stored, never empty
    std::vector<Route> routes;               // build_routes of the stored config
    Result<std::string> ca_pem;              // ca-cert.pem's text, or read_ca_cert's error
    std::optional<std::string> fingerprint;  // ca_fingerprint of ca_pem, when that reads
    Result<std::string> device_token;        // the token, or read_device_token's error
};

// Errors: those of read_client_config; "nog niet gekoppeld aan een Zolk" for an empty base_url
// (then neither the certificate nor the token is read).
Result<Pairing> read_pairing(const std::filesystem::path& data_dir);

}  // namespace tolmare::config
