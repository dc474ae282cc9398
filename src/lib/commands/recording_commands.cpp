/*
 * Turns the recording commands into recorder calls and packs their answers as ordered JSON or a
 * bool. Start and stop run the blocking routines and convert an escaping exception into an Error.
 * Pause, resume and status take the recording mutex from AppState themselves and read or change
 * the slot while they hold it.
 */
#include "lib/commands/recording_commands.h"

#include <chrono>
#include <exception>

#include "lib/app/app.h"
#include "lib/app/app_state.h"
#include "lib/recording/start.h"
#include "lib/recording/stop.h"
#include "recorder/recording_slot.h"
#include "vault/vault_list.h"

namespace tolmare::lib {

namespace {

using answer = nlohmann::ordered_json;

// Runs `change` on the running recording under the recording mutex.
template <class Change>
Result<bool> with_recording(App& app, Change change) {
    // The order matters: the state must exist before its slot can be locked, and a poisoned slot
    // is refused before its contents are read. `change` gets a reference into the slot that is
    // guarded only while `slot` lives, so it must not keep it.
    AppState* state = app.state();
    if (!state) return Error(state_unavailable_text);
    auto slot = state->slot.lock();
    if (slot.poisoned()) return Error(state_locked_text);
    if (!slot->running) return Error(no_recording_text);
    return change(*slot->running->recording);
}

}  // namespace

Result<answer> start_recording_command(App& app, const audio::RecordingMeta& meta, std::optional<std::string> mic,
                                       const RecorderEnv& env) {
    try {
        auto started = start_recording_blocking(app, meta, std::move(mic), env);
        if (!started) return std::move(started).error();
        answer out;
        out["local_id"] = started->local_id;
        out["capture_system"] = started->capture_system;
        return out;
    } catch (const std::exception& e) {
        // A thrown "x" is answered as "opname starten: x"; an Error returned by the start itself
        // passes above without this prefix.
        return Error(e.what()).context("opname starten");
    }
}

Result<answer> stop_recording_command(App& app, const RecorderEnv& env) {
    try {
        AppState* state = app.state();
        if (!state) return Error(state_unavailable_text);
        auto stopped = finalize_recording(app, *state, env);
        if (!stopped) return std::move(stopped).error();
        return stop_result_json(*stopped);
    } catch (const std::exception& e) {
        return Error(e.what()).context("opname stoppen");
    }
}

Result<bool> pause_recording(App& app, const RecorderEnv& env) {
    return with_recording(app, [&](audio::ActiveRecording& r) { return audio::open_pause(r, *env.clock); });
}

Result<bool> resume_recording(App& app, const RecorderEnv& env) {
    return with_recording(app, [&](audio::ActiveRecording& r) { return audio::close_pause(r, *env.clock); });
}

namespace {

// A packet of the microphone is a tenth of a second; one that came longer ago than this is no
// level any more (the microphone stopped delivering).
constexpr auto level_fresh = std::chrono::milliseconds(500);

// The first track that carries a level decides, even when that level is stale; later tracks are
// not tried.
double microphone_level(const audio::ActiveRecording& r, audio::Clock& clock) {
    for (const auto& t : r.tracks)
        if (t.level) return audio::level_at(*t.level, clock.monotonic_now(), level_fresh);
    return 0.0;
}

}  // namespace

Result<answer> recording_status(App& app, const RecorderEnv& env) {
    AppState* state = app.state();
    if (!state) return Error(state_unavailable_text);
    auto slot = state->slot.lock();
    if (slot.poisoned()) return Error(state_locked_text);
    const auto listed = vault::list_vault(state->data_dir);
    // A failed listing counts as 0, so a vault that cannot be read does not cost the page its
    // status.
    const std::uint64_t pending = listed ? listed->size() : 0;
    const auto& running = slot->running;
    // Null without a running recording; every field below that needs the recording tests this
    // pointer first.
    audio::ActiveRecording* active = running ? running->recording.get() : nullptr;
    answer out;
    out["recording"] = active != nullptr;
    out["paused"] = active && active->paused->load();
    out["local_id"] = running ? answer(running->local_id) : answer(nullptr);
    out["elapsed_sec"] = active ? audio::recording_elapsed(*active, *env.clock) : 0.0;
    out["pending"] = pending;
    out["level"] = active && !active->paused->load() ? microphone_level(*active, *env.clock) : 0.0;
    return out;
}

}  // namespace tolmare::lib
