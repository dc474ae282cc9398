#pragma once
// The local gateway: an HTTP/1 server on 127.0.0.1 through which the page reaches its server.
// One thread accepts; one thread serves every page connection, each as a task of a fiber loop
// (platform/fiber_loop.h) that serves its requests one after another, so a connection that
// waits for the page or the server costs no thread of its own and the loop gathers the events
// of all of them in one wait; one thread sets the preferred route back to the first one at
// every reset. At most max_page_connections are served at once, whoever connects; when they
// are all taken, the one that has shown the least makes room for the new one (admission.h).

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "common/error.h"
#include "proxy/lane.h"
#include "proxy/proxy_handle.h"
#include "proxy/route.h"

namespace tolmare::proxy {

inline constexpr std::chrono::milliseconds route_reset_interval{30'000};
inline constexpr std::chrono::milliseconds connect_limit{3'000};
inline constexpr std::chrono::milliseconds read_head_limit{15'000};
inline constexpr std::chrono::milliseconds probe_head_limit{4'000};
// What a page connection may take before the gateway closes it (see session.cpp).
inline constexpr std::chrono::milliseconds head_limit{10'000};
inline constexpr std::chrono::milliseconds stall_limit{30'000};
inline constexpr std::chrono::milliseconds idle_limit{60'000};
// Page connections open at once; the next one takes the place of one of them, or is closed at
// once when every one carries a request in flight.
inline constexpr std::size_t max_page_connections = 128;

// Paces the route reset. The real pacer waits a fixed interval between resets; a test steps
// its own by hand.
class RoutePacer {
public:
    virtual ~RoutePacer() = default;
    // Blocks until the next reset is due; false once cancel() was called.
    virtual bool next() = 0;
    virtual void cancel() = 0;
};
std::unique_ptr<RoutePacer> pace_every(std::chrono::milliseconds interval);

// Marks a start whose port another listener holds.
struct PortTaken {};

struct GatewayOptions {
    std::function<std::unique_ptr<RoutePacer>()> pacer;  // default: every 30 s
    // The port on 127.0.0.1 to listen on; 0: one the system picks. The page's policy names the
    // gateway's address, so every gateway of a process takes the same one (lib/gateway/proxy_start.h).
    std::uint16_t port = 0;
    std::chrono::milliseconds read_head_limit = proxy::read_head_limit;
    std::chrono::milliseconds probe_head_limit = proxy::probe_head_limit;
    std::chrono::milliseconds head_limit = proxy::head_limit;
    std::chrono::milliseconds stall_limit = proxy::stall_limit;
    std::chrono::milliseconds idle_limit = proxy::idle_limit;
};

// Builds the gateway's client, trusting only the authority in `ca_pem`, and opens the gateway.
Result<ProxyHandle> launch_gateway(std::vector<Route> routes, const std::string& ca_pem,
                                   std::optional<std::string> device_token, GatewayOptions options = {});

// Opens a gateway whose upstream requests go through lanes made by `lanes`: a fresh path
// token, a listener on 127.0.0.1 at `options.port` (or one the system picks), and its threads.
// A port that is taken fails marked PortTaken.
Result<ProxyHandle> open_gateway(std::vector<Route> routes, std::optional<std::string> device_token,
                                 LaneFactory lanes, GatewayOptions options = {});

}  // namespace tolmare::proxy
