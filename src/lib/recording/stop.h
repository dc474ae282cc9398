#pragma once
// Stopping a recording and handing its tracks to the vault. The finalizer takes the recording
// out of the slot under the recording mutex and releases it at once: from then on status
// answers "not recording" and another stop "er loopt geen opname", while `finalizing` keeps the
// client busy until this call returns. The tracks are joined and moved into vault/<local_id>/
// under vault_finalize_lock. Whatever fails after the take, the slot stays empty: a manifest
// left `bezig` is finished by the sync pass, tracks left in the recording folder by crash
// recovery at the next start.

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "common/error.h"
#include "lib/recording/recorder_env.h"
#include "vault/vault_list.h"

namespace tolmare::lib {

class App;
struct AppState;

inline constexpr const char* no_recording_text = "er loopt geen opname";
// Marks the error of a stop that found no recording to take: another caller has it, or none runs.
struct NoRecording {};

struct StopResult {
    vault::PendingItem item;  // the recording's entry in the vault listing
    bool afgekapt = false;   // the three-hour limit ended the capture
    std::vector<std::string> mislukte_sporen;  // tracks that failed or lost their source, in track order
};

// The page's JSON, from the result's field list: the listing entry's eleven keys, then `afgekapt`
// and `mislukte_sporen`.
nlohmann::ordered_json stop_result_json(const StopResult& result);

// Errors: "state vergrendeld" and "er loopt geen opname" (marked NoRecording), both without any
// effect; after the take "geen enkel audiospoor kon worden opgenomen" (the recording folder
// stays), "vault-map maken: …", the manifest's and the move's error chains, "vault-map lezen:
// …", "opname niet teruggevonden na finaliseren".
Result<StopResult> finalize_recording(App& app, AppState& state, const RecorderEnv& env = {});

}  // namespace tolmare::lib
