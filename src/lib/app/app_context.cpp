/*
 * Builds the client's fixed context and serves page requests with a policy composed for each
 * request. The icon is drawn in memory: distance functions describe its shapes, and each distance
 * is clamped to a coverage between 0 and 1, which gives soft edges. The context holds only a
 * pointer to the asset table, so the table must outlive it.
 */
#include "lib/app/app_context.h"

#include <algorithm>
#include <cmath>
#include <tolmare/update_key.h>
#include <tolmare/version.h>

namespace tolmare::lib {

namespace {

float clamp01(float v) { return std::clamp(v, 0.0f, 1.0f); }

// Signed distance from (x, y) to a square of side `side` at the origin with corner radius r.
float rounded_square(float x, float y, float side, float r) {
    const float half = side / 2;
    // Negative values lie inside the square shrunk by the radius. With side 32 and r 7 the pixel
    // centre (0.5, 0.5) gives 15.5 - 9 = 6.5 on both axes, so the distance is 9.19 - 7 = 2.19:
    // outside the rounded corner, hence transparent.
    const float qx = std::abs(x - half) - (half - r);
    const float qy = std::abs(y - half) - (half - r);
    const float outside = std::hypot(std::max(qx, 0.0f), std::max(qy, 0.0f));
    return outside + std::min(std::max(qx, qy), 0.0f) - r;
}

float segment(float x, float y, float ax, float ay, float bx, float by) {
    const float px = x - ax, py = y - ay, dx = bx - ax, dy = by - ay;
    // The clamp makes points beyond an end measure to that end. The segment must not have zero
    // length, or this divides by zero; the three stems are 9 long.
    const float t = clamp01((px * dx + py * dy) / (dx * dx + dy * dy));
    return std::hypot(px - t * dx, py - t * dy);
}

// Distance to the upper half of a circle (an arch opening downwards).
float arch(float x, float y, float cx, float cy, float r) {
    if (y <= cy) return std::abs(std::hypot(x - cx, y - cy) - r);
    return std::min(std::hypot(x - (cx - r), y - cy), std::hypot(x - (cx + r), y - cy));
}

std::vector<std::uint8_t> draw_default_icon() {
    constexpr int n = default_icon_size;
    constexpr float green[3] = {0x17, 0x3F, 0x35};
    std::vector<std::uint8_t> px(n * n * 4);
    for (int y = 0; y < n; ++y)
        for (int x = 0; x < n; ++x) {
            const float fx = static_cast<float>(x) + 0.5f, fy = static_cast<float>(y) + 0.5f;
            const float body = clamp01(0.5f - rounded_square(fx, fy, n, 7.0f));
            // Arches of radius 4.5 around x 12 and 21 span 7.5 to 16.5 and 16.5 to 25.5, so their
            // ends meet the three stems and share the middle one.
            float d = std::min(arch(fx, fy, 12.0f, 15.0f, 4.5f), arch(fx, fy, 21.0f, 15.0f, 4.5f));
            d = std::min({d, segment(fx, fy, 7.5f, 15.0f, 7.5f, 24.0f), segment(fx, fy, 16.5f, 15.0f, 16.5f, 24.0f),
                          segment(fx, fy, 25.5f, 15.0f, 25.5f, 24.0f)});
            // Full white up to distance 1.1, none from 2.1 on; a distance of 1.6 gives 0.5.
            const float ink = clamp01(1.6f + 0.5f - d);
            std::uint8_t* p = &px[static_cast<std::size_t>((y * n + x) * 4)];
            // Colour is not multiplied by alpha; half ink turns the red value 23 into 139.
            for (int c = 0; c < 3; ++c) p[c] = static_cast<std::uint8_t>(std::lround(green[c] + (255 - green[c]) * ink));
            p[3] = static_cast<std::uint8_t>(std::lround(255 * body));
        }
    return px;
}

}  // namespace

platform::updater::Settings updater_settings() {
    platform::updater::Settings s;
    s.public_key = std::string(test_update_key.empty() ? release_update_key : test_update_key);
    s.install_mode = "passive";
    s.insecure_transport = true;
    s.endpoints = {"https://zolk.local:8443/api/v1/updates/{{target}}/latest.json"};
    return s;
}

AppContext build_app_context(const assets::Table& embedded_assets) {
    AppContext c;
    c.product_name = product_name;
    c.version = app_version;
    c.identifier = app_identifier;
    c.package_name = "tolmare-client";
    c.policy = page_policy_text;
    c.default_icon = draw_default_icon();
    c.updater = updater_settings();
    c.assets = &embedded_assets;
    return c;
}

std::string page_policy_for(std::string_view policy, std::string_view gateway_origin) {
    constexpr std::string_view connect = "connect-src 'self'";
    std::string out(policy);
    const auto at = out.find(connect);
    // Inserting straight after 'self' keeps the origin inside connect-src, before its semicolon. A
    // policy without that exact text comes back unchanged.
    if (!gateway_origin.empty() && at != std::string::npos)
        out.insert(at + connect.size(), " " + std::string(gateway_origin));
    return out;
}

assets::Served serve_page_request(const AppContext& context, std::string_view path, std::string_view gateway_origin) {
    return assets::serve(*context.assets, page_policy_for(context.policy, gateway_origin), path);
}

}  // namespace tolmare::lib
