#include "lib/start/setup.h"

#include <filesystem>

#include "common/log.h"
#include "lib/app/app.h"
#include "lib/app/app_state.h"
#include "lib/app/runtime.h"
#include "lib/commands/sync_commands.h"
#include "lib/desktop/tray.h"
#include "lib/exit/exit_guard.h"
#include "lib/gateway/proxy_start.h"
#include "lib/start/data_folder.h"
#include "lib/update/check.h"
#include "lib/update/leftovers.h"
#include "pairing/pair.h"
#include "platform/folders.h"
#include "vault/recovery.h"

namespace tolmare::lib {

namespace {

namespace fs = std::filesystem;

// The places below are the steps whose work other modules bring; each runs where the sequence
// needs it, so filling one changes nothing in the order.

// Step 4, primary instance only: recovery of recordings left unfinished by a crash, before
// any command can reach the state. Emits "tolmare://recovered-recordings" when it restored some.
void recover_unfinished_recordings(App& app, const fs::path& data_dir) {
    auto recovered = vault::recover_recordings(data_dir);
    if (!recovered) {
        log::warn(log::Target::lib, "crash-herstel overgeslagen: {}", recovered.error().full());
        return;
    }
    const std::size_t n = recovered->size();
    if (n == 0) return;
    log::info(log::Target::lib, "{} opname(s) hersteld na crash", n);
    app.emit("tolmare://recovered-recordings", n);
}

// Primary instance only: what a pairing or unpairing cut short left goes. It may wait on the
// keyring, so it runs on a blocking thread; a pairing that starts meanwhile waits for it.
void remove_interrupted_pairing_task(App& app, const fs::path& data_dir) {
    app.runtime().spawn_blocking([data_dir] { pairing::remove_interrupted_pairing(data_dir); });
}
// Step 6, every instance: the task that starts the local gateway when the device is paired.
void start_gateway_task(App& app, const fs::path& data_dir) { start_proxy_task(app, data_dir); }

// Step 7, primary instance only: the background thread "tolmare-sync-loop".
void start_sync_thread(App& app, const fs::path& data_dir) { start_sync_loop(app, data_dir); }

}  // namespace

void open_log() {
    auto dir = platform::data_folder_location();
    if (!dir) return;
    if (auto sink = log::file_sink(*dir / "logs")) log::install_sink(sink);
}

Status setup_app(App& app) {
    // Steps 1 to 3.
    auto prepared = prepare_data_folder();
    if (!prepared) return std::move(prepared).error();
    const fs::path data_dir = prepared->data_dir;
    const bool primary = prepared->primary;

    if (primary) recover_unfinished_recordings(app, data_dir);
    // Only the primary instance installs updates, so none of its own is under way now.
    if (primary) remove_stale_update_folders();

    // Step 5: from here on commands can use the state.
    auto state = std::make_unique<AppState>();
    state->lock_file = std::move(prepared->lock_file);
    state->data_dir = data_dir;
    state->primary = primary;
    app.manage(std::move(state));
    if (primary) remove_interrupted_pairing_task(app, data_dir);

    start_gateway_task(app, data_dir);
    if (primary) start_sync_thread(app, data_dir);
    // Step 8: the guard that finishes a running recording when the session ends.
    install_session_end_guard(app);
    // Failing to start the update thread ends start-up.
    if (auto ok = start_update_thread(app); !ok) return ok;
    // Step 10: the tray icon "tolmare-tray" with its menu; failing to build it ends start-up.
    if (auto ok = build_tray(app); !ok) return ok;
    // Step 11: the global shortcut; a failure is only logged.
    register_global_shortcut(app);
    return {};
}

}  // namespace tolmare::lib
