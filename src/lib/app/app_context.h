#pragma once
// The application context: the client's fixed description, built once at start-up before any
// window exists: identity, the main window, the page's content security policy, the default
// icon, the self-updater's settings and the embedded asset table. Nothing in it changes while
// the program runs.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "assets/assets.h"
#include "platform/updater/updater.h"

namespace tolmare::lib {

struct MainWindowConfig {
    std::string_view label = "main";
    std::string_view page = "/index.html";
    std::string_view title = "Tolmare";
    int width = 1180;
    int height = 800;
    int min_width = 900;
    int min_height = 560;
};

// The page's own origin is the one connect source here; the gateway's origin joins it when the
// page is served (page_policy_for). The bridge needs none: it is the window's message handler.
inline constexpr std::string_view page_policy_text =
    "default-src 'self'; connect-src 'self'; "
    "img-src 'self' data: blob:; media-src 'self' blob:; style-src 'self' 'unsafe-inline'; font-src 'self'; "
    "script-src 'self'; object-src 'none'; base-uri 'self'; frame-ancestors 'none'; frame-src 'none'; "
    "child-src 'none'; form-action 'none'";

// `policy` with `gateway_origin` ("http://127.0.0.1:<port>") added to its connect sources; as
// it was for an empty origin.
std::string page_policy_for(std::string_view policy, std::string_view gateway_origin);

inline constexpr int default_icon_size = 32;

// The public key of the releases' signing key: the Base64 text of its Minisign public-key file.
inline constexpr std::string_view release_update_key =
    "dW50cnVzdGVkIGNvbW1lbnQ6IG1pbmlzaWduIHB1YmxpYyBrZXkgM0VFQTc4MDQxQkY3MTgwMgpSV1FDR1BjYkJIanFQc2JqdG16NHpTaVFNa09W"
    "dHZqTk96QmZvMFdLV3cvVVlMWDExMlFMcmZmSQo=";

// The self-updater's built-in settings: the key every installer's signature must match (the
// release key, or a test build's own), the passive install mode, plain http allowed (the one
// endpoint is the local gateway on 127.0.0.1) and a default endpoint that set-up never uses.
platform::updater::Settings updater_settings();

struct AppContext {
    std::string_view product_name;
    std::string_view version;
    std::string_view identifier;
    std::string_view package_name;
    MainWindowConfig main_window;
    std::string_view policy;
    // 32 × 32 RGBA: a dark green rounded square with a white "m" of two arches.
    std::vector<std::uint8_t> default_icon;
    platform::updater::Settings updater;
    const assets::Table* assets = nullptr;
};

AppContext build_app_context(const assets::Table& embedded_assets);

// One request of the page, answered from the context's asset table with the page's policy,
// whose connect sources name `gateway_origin` (gateway_origin in gateway/proxy_start.h).
assets::Served serve_page_request(const AppContext& context, std::string_view path, std::string_view gateway_origin);

}  // namespace tolmare::lib
