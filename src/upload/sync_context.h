#pragma once
// The connection of one sync pass, built from the stored pairing: the routes, the device token,
// a client that trusts only the paired server's authority, and that authority's fingerprint.

#include <chrono>
#include <filesystem>

#include "common/error.h"
#include "config/https_clients.h"
#include "upload/requests.h"

namespace tolmare::upload {

inline constexpr const char* not_https_text = "de Zolk-URL is niet beveiligd (https vereist) — opnieuw koppelen";
inline constexpr const char* no_device_token_text = "device-token ontbreekt (opnieuw koppelen?)";

// config::read_pairing with the pass's rule on top. Errors, the first that applies: those of
// read_pairing; "de Zolk-URL is niet beveiligd …" (a base_url that does not begin with "https://"
// exactly); "device-token ontbreekt (opnieuw koppelen?): …"; those of read_ca_cert and of
// build_pinned_client. `limit` and `sleep` are the pass's: the client's whole-request limit and
// the wait between attempts.
Result<SyncContext> build_sync_context(const std::filesystem::path& data_dir,
                                       std::chrono::milliseconds limit = config::pinned_limit,
                                       Sleeper sleep = sleep_on_this_thread);

}  // namespace tolmare::upload
