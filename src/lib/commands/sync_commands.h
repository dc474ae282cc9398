#pragma once
// The sync commands on the application: the guards of the state, then the pass, the vault
// listing and the lifting of a block with the data folder; the background loop's thread.

#include <filesystem>
#include <nlohmann/json.hpp>
#include <string_view>

#include "common/error.h"
#include "sync/loop.h"

namespace tolmare::lib {

class App;

// `sync_now`: refused in a secondary instance; one pass (after the one that runs, if any),
// "tolmare://pairing-revoked" before an answer that says the pairing was revoked.
Result<nlohmann::ordered_json> sync_now(App& app);
// `list_pending`: the vault's recordings, also in a secondary instance.
Result<nlohmann::ordered_json> list_pending(App& app);
// `opnieuw_versturen`: refused in a secondary instance.
Status opnieuw_versturen(App& app, std::string_view local_id);

// The background loop on its own thread, telling the page of a revoked pairing through `app`.
void start_sync_loop(App& app, const std::filesystem::path& data_dir, sync::LoopHooks hooks = {});

inline constexpr const char* pairing_revoked_event = "tolmare://pairing-revoked";

}  // namespace tolmare::lib
