#pragma once
// Starting a recording: either a running recording is left behind (a thread per track writing
// into recordings/<local_id>/, the slot filled, meta.json written, the limit and watching
// threads running) or nothing is, and one Dutch text says why. The recording mutex is held
// from the check for a running recording until the new one is registered, through the wait of
// up to 5 s per track, so pause, resume, status and stop meanwhile wait and then see it.

#include <optional>
#include <string>

#include "common/error.h"
#include "lib/recording/recorder_env.h"
#include "recorder/recording_meta.h"

namespace tolmare::lib {

class App;

inline constexpr const char* update_running_text = "Tolmare wordt bijgewerkt en herstart zo; neem daarna op.";
inline constexpr const char* already_recording_text = "er loopt al een opname";
inline constexpr const char* consent_machine_text =
    "De computer blokkeert de microfoon op dit apparaat (ingesteld door de beheerder). Vraag je IT-beheerder om "
    "microfoontoegang aan te zetten.";
inline constexpr const char* consent_user_text =
    "De computer blokkeert de microfoon voor Tolmare. Zet de microfoon voor Tolmare aan in de privacy-instellingen "
    "van de computer, en probeer het opnieuw.";

struct StartedRecording {
    std::string local_id;
    bool capture_system = false;  // a system-sound track belongs to the recording
};

// The refusal text of the stored microphone consent, or none when it allows: a value that is
// "deny" (trimmed, in any ASCII case) machine-wide, else for the user, else for the user's
// desktop programs. All three are read first.
std::optional<std::string> microphone_consent_refusal();

// `mic` is trimmed; empty or none means the default microphone. Errors: the guards' texts,
// "state vergrendeld", the consent refusals, "opnamemap maken: <folder>: …", and "opname niet
// gestart: " with the microphone track's cause ("mic: de bron reageert niet op tijd — …", or
// "mic: " and what its start reported).
Result<StartedRecording> start_recording_blocking(App& app, const audio::RecordingMeta& meta,
                                                  std::optional<std::string> mic, const RecorderEnv& env = {});

}  // namespace tolmare::lib
