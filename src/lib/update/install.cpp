#include "lib/update/install.h"

#include "lib/app/app.h"
#include "lib/app/app_state.h"
#include "lib/gateway/proxy_start.h"
#include "lib/recording/busy.h"
#include "lib/update/updater.h"
#include "platform/process.h"

namespace tolmare::lib {

namespace {

// Whatever way the command ends short of the end of the process, the flag it set is cleared.
struct InstallFlag {
    InstallFlag() = default;
    InstallFlag(const InstallFlag&) = delete;
    InstallFlag& operator=(const InstallFlag&) = delete;
    ~InstallFlag() { update_in_progress.store(false); }
};

}  // namespace

Result<nlohmann::ordered_json> update_installeren(App& app, const RecordingFinisher& finish_recording) {
    AppState* state = app.state();
    if (!state) return Error(state_unavailable_text);
    if (auto ok = ensure_primary_instance(state->primary); !ok) return std::move(ok).error();
    if (is_busy(app)) return Error(update_busy_text);
    if (update_in_progress.exchange(true)) return Error(update_running_text);
    const InstallFlag flag;

    auto updater = build_updater(app, finish_recording);
    if (!updater) return std::move(updater).error();
    auto update = updater->check();
    if (!update) return std::move(update).error();
    if (!*update) return Error(no_update_text);
    auto installer = updater->download(**update);
    if (!installer) return std::move(installer).error();
    if (is_busy(app)) return Error(update_busy_text);

    if (auto installed = updater->install(*installer); !installed) {
        // The hook may have stopped the gateway before the installer failed to start.
        if (proxy_base(app).is_null()) start_proxy(app, state->data_dir);
        return std::move(installed).error();
    }
    return platform::restart_process();
}

}  // namespace tolmare::lib
