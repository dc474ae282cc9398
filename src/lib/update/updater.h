#pragma once
// The self-updater as the client uses it: one endpoint, the running gateway's manifest
// address, and a before-exit hook that finishes a running recording and stops the gateway
// before the installer takes over. The check and the install both build theirs here.

#include <chrono>
#include <functional>
#include <string_view>

#include "common/error.h"
#include "platform/updater/updater.h"

namespace tolmare::lib {

class App;

// Behind the gateway's base address; the self-updater puts its platform in for "{{target}}".
inline constexpr std::string_view update_manifest_path = "/api/v1/updates/{{target}}/latest.json";
inline constexpr std::chrono::seconds update_request_limit{600};
inline constexpr const char* gateway_not_active_text = "verbindingslaag nog niet actief";
// What the self-updater writes for "/p/<token>" of the gateway's address.
inline constexpr std::string_view gateway_path_mask = "/***";

// Finishes a recording that still runs into the vault (with its notification); nothing when
// none runs. The recording life cycle provides it; empty: there is nothing to finish.
using RecordingFinisher = std::function<void(App&)>;

// The updater whose one endpoint is the running gateway's manifest address, with
// proxy_exit_handler (and `finish_recording` in it) as its before-exit hook; its error is a
// plain text ("verbindingslaag nog niet actief" without a gateway). Holds the proxy mutex only
// to copy the address.
Result<platform::updater::Updater> build_updater(App& app, RecordingFinisher finish_recording = {});

// Runs right before the installer starts: a recording that still runs is finished into the
// vault, then the gateway is stopped.
void proxy_exit_handler(App& app, const RecordingFinisher& finish_recording);

}  // namespace tolmare::lib
