#pragma once
// What the gateway's threads share: read-only after the start, apart from the preferred route
// and the stop flag.

#include <atomic>
#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "proxy/admission.h"
#include "proxy/beast.h"
#include "proxy/lane.h"
#include "proxy/route.h"

namespace tolmare::proxy {

struct ProxyState {
    std::vector<Route> routes;  // at least one
    std::string path_token;
    std::optional<std::string> device_token;
    LaneFactory lanes;
    std::chrono::milliseconds read_head_limit{};
    std::chrono::milliseconds probe_head_limit{};
    std::chrono::milliseconds head_limit{};
    std::chrono::milliseconds stall_limit{};
    std::chrono::milliseconds idle_limit{};
    // The route a request tries first. Plain loads and stores: the last writer wins.
    std::atomic<std::size_t> preferred_route{0};
    std::atomic<bool> stopping{false};
};

// Serves one page connection until it ends, the page goes away, the gateway stops or the
// connection is taken away from `place` to make room. The socket is left open for its owner
// to close.
void proxy_connection(boost::asio::ip::tcp::socket& socket, ProxyState& state, PagePlace& place);

}  // namespace tolmare::proxy
