#pragma once
// The exit's finisher: a recording that still runs when the program ends (the final exit, a
// termination signal, the end of the session, the updater's hook, a lost display) is finished
// into the vault, and the user is told how that went.
//
// Several finishers may run at once: the finalizer hands the recording to one of them, and the
// others wait, bounded, until it is done, so no exit overtakes a running finalization.

#include <chrono>
#include <functional>

#include "audio/clock.h"
#include "common/error.h"

namespace tolmare::lib {

class App;
struct AppState;

inline constexpr const char* saved_at_exit_text = "De opname is gestopt en veilig opgeslagen. Tolmare sluit nu af.";
inline constexpr const char* recover_at_exit_text = "De opname is gestopt. Tolmare herstelt hem bij de volgende start.";

enum class Finalized { saved, taken_by_another };

// How a finisher finishes: the recording's finalizer, and the clock and bound of the wait for
// a finalization that another caller took.
struct ExitFinishing {
    std::function<Result<Finalized>(App&, AppState&)> finalize;
    audio::Clock* clock = nullptr;
    std::chrono::seconds wait_limit{299};
};
// The recording's own finalizer on the machine's clock.
ExitFinishing exit_finishing();

// Finishes a running recording into the vault and tells the user how that went; nothing when
// none runs. Any thread; returns once the recording is saved or failed, or, when another
// caller finalizes it, once that is done or `wait_limit` whole seconds have passed.
void finalize_recording_at_exit(App& app, const ExitFinishing& how = exit_finishing());

}  // namespace tolmare::lib
