#include "config/client_config.h"

#include <cerrno>
#include <fcntl.h>
#include <limits>
#include <nlohmann/json.hpp>
#include <set>
#include <unistd.h>
#include <vector>

#include "common/atomic_file.h"
#include "common/text.h"
#include "platform/crypto.h"

namespace tolmare::config {

namespace {

using json = nlohmann::json;
using ordered_json = nlohmann::ordered_json;

// The whole file; a file that is not UTF-8 cannot be read as text.
Result<std::string> read_text(const fs::path& path) {
    auto out = files::read_whole(path);
    if (!out) return out;
    if (!text::is_valid_utf8(*out)) return Error("de inhoud is geen geldige UTF-8");
    return out;
}

struct Refused {
    std::string message;
};

// nlohmann keeps the last of two equal keys; a member of the file's object that occurs twice
// makes the file invalid instead. What ignored members hold is not looked into.
class DuplicateGuard {
public:
    bool operator()(int, json::parse_event_t event, json& parsed) {
        switch (event) {
            case json::parse_event_t::object_start:
            case json::parse_event_t::array_start:
                keys_.emplace_back();
                break;
            case json::parse_event_t::object_end:
            case json::parse_event_t::array_end:
                if (!keys_.empty()) keys_.pop_back();
                break;
            case json::parse_event_t::key:
                if (keys_.size() == 1 && !keys_.back().insert(parsed.get<std::string>()).second)
                    throw Refused{"veld `" + parsed.get<std::string>() + "` staat er twee keer in"};
                break;
            case json::parse_event_t::value:
                break;
        }
        return true;
    }

private:
    std::vector<std::set<std::string>> keys_;
};

Result<std::optional<std::string>> optional_text(const json& object, const char* key) {
    const auto it = object.find(key);
    if (it == object.end() || it->is_null()) return std::optional<std::string>();
    if (!it->is_string()) return Error("veld `" + std::string(key) + "` is geen tekst");
    return std::optional<std::string>(it->get<std::string>());
}

Result<std::optional<std::int64_t>> optional_i64(const json& object, const char* key) {
    const auto it = object.find(key);
    if (it == object.end() || it->is_null()) return std::optional<std::int64_t>();
    const Error wrong("veld `" + std::string(key) + "` is geen geheel getal binnen het 64-bits bereik");
    if (it->is_number_unsigned()) {
        const auto v = it->get<std::uint64_t>();
        if (v > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return wrong;
        return std::optional<std::int64_t>(static_cast<std::int64_t>(v));
    }
    if (it->is_number_integer()) return std::optional<std::int64_t>(it->get<std::int64_t>());
    return wrong;
}

bool starts_with_https(std::string_view s) { return s.size() >= 8 && s.substr(0, 8) == "https://"; }

}  // namespace

Result<ClientConfig> parse_client_config(std::string_view text_in) {
    json doc;
    try {
        DuplicateGuard guard;
        doc = json::parse(text_in, std::ref(guard));
    } catch (const Refused& r) {
        return Error(r.message);
    } catch (const json::exception& e) {
        return Error(e.what());
    }
    if (!doc.is_object()) return Error("geen JSON-object");
    ClientConfig out;
    const auto base = doc.find("base_url");
    if (base == doc.end()) return Error("veld `base_url` ontbreekt");
    if (!base->is_string()) return Error("veld `base_url` is geen tekst");
    out.base_url = base->get<std::string>();
    auto user_id = optional_i64(doc, "user_id");
    if (!user_id) return std::move(user_id).error();
    out.user_id = *user_id;
    auto device_name = optional_text(doc, "device_name");
    if (!device_name) return std::move(device_name).error();
    out.device_name = *device_name;
    auto relay_url = optional_text(doc, "relay_url");
    if (!relay_url) return std::move(relay_url).error();
    out.relay_url = *relay_url;
    return out;
}

std::string render_client_config(const ClientConfig& config) {
    ordered_json doc = ordered_json::object();
    doc["base_url"] = config.base_url;
    doc["user_id"] = config.user_id ? ordered_json(*config.user_id) : ordered_json(nullptr);
    doc["device_name"] = config.device_name ? ordered_json(*config.device_name) : ordered_json(nullptr);
    doc["relay_url"] = config.relay_url ? ordered_json(*config.relay_url) : ordered_json(nullptr);
    return doc.dump(2, ' ', false, ordered_json::error_handler_t::replace);
}

Result<ClientConfig> read_client_config(const fs::path& data_dir) {
    const fs::path path = data_dir / config_file_name;
    std::error_code ec;
    (void)fs::status(path, ec);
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
        if (end == std::string_view::npos) end = pem.size();
        const std::string_view line = text::trim(pem.substr(start, end - start));
        if (!line.empty() && line.find("-----") == std::string_view::npos) out += line;
        start = end + 1;
    }
    return out;
}

std::string ca_fingerprint(std::string_view pem) {
    // SHA-256 fails only when the crypto library cannot run at all; no fingerprint matches then.
    const auto digest = platform::crypto::sha256(pem_body(pem));
    if (!digest) return {};
    static constexpr char hex[] = "0123456789abcdef";
    std::string out;
    out.reserve(digest->size() * 2);
    for (const std::uint8_t b : *digest) {
        out.push_back(hex[b >> 4]);
        out.push_back(hex[b & 0x0F]);
    }
    return out;
}

std::optional<std::string> current_ca_fingerprint(const fs::path& data_dir) {
    auto pem = read_ca_cert(data_dir);
    if (!pem) return std::nullopt;
    return ca_fingerprint(*pem);
}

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
