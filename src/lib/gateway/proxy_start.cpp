#include "lib/gateway/proxy_start.h"

#include <mutex>
#include <optional>
#include <utility>

#include "common/log.h"
#include "lib/app/app.h"
#include "lib/app/app_state.h"
#include "platform/sockets.h"
#include "proxy/stored_pairing.h"

namespace tolmare::lib {

namespace {

std::optional<proxy::ProxyHandle> take_gateway(AppState& state, bool pairing_changed) {
    std::lock_guard lock(state.proxy_mutex);
    if (pairing_changed) ++state.pairing_generation;
    return std::exchange(state.proxy, std::nullopt);
}

// The state's gateway port, set aside now when there is none yet; 0 when none can be had.
std::uint16_t reserved_port(AppState& state) {
    if (state.gateway_port == 0)
        if (auto port = platform::free_loopback_port()) state.gateway_port = *port;
    return state.gateway_port;
}

}  // namespace

void start_proxy(App& app, const std::filesystem::path& data_dir, proxy::GatewayOptions options) {
    AppState* state = app.state();
    std::uint64_t generation = 0;
    if (state) {
        // Taken before the pairing is read: a change of the pairing from here on makes this
        // start's gateway stale.
        std::lock_guard lock(state->proxy_mutex);
        generation = state->pairing_generation;
        options.port = reserved_port(*state);
    }

    auto pairing = proxy::read_stored_pairing(data_dir);
    if (!pairing) {
        log::debug(log::Target::lib, "verbindingslaag overgeslagen: {}", pairing.error().full());
        return;
    }
    const auto launch = [&] {
        return proxy::launch_gateway(pairing->routes, pairing->ca_pem, pairing->device_token, options);
    };
    auto launched = launch();
    if (!launched && launched.error().is<proxy::PortTaken>() && state) {
        // Most likely by the gateway this one replaces: it makes way first.
        take_gateway(*state, false);
        launched = launch();
    }
    if (!launched && launched.error().is<proxy::PortTaken>()) {
        log::warn(log::Target::lib, "poort {} van de verbindingslaag is bezet; een andere gekozen", options.port);
        options.port = 0;
        launched = launch();
    }
    if (!launched) {
        log::warn(log::Target::lib, "verbindingslaag niet gestart: {}", launched.error().full());
        return;
    }
    if (!state) return;  // the new gateway stops with its handle

    const std::string address = launched->address().text();
    std::optional<proxy::ProxyHandle> dropped;
    bool stale = false;
    {
        std::lock_guard lock(state->proxy_mutex);
        stale = state->pairing_generation != generation;
        if (stale) {
            dropped = std::move(*launched);
        } else {
            state->gateway_port = launched->address().port;
            dropped = std::exchange(state->proxy, std::move(*launched));
        }
    }
    // Outside the lock: stopping a gateway waits for its threads.
    dropped.reset();
    if (stale)
        log::debug(log::Target::lib, "verbindingslaag overgeslagen: koppeling gewijzigd tijdens het starten");
    else
        log::info(log::Target::lib, "verbindingslaag actief op http://{}", address);
}

void start_proxy_task(App& app, std::filesystem::path data_dir) {
    // Reading the device token may wait on the keyring, so the task takes a blocking thread.
    app.runtime().spawn_blocking([&app, data_dir = std::move(data_dir)] { start_proxy(app, data_dir); });
}

void stop_gateway(App& app) {
    if (AppState* state = app.state()) take_gateway(*state, false);
}

void pairing_changed(App& app) {
    if (AppState* state = app.state()) take_gateway(*state, true);
}

std::string gateway_origin(App& app) {
    AppState* state = app.state();
    if (!state) return {};
    std::lock_guard lock(state->proxy_mutex);
    const std::uint16_t port = reserved_port(*state);
    return port == 0 ? std::string() : "http://127.0.0.1:" + std::to_string(port);
}

nlohmann::ordered_json proxy_base(App& app) {
    AppState* state = app.state();
    if (!state) return nullptr;
    std::lock_guard lock(state->proxy_mutex);
    if (!state->proxy) return nullptr;
    return state->proxy->base_address();
}

}  // namespace tolmare::lib
