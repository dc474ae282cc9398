#pragma once
// The one shared state of the application, and the small guards that commands share.

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "common/error.h"
#include "common/poisonable.h"
#include "platform/instance_lock.h"
#include "proxy/proxy_handle.h"
#include "recorder/recording_slot.h"

namespace tolmare::lib {

struct AppState {
    // Held for the life of the process; closing it releases the single-instance lock.
    std::optional<platform::LockFile> lock_file;
    std::filesystem::path data_dir;
    // The recording mutex.
    Poisonable<audio::RecordingSlot> slot;
    std::mutex proxy_mutex;
    std::optional<proxy::ProxyHandle> proxy;  // under proxy_mutex
    // The port every gateway of this process listens on, once the first page or gateway needed
    // one (under proxy_mutex): the page's policy names it. 0: none yet.
    std::uint16_t gateway_port = 0;
    // Advanced whenever the pairing files change (under proxy_mutex); a gateway start that read
    // an older pairing does not register.
    std::uint64_t pairing_generation = 0;
    bool primary = true;
    std::atomic<bool> finalizing{false};
    std::atomic<bool> recording{false};
};

// An update is being installed; no recording may start meanwhile.
inline std::atomic<bool> update_in_progress{false};

inline constexpr const char* state_locked_text = "state vergrendeld";
// A command that arrived before the application state was registered.
inline constexpr const char* state_unavailable_text = "de toepassing is nog niet klaar met starten";
inline constexpr const char* secondary_instance_text =
    "Tolmare draait al in een ander venster. Sluit dit venster en gebruik het Tolmare-icoon in het systeemvak.";

// Fails in a secondary instance; guards every command that changes stored state.
Status ensure_primary_instance(bool primary);
// The chain form of an error: every phrase from the outermost inwards, then the cause.
std::optional<std::string> error_to_text(const std::optional<Error>& error);

}  // namespace tolmare::lib
