#include "lib/proxy_start.h"

#include <mutex>
#include <optional>
#include <utility>

#include "common/log.h"
#include "lib/app.h"
#include "lib/app_state.h"
#include "proxy/stored_pairing.h"

namespace tolmare::lib {

namespace {

std::optional<proxy::ProxyHandle> take_gateway(AppState& state, bool pairing_changed) {
    std::lock_guard lock(state.proxy_mutex);
    if (pairing_changed) ++state.pairing_generation;
    return std::exchange(state.proxy, std::nullopt);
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
    }

    auto pairing = proxy::read_stored_pairing(data_dir);
    if (!pairing) {
        log::debug(log::Target::lib, "verbindingslaag overgeslagen: {}", pairing.error().full());
        return;
    }
    auto launched = proxy::launch_gateway(std::move(pairing->routes), pairing->ca_pem,
                                          std::move(pairing->device_token), std::move(options));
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

nlohmann::ordered_json proxy_base(App& app) {
    AppState* state = app.state();
    if (!state) return nullptr;
    std::lock_guard lock(state->proxy_mutex);
    if (!state->proxy) return nullptr;
    return state->proxy->base_address();
}

}  // namespace tolmare::lib
