#pragma once
// The sync pass: the one routine that brings the device's finished recordings and its pending
// notes to the paired server. It visits every recording in the vault in the order of the
// folders' names, finishes a move into the vault left half done, releases or skips blocked
// recordings (a folder whose manifest is not its own among them), has each remaining one uploaded (starting over as a new conversation at most
// once), stops on a revoked pairing, then sends the pending notes and settles their conflicts,
// and counts what is left.
//
// One pass runs at a time in the process (sync_pass_lock, taken first and released on every
// path). The pass waits on its own thread, never on a worker of the runtime: its callers are
// the background loop's thread and commands on the blocking pool. The vault-move lock and the
// notes lock are taken only inside single operations under it, never across a request.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "common/error.h"
#include "config/https_clients.h"
#include "sync/report.h"
#include "upload/requests.h"

namespace tolmare::sync {

namespace fs = std::filesystem;

std::mutex& sync_pass_lock();

// How the pass talks to the server: the client's whole-request limit, and the wait between
// attempts of a request.
struct PassSettings {
    std::chrono::milliseconds limit = config::pinned_limit;
    upload::Sleeper sleep = upload::sleep_on_this_thread;
    // Runs for each listed note just before it is read to be sent; tests change the note there,
    // as a save or a new link may meanwhile. Empty: nothing.
    std::function<void(const std::string& local_id)> before_note_read;
};

// Fails only when it cannot start: the errors of build_sync_context, "vault-map lezen: …".
// Without a vault and a notities folder it answers an empty report and builds no connection.
Result<SyncReport> sync_pass(const fs::path& data_dir, const PassSettings& settings = {});

// The recordings of list_vault, and those of them with a block reason; both 0 when the vault
// cannot be listed.
struct VaultCounts {
    std::uint64_t items = 0;
    std::uint64_t blocked = 0;
};
VaultCounts count_vault_items(const fs::path& data_dir);

// A path for a log line: in double quotation marks, a backslash and a quotation mark escaped,
// control characters as \n, \r, \t or \u{XX}.
std::string quoted_path(const fs::path& path);

}  // namespace tolmare::sync
