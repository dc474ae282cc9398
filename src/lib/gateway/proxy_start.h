#pragma once
// The gateway of the stored pairing in the application's state: starting it, replacing it,
// stopping it, and the page's question for its address.

#include <filesystem>
#include <nlohmann/json.hpp>

#include "proxy/gateway.h"

namespace tolmare::lib {

class App;

// Reads the pairing in `data_dir`, opens a gateway for it and registers it in the state,
// replacing (and so stopping) a gateway that ran. A device that is not paired, or whose
// pairing cannot serve, gets no gateway and keeps the one it had. Every outcome goes to the
// log only. The gateway listens on the state's gateway port (gateway_origin); only when
// another program holds that port does it take another, which a page loaded before cannot reach.
void start_proxy(App& app, const std::filesystem::path& data_dir, proxy::GatewayOptions options = {});

// The start-up task of the set-up: start_proxy for the data folder, on the runtime, not
// awaited.
void start_proxy_task(App& app, std::filesystem::path data_dir);

// Takes the gateway out of the state and stops it; nothing when none runs.
void stop_gateway(App& app);

// To be called once the pairing files have been written or removed: a start that read them
// before can no longer register its gateway, and a gateway that runs is stopped.
void pairing_changed(App& app);

// "http://127.0.0.1:<port>": the origin of every gateway of this process, for the page's policy;
// a port is set aside at the first question. Empty when none can be had.
std::string gateway_origin(App& app);

// The `proxy_base` command: "http://127.0.0.1:<port>/p/<token>", or null without a gateway.
nlohmann::ordered_json proxy_base(App& app);

}  // namespace tolmare::lib
