#pragma once
// The update check: an updater for the running gateway's manifest address, and the background
// thread that asks it for a newer release on a fixed schedule and tells the page about one.

#include <chrono>
#include <functional>
#include <string_view>

#include "common/error.h"
#include "lib/update/install.h"
#include "platform/updater/updater.h"

namespace tolmare::lib {

class App;

// Behind the gateway's base address; the self-updater puts its platform in for "{{target}}".
inline constexpr std::string_view update_manifest_path = "/api/v1/updates/{{target}}/latest.json";
inline constexpr std::chrono::seconds update_request_limit{600};
inline constexpr std::chrono::seconds first_update_wait{20};
inline constexpr const char* gateway_not_active_text = "verbindingslaag nog niet actief";
// What the self-updater writes for "/p/<token>" of the gateway's address.
inline constexpr std::string_view gateway_path_mask = "/***";

// The updater whose one endpoint is the running gateway's manifest address, with
// proxy_exit_handler (and `finish_recording` in it) as its before-exit hook; its error is a
// plain text ("verbindingslaag nog niet actief" without a gateway). Holds the proxy mutex only
// to copy the address.
Result<platform::updater::Updater> build_updater(App& app, RecordingFinisher finish_recording = {});

// The wait after a check: 86400 s once any check of this process has succeeded; before that
// 60, 300, then 3600 s, by the number of failures so far.
std::chrono::seconds next_update_wait(bool succeeded, unsigned failures);

// Sleeps the given time and answers true; a test's sleeper answers false to end the thread.
using UpdateSleeper = std::function<bool(std::chrono::seconds)>;

// The body of the update thread: checks 20 s after its start and then on the schedule above;
// an update is announced to the page as "tolmare://update-beschikbaar".
void update_check_thread_main(App& app, const UpdateSleeper& sleep);

// Starts the update thread with the real sleeper; it runs until the process ends.
Status start_update_thread(App& app);

}  // namespace tolmare::lib
