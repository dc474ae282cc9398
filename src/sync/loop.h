#pragma once
// The background sync of the primary instance: on its own thread, wait, then run one pass when
// the device is paired, and start over. The loop never ends in the program; it stops with the
// process.

#include <chrono>
#include <filesystem>
#include <functional>
#include <thread>

#include "sync/pass.h"

namespace tolmare::sync {

inline constexpr std::chrono::seconds loop_period{30};
inline constexpr const char* loop_thread_name = "tolmare-sync-loop";

struct LoopHooks {
    // Waits before each pass; answers false to end the loop (only tests do).
    std::function<bool()> wait = [] {
        std::this_thread::sleep_for(loop_period);
        return true;
    };
    // The pass met a 401: the page must hear that the pairing was revoked.
    std::function<void()> on_revoked;
    PassSettings pass;
};

// A failed pass is only a debug line, "achtergrond-sync overgeslagen: …".
void sync_loop(const std::filesystem::path& data_dir, const LoopHooks& hooks);

// Starts sync_loop on the detached thread "tolmare-sync-loop".
void start_sync_loop(std::filesystem::path data_dir, LoopHooks hooks);

}  // namespace tolmare::sync
