/*
 * Runs sync passes on a detached thread, with a wait before each round, and keeps going after a
 * pass that fails.
 */
#include "sync/loop.h"

#include <thread>

#include "common/log.h"
#include "config/client_config.h"
#include "platform/thread_name.h"

namespace tolmare::sync {

void sync_loop(const std::filesystem::path& data_dir, const LoopHooks& hooks) {
    while (hooks.wait()) {
        // Asked again every round, so a pairing made or removed meanwhile counts from the next
        // round on.
        if (!config::config_has_pairing(data_dir)) continue;
        auto report = sync_pass(data_dir, hooks.pass);
        if (!report) {
            log::debug(log::Target::lib, "achtergrond-sync overgeslagen: {}", report.error().full());
            continue;
        }
        if (report.value().reauth_required && hooks.on_revoked) hooks.on_revoked();
    }
}

void start_sync_loop(std::filesystem::path data_dir, LoopHooks hooks) {
    // The thread outlives this call, so it owns both values; sync_loop only borrows them.
    std::thread([data_dir = std::move(data_dir), hooks = std::move(hooks)] {
        platform::set_thread_name(loop_thread_name);
        sync_loop(data_dir, hooks);
    }).detach();
}

}  // namespace tolmare::sync
