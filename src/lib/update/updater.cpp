/*
 * Builds the self-updater from whatever gateway is running: the base address and path token are
 * copied out under the proxy mutex, turned into the single endpoint, and handed to a builder whose
 * before-exit hook leads back into proxy_exit_handler. The updater keeps the address copied at
 * that moment.
 */
#include "lib/update/updater.h"

#include <mutex>
#include <string>

#include <tolmare/version.h>

#include "config/client_config.h"
#include "lib/app/app.h"
#include "lib/app/app_context.h"
#include "lib/app/app_state.h"
#include "lib/gateway/proxy_start.h"

namespace tolmare::lib {

namespace updater = platform::updater;

Result<updater::Updater> build_updater(App& app, RecordingFinisher finish_recording) {
    AppState& state = *app.state();
    std::string base;
    std::string token;
    {
        // The lock ends with this block, so the URL parsing, the certificate read and build() run
        // without proxy_mutex.
        std::lock_guard lock(state.proxy_mutex);
        if (!state.proxy) return Error(gateway_not_active_text);
        base = state.proxy->base_address();
        token = state.proxy->path_token();
    }
    updater::Builder builder(updater_settings(), app_version);
    builder.mask("/p/" + token, std::string(gateway_path_mask));
    auto endpoint = updater::parse_url(base + std::string(update_manifest_path));
    if (!endpoint) return std::move(endpoint).error();
    if (auto ok = builder.set_endpoints({std::move(*endpoint)}); !ok) return std::move(ok).error();
    builder.set_timeout(update_request_limit);
    // The hook runs after this function has returned: it owns `finish_recording` by move but
    // refers to `app`, which must outlive the updater.
    builder.set_before_exit([&app, finish = std::move(finish_recording)] { proxy_exit_handler(app, finish); });
    // The installer's server may be the Zolk itself, whose authority the pairing stored.
    if (auto ca = config::read_ca_cert(state.data_dir)) builder.trust_authority(std::move(*ca));
    return builder.build();
}

void proxy_exit_handler(App& app, const RecordingFinisher& finish_recording) {
    // Calling an empty std::function throws, hence the test.
    if (finish_recording) finish_recording(app);
    stop_gateway(app);
}

}  // namespace tolmare::lib
