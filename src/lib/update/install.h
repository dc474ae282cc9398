#pragma once
// The install command: the gateway's manifest asked again, the newer release downloaded and its
// signature checked, and then the hand-over to its installer, which ends the process. A
// recording and a second install are kept out the whole way (update_in_progress).

#include <functional>
#include <nlohmann/json.hpp>

#include "common/error.h"
#include "lib/update/updater.h"

namespace tolmare::lib {

class App;

inline constexpr const char* update_busy_text = "Er loopt een opname — bijwerken kan zodra die is afgerond.";
inline constexpr const char* update_running_text = "Tolmare wordt al bijgewerkt.";
inline constexpr const char* no_update_text = "Er staat geen update meer klaar.";

// The `update_installeren` command. When the installer starts the process ends and nothing is
// answered; every other outcome is an error that leaves update_in_progress as it found it
// (cleared again after the command's own install failed, a gateway the hook had stopped
// running again).
Result<nlohmann::ordered_json> update_installeren(App& app, const RecordingFinisher& finish_recording = {});

}  // namespace tolmare::lib
