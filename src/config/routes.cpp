/*
 * Turns the stored configuration into the list of addresses to try, LAN first. The relay is
 * trimmed, compared with the base address and checked for https before it gets a place. Normalised
 * forms serve only the comparison; the routes carry the stored text.
 */
#include "config/routes.h"

#include "common/log.h"
#include "common/text.h"

namespace tolmare::config {

namespace {

// Only for telling whether two addresses name the same server.
std::string comparison_form(std::string_view s) {
    s = text::trim(s);
    while (!s.empty() && s.back() == '/') s.remove_suffix(1);
    return text::ascii_lower(s);
}

// Unicode white space at the start only.
std::string_view trim_start(std::string_view s) {
    const std::string_view trimmed = text::trim(s);
    if (trimmed.empty()) return trimmed;
    // trim returns a view into the same buffer, so the distance between the two pointers is the
    // number of leading bytes removed.
    const auto offset = static_cast<std::size_t>(trimmed.data() - s.data());
    return s.substr(offset);
}

}  // namespace

bool is_https_url(std::string_view text_in) {
    // substr shortens the count for a text under 8 bytes, which then simply does not match.
    const std::string head = text::ascii_lower(trim_start(text_in).substr(0, 8));
    return head == "https://";
}

std::vector<Route> build_routes(const ClientConfig& config) {
    std::optional<std::string> relay;
    if (config.relay_url) {
        const std::string_view trimmed = text::trim(*config.relay_url);
        if (!trimmed.empty()) relay = std::string(trimmed);
    }
    if (relay && comparison_form(normalize_zolk_url(*relay)) == comparison_form(config.base_url))
        return {Route{config.base_url, std::string(route_relay)}};
    std::vector<Route> routes{Route{config.base_url, std::string(route_lan)}};
    if (!relay) return routes;
    if (is_https_url(*relay))
        routes.push_back(Route{*relay, std::string(route_relay)});
    else
        log::warn(log::Target::lib, "relay-URL overgeslagen (niet https): {}", *relay);
    return routes;
}

}  // namespace tolmare::config
