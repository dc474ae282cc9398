#pragma once
// The stored pairing: config.json (where the server is) and ca-cert.pem (who signs it), both in
// the data folder, and the values derived from them.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "common/error.h"

namespace tolmare::config {

namespace fs = std::filesystem;

inline constexpr const char* config_file_name = "config.json";
inline constexpr const char* ca_cert_file_name = "ca-cert.pem";
inline constexpr int default_zolk_port = 8443;

struct ClientConfig {
    std::string base_url;                    // the LAN route's address; empty when not paired
    std::optional<std::int64_t> user_id;
    std::optional<std::string> device_name;
    std::optional<std::string> relay_url;
    bool operator==(const ClientConfig&) const = default;
};

// The pairing as stored; the default (empty base_url) when there is no file.
// Errors: "config lezen: <path>" (unreadable, not UTF-8), "config parsen" (not a valid object).
Result<ClientConfig> read_client_config(const fs::path& data_dir);
// Creates the folder when needed and replaces config.json atomically; "config schrijven: <path>".
Status write_client_config(const fs::path& data_dir, const ClientConfig& config);
// Whether config.json reads and its base_url is not empty (not trimmed). Never fails.
bool config_has_pairing(const fs::path& data_dir);

// The file's exact form: two-space indented object, fixed member order, no final line feed.
std::string render_client_config(const ClientConfig& config);
// Strict reading: an object, base_url a string, the optional members string/integer or null,
// user_id an integer in the signed 64-bit range, no member twice; other members ignored. The
// error's cause is the reader's message (without the "config parsen" phrase).
Result<ClientConfig> parse_client_config(std::string_view text);

// The whole text of ca-cert.pem; "CA-cert lezen: <path>" (also when it is missing).
Result<std::string> read_ca_cert(const fs::path& data_dir);
// The PEM's body lines, trimmed, without empty lines and "-----" lines, joined.
std::string pem_body(std::string_view pem);
// The server fingerprint (zolk_fingerprint): SHA-256 of pem_body, 64 lowercase hex digits.
std::string ca_fingerprint(std::string_view pem);
// ca_fingerprint of the stored ca-cert.pem; none when it cannot be read.
std::optional<std::string> current_ca_fingerprint(const fs::path& data_dir);

// A typed server address in stored form: trimmed, trailing "/" removed, ":8443" inserted into an
// "https://" authority that names no port.
std::string normalize_zolk_url(std::string_view text);
// Whether the text begins with "https://" exactly: lowercase, nothing before it. The rule for
// addresses in stored form; is_https_url (routes.h) is the lenient one for what was stored.
bool starts_with_https(std::string_view text);

}  // namespace tolmare::config
