#pragma once
// The ways to the paired server, in the order of trying: the LAN address, then the relay.

#include <string>
#include <string_view>
#include <vector>

#include "config/client_config.h"

namespace tolmare::config {

inline constexpr std::string_view route_lan = "LAN";
inline constexpr std::string_view route_relay = "relay";

struct Route {
    std::string url;   // base address; request paths are appended to it
    std::string name;  // route_lan or route_relay
    bool operator==(const Route&) const = default;
};

// One or two routes; never fails. A relay that is not https is left out with a warning.
std::vector<Route> build_routes(const ClientConfig& config);
// Whether the text, after leading white space, starts with "https://" in any letter case: the
// lenient rule for addresses read back from config.json.
bool is_https_url(std::string_view text);

}  // namespace tolmare::config
