#include "proxy/start.h"

#include <mutex>
#include <optional>

#include "common/log.h"
#include "config/client_config.h"
#include "config/credentials.h"
#include "config/routes.h"
#include "lib/app.h"
#include "lib/app_state.h"

namespace tolmare::proxy {

namespace {

struct Pairing {
    std::vector<Route> routes;
    std::string ca_pem;
    std::optional<std::string> device_token;
};

// The stored pairing as the gateway needs it; the error is the reason to start none.
Result<Pairing> read_pairing(const std::filesystem::path& data_dir) {
    auto stored = config::read_client_config(data_dir);
    if (!stored) return std::move(stored).error();
    if (stored->base_url.empty()) return Error("nog niet gekoppeld aan een Zolk");
    if (!config::is_https_url(stored->base_url))
        return Error("Zolk-URL is niet https, proxy niet gestart: " + stored->base_url);
    auto ca = config::read_ca_cert(data_dir);
    if (!ca) return std::move(ca).error();

    Pairing pairing;
    pairing.ca_pem = std::move(*ca);
    // Without a readable token the gateway still runs; requests then carry only their own.
    if (auto token = config::read_device_token()) pairing.device_token = std::move(*token);
    pairing.routes = config::build_routes(*stored);
    return pairing;
}

std::optional<ProxyHandle> take_gateway(lib::AppState& state, bool pairing_changed) {
    std::lock_guard lock(state.proxy_mutex);
    if (pairing_changed) ++state.pairing_generation;
    return std::exchange(state.proxy, std::nullopt);
}

}  // namespace

void start_proxy(lib::App& app, const std::filesystem::path& data_dir, GatewayOptions options) {
    lib::AppState* state = app.state();
    std::uint64_t generation = 0;
    if (state) {
        // Taken before the pairing is read: a change of the pairing from here on makes this
        // start's gateway stale.
        std::lock_guard lock(state->proxy_mutex);
        generation = state->pairing_generation;
    }

    auto pairing = read_pairing(data_dir);
    if (!pairing) {
        log::debug(log::Target::lib, "verbindingslaag overgeslagen: {}", pairing.error().full());
        return;
    }
    auto launched = launch_gateway(std::move(pairing->routes), pairing->ca_pem, std::move(pairing->device_token),
                                   std::move(options));
    if (!launched) {
        log::warn(log::Target::lib, "verbindingslaag niet gestart: {}", launched.error().full());
        return;
    }
    if (!state) return;  // the new gateway stops with its handle

    const std::string address = launched->address().text();
    std::optional<ProxyHandle> dropped;
    bool stale = false;
    {
        std::lock_guard lock(state->proxy_mutex);
        stale = state->pairing_generation != generation;
        if (stale)
            dropped = std::move(*launched);
        else
            dropped = std::exchange(state->proxy, std::move(*launched));
    }
    // Outside the lock: stopping a gateway waits for its threads.
    dropped.reset();
    if (stale)
        log::debug(log::Target::lib, "verbindingslaag overgeslagen: koppeling gewijzigd tijdens het starten");
    else
        log::info(log::Target::lib, "verbindingslaag actief op http://{}", address);
}

void start_proxy_task(lib::App& app, std::filesystem::path data_dir) {
    // Reading the device token may wait on the keyring, so the task takes a blocking thread.
    app.runtime().spawn_blocking([&app, data_dir = std::move(data_dir)] { start_proxy(app, data_dir); });
}

void stop_gateway(lib::App& app) {
    if (lib::AppState* state = app.state()) take_gateway(*state, false);
}

void pairing_changed(lib::App& app) {
    if (lib::AppState* state = app.state()) take_gateway(*state, true);
}

nlohmann::json proxy_base(lib::App& app) {
    lib::AppState* state = app.state();
    if (!state) return nullptr;
    std::lock_guard lock(state->proxy_mutex);
    if (!state->proxy) return nullptr;
    return state->proxy->base_address();
}

}  // namespace tolmare::proxy
