/*
 * Takes a recording from request to running: refusals first, then the folder, the tracks, the slot
 * and finally the indicators and watchers. The slot's lock is held from the check for a running
 * recording until the new one is registered, so two starts cannot both get through. Track writers,
 * helper threads and the registered recording share the same flags, track times and doorbells
 * through shared ownership. A failure before registration returns an error and leaves the slot
 * empty.
 */
#include "lib/recording/start.h"

#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "common/log.h"
#include "common/text.h"
#include "lib/app/app.h"
#include "lib/app/app_state.h"
#include "lib/recording/indicators.h"
#include "lib/recording/watch.h"
#include "platform/system_values.h"
#include "platform/thread_name.h"
#include "recorder/recording_slot.h"
#include "recorder/track_spec.h"
#include "recorder/track_threads.h"
#include "vault/layout.h"
#include "vault/manifest.h"

namespace tolmare::lib {

namespace {

namespace fs = std::filesystem;

// Only an explicit refusal counts: " Deny " matches after trimming, while an absent value or any
// other text does not.
bool says_deny(const std::optional<std::string>& value) {
    return value && text::equal_ignoring_ascii_case(text::trim(*value), "deny");
}

// The process's one connection to the session's sound server, made at the first recording.
std::shared_ptr<platform::AudioBackend> session_sound_server() {
    // Never destroyed: a recording's threads may still use it while the process ends.
    static const auto* backend = new std::shared_ptr<platform::AudioBackend>(platform::make_sound_server_backend());
    return *backend;
}

// The plain audio sits here until the stop encrypts it: for the owner only, whatever the umask.
Status create_recording_folder(const fs::path& dir) {
    std::error_code ec;
    fs::create_directories(dir, ec);
    // Runs for a folder that already existed too, since creating one that is there is no error;
    // replace drops any group and other rights.
    if (!ec) fs::permissions(dir, fs::perms::owner_all, fs::perm_options::replace, ec);
    if (ec) return Error::from_code(ec).context("opnamemap maken: " + dir.string());
    return {};
}

}  // namespace

void start_detached(std::string name, std::function<void()> body) {
    try {
        // The closure owns the name and the body, because the detached thread may outlive the
        // caller.
        std::thread([name = std::move(name), body = std::move(body)] {
            platform::set_thread_name(name);
            try {
                body();
            } catch (const std::exception& e) {
                // A lock it held is poisoned by now; the process goes on without this thread.
                log::error(log::Target::lib, "{} afgebroken: {}", name, e.what());
            }
        }).detach();
    } catch (const std::system_error&) {
    }
}

// The machine's refusal is looked at first, so its text wins when the user's settings refuse as
// well.
std::optional<std::string> microphone_consent_refusal() {
    using platform::ConsentPlace;
    const auto machine = platform::microphone_consent_value(ConsentPlace::machine);
    const auto user = platform::microphone_consent_value(ConsentPlace::user);
    const auto desktop = platform::microphone_consent_value(ConsentPlace::user_desktop_programs);
    if (says_deny(machine)) return consent_machine_text;
    if (says_deny(user) || says_deny(desktop)) return consent_user_text;
    return std::nullopt;
}

Result<StartedRecording> start_recording_blocking(App& app, const audio::RecordingMeta& meta,
                                                  std::optional<std::string> mic, const RecorderEnv& env) {
    AppState* state = app.state();
    if (!state) return Error(state_unavailable_text);
    if (auto primary = ensure_primary_instance(state->primary); !primary) return std::move(primary).error();
    if (update_in_progress.load()) return Error(update_running_text);

    // Held through the track start, so a second start or a busy check on another thread waits here
    // instead of seeing a half-made recording.
    auto slot = state->slot.lock();
    if (slot.poisoned()) return Error(state_locked_text);
    if (slot->running) return Error(already_recording_text);

    audio::Clock& clock = *env.clock;
    const std::string local_id = vault::make_local_id(audio::unix_millis_now(clock), state->data_dir);
    const fs::path dir = state->data_dir / vault::recordings_dir_name / local_id;
    // A name of only spaces becomes no name at all, and " USB " becomes "USB".
    if (mic) {
        const auto trimmed = text::trim(*mic);
        mic = trimmed.empty() ? std::nullopt : std::optional<std::string>(trimmed);
    }
    // Asked before the folder is made, so a refused start leaves nothing on disk.
    if (auto refusal = microphone_consent_refusal()) return Error(*refusal);

    const auto backend = env.backend ? env.backend : session_sound_server();
    std::vector<audio::TrackSpec> specs;
    specs.push_back(audio::make_track_spec("mic", "mic.wav", false, true, std::move(mic), backend));
    // System sound is recorded unless the request explicitly says false; an absent value counts as
    // true.
    if (meta.capture_system.value_or(true))
        specs.push_back(audio::make_track_spec("system", "system.wav", true, false, std::nullopt, backend));

    if (auto made = create_recording_folder(dir); !made) return std::move(made).error();

    const auto stop = audio::make_flag();
    const auto paused = audio::make_flag();
    const auto times = std::make_shared<audio::TrackTimes>();
    auto tracks = audio::start_tracks(std::move(specs), {dir, stop, paused, times, env.start_wait, env.track});
    if (!tracks) return std::move(tracks).error();

    const auto afgekapt = audio::make_flag();
    std::vector<std::shared_ptr<audio::Doorbell>> bells;
    for (const auto& t : *tracks) bells.push_back(t.doorbell);
    // At the cut-off the writers end their tracks where it came, not at their next look.
    auto cut_off = [times, bells, clock = env.clock] {
        // The instant is set before the bells ring, so a writer they wake already finds where its
        // track ends.
        times->set_stopped_at(clock->monotonic_now());
        for (const auto& b : bells) b->ring();
    };
    // Everything is captured by value: the loop can run on after this function returns, and the
    // shared flags stay alive with it. The clock is a plain pointer and must last as long.
    env.start_helper("tolmare-opnameduur", [stop, afgekapt, clock = env.clock, limits = env.limits, cut_off] {
        audio::max_duration_loop(stop, afgekapt, *clock, limits, cut_off);
    });

    auto recording = std::make_shared<audio::ActiveRecording>();
    recording->dir = dir;
    recording->tracks = std::move(*tracks);
    recording->started = clock.ordinary_now();
    // The recorded time begins where the tracks do: at the microphone's first sample.
    recording->started_mono = audio::recording_start_instant(*times, clock.monotonic_now());
    recording->stop = stop;
    recording->times = times;
    recording->afgekapt = afgekapt;
    recording->paused = paused;
    // Read from the tracks that were started, not from the request, and before the recording is
    // moved into the slot.
    const bool capture_system = audio::has_system_track(recording->tracks);

    // One string serves both the metadata on disk and the slot, so the two agree on the start
    // time. A failed write is only logged and the recording goes on.
    const std::string started_at = std::to_string(audio::unix_millis_now(clock));
    if (auto written = vault::write_opname_meta(dir, meta, started_at); !written)
        log::warn(log::Target::lib, "opname-meta niet vastgelegd; crash-herstel valt terug op de placeholder: {}",
                  written.error().full());

    slot->running = audio::Running{std::move(recording), meta, local_id, started_at};
    // Set while the slot is still locked, so whoever takes the lock next finds the slot and this
    // flag in agreement.
    state->recording.exchange(true);
    slot.unlock();

    post_tray_recording_state(app, true);
    post_shutdown_block_reason(app, true);
    // Both watchers get the id of this recording along with the app, which they hold by reference
    // and which must therefore outlive them.
    env.start_helper("tolmare-opnameduur-ui", [&app, local_id, clock = env.clock, limits = env.limits] {
        cutoff_ui_loop(app, local_id, *clock, limits);
    });
    env.start_helper("tolmare-spoor-bewaker", [&app, local_id, clock = env.clock, limits = env.limits] {
        track_watchdog_loop(app, local_id, *clock, limits);
    });
    return StartedRecording{local_id, capture_system};
}

}  // namespace tolmare::lib
