#pragma once
// The gateway of the stored pairing: starting it into the application's state, stopping it,
// and the page's question for its address.

#include <filesystem>
#include <nlohmann/json.hpp>

#include "proxy/gateway.h"

namespace tolmare::lib {
class App;
}

namespace tolmare::proxy {

// Reads the pairing in `data_dir`, opens a gateway for it and registers it in the state,
// replacing (and so stopping) a gateway that ran. A device that is not paired, or whose
// pairing cannot serve, gets no gateway and keeps the one it had. Every outcome goes to the
// log only.
void start_proxy(lib::App& app, const std::filesystem::path& data_dir, GatewayOptions options = {});

// The start-up task of the set-up: start_proxy for the data folder, on the runtime, not
// awaited.
void start_proxy_task(lib::App& app, std::filesystem::path data_dir);

// Takes the gateway out of the state and stops it; nothing when none runs.
void stop_gateway(lib::App& app);

// To be called once the pairing files have been written or removed: a start that read them
// before can no longer register its gateway, and a gateway that runs is stopped.
void pairing_changed(lib::App& app);

// The `proxy_base` command: "http://127.0.0.1:<port>/p/<token>", or null without a gateway.
nlohmann::json proxy_base(lib::App& app);

}  // namespace tolmare::proxy
