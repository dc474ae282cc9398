/*
 * Moves the pairing between the data folder and memory, and derives a certificate fingerprint and
 * a normal address form from text. Reading config.json goes through a UTF-8 check and then the
 * strict field table; writing uses the same table, so a key is added in one place for both
 * directions. The certificate is read through the same UTF-8 check, then reduced to its body lines
 * and hashed. Nothing is cached, so each call sees the files as they are at that moment.
 */
#include "config/client_config.h"

#include <nlohmann/json.hpp>

#include "common/atomic_file.h"
#include "common/record_fields.h"
#include "common/text.h"
#include "platform/crypto.h"

namespace tolmare::config {

namespace {

using ordered_json = nlohmann::ordered_json;
namespace sj = strict_json;

// The whole file; a file that is not UTF-8 cannot be read as text.
Result<std::string> read_text(const fs::path& path) {
    auto out = files::read_whole(path);
    if (!out) return out;
    if (!text::is_valid_utf8(*out)) return Error("de inhoud is geen geldige UTF-8");
    return out;
}

// config.json's keys in their stored order.
constexpr auto client_config_fields = sj::record<ClientConfig>(
    "struct ClientConfig",
    sj::member("base_url", &ClientConfig::base_url, sj::Text{}, sj::Key::required),
    sj::member("user_id", &ClientConfig::user_id, sj::OptionalInteger{}),
    sj::member("device_name", &ClientConfig::device_name, sj::OptionalText{}),
    sj::member("relay_url", &ClientConfig::relay_url, sj::OptionalText{}));

}  // namespace

Result<ClientConfig> parse_client_config(std::string_view text_in) { return sj::read_text(client_config_fields, text_in); }

// Through nlohmann's writer, as the file has always been written (an invalid UTF-8 byte
// becomes U+FFFD there).
std::string render_client_config(const ClientConfig& config) {
    // nlohmann's default handler throws on invalid UTF-8; with replace, a bad byte in a field does
    // not stop the write.
    return client_config_fields.page(config).dump(2, ' ', false, ordered_json::error_handler_t::replace);
}

Result<ClientConfig> read_client_config(const fs::path& data_dir) {
    const fs::path path = data_dir / config_file_name;
    std::error_code ec;
    (void)fs::status(path, ec);
    // This answers the unpaired default instead of an error, so a first start needs no special
    // case. Once the status is known, a failure to read or parse is reported.
    if (ec) return ClientConfig{};
    auto text_r = read_text(path);
    if (!text_r) return std::move(text_r).error().context("config lezen: " + path.string());
    auto parsed = parse_client_config(*text_r);
    if (!parsed) return std::move(parsed).error().context("config parsen");
    return parsed;
}

Status write_client_config(const fs::path& data_dir, const ClientConfig& config) {
    std::error_code ec;
    fs::create_directories(data_dir, ec);  // a real problem shows in the write
    const fs::path path = data_dir / config_file_name;
    return files::write_atomic(path, render_client_config(config)).context("config schrijven: " + path.string());
}

bool config_has_pairing(const fs::path& data_dir) {
    // A damaged or unreadable config.json also gives false, so false does not prove that there is
    // no file.
    auto config = read_client_config(data_dir);
    return config && !config->base_url.empty();
}

Result<std::string> read_ca_cert(const fs::path& data_dir) {
    const fs::path path = data_dir / ca_cert_file_name;
    return read_text(path).context("CA-cert lezen: " + path.string());
}

std::string pem_body(std::string_view pem) {
    std::string out;
    std::size_t start = 0;
    while (start < pem.size()) {
        std::size_t end = pem.find('\n', start);
        // A last line without a line feed still counts.
        if (end == std::string_view::npos) end = pem.size();
        // Trimming also removes the carriage return, so a file with CRLF line ends gives the same
        // body, and so the same fingerprint, as one with LF.
        const std::string_view line = text::trim(pem.substr(start, end - start));
        if (!line.empty() && line.find("-----") == std::string_view::npos) out += line;
        start = end + 1;
    }
    return out;
}

// The hash covers the joined base64 characters, not the certificate bytes they encode, so it
// differs from the fingerprint that certificate tools show. Decoding first would change every
// fingerprint.
std::string ca_fingerprint(std::string_view pem) {
    // SHA-256 fails only when the crypto library cannot run at all; no fingerprint matches then.
    const auto digest = platform::crypto::sha256(pem_body(pem));
    if (!digest) return {};
    static constexpr char hex[] = "0123456789abcdef";
    std::string out;
    out.reserve(digest->size() * 2);
    for (const std::uint8_t b : *digest) {
        // High half first: the byte 0xA7 becomes "a7", and small values keep their leading zero.
        out.push_back(hex[b >> 4]);
        out.push_back(hex[b & 0x0F]);
    }
    return out;
}

std::optional<std::string> current_ca_fingerprint(const fs::path& data_dir) {
    auto pem = read_ca_cert(data_dir);
    if (!pem) return std::nullopt;
    // When hashing fails this is an empty string, not nullopt; nullopt means only that the
    // certificate could not be read.
    return ca_fingerprint(*pem);
}

bool starts_with_https(std::string_view text) { return text.starts_with("https://"); }

std::string normalize_zolk_url(std::string_view text_in) {
    std::string_view s = text::trim(text_in);
    while (!s.empty() && s.back() == '/') s.remove_suffix(1);
    if (!starts_with_https(s)) return std::string(s);
    const std::string_view rest = s.substr(8);
    const std::size_t slash = rest.find('/');
    const std::string_view authority = rest.substr(0, slash);
    if (authority.empty() || authority.find(':') != std::string_view::npos) return std::string(s);
    std::string out = "https://";
    out += authority;
    out += ":" + std::to_string(default_zolk_port);
    if (slash != std::string_view::npos) out += rest.substr(slash);
    return out;
}

}  // namespace tolmare::config
