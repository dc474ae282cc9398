#include "lib/recording/start.h"

#include <algorithm>
#include <array>
#include <fmt/format.h>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "audio/channel.h"
#include "common/log.h"
#include "common/text.h"
#include "lib/app.h"
#include "lib/app_state.h"
#include "lib/recording/indicators.h"
#include "lib/recording/watch.h"
#include "platform/system_values.h"
#include "platform/thread_name.h"
#include "recorder/recording_slot.h"
#include "recorder/track_spec.h"
#include "vault/layout.h"
#include "vault/manifest.h"

namespace tolmare::lib {

namespace {

namespace fs = std::filesystem;
using audio::TrackHandle;
using audio::TrackOutcome;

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
    if (!ec) fs::permissions(dir, fs::perms::owner_all, fs::perm_options::replace, ec);
    if (ec) return Error::from_code(ec).context("opnamemap maken: " + dir.string());
    return {};
}

// The tracks that were started so far, and which of them answered.
struct StartedTracks {
    std::vector<TrackHandle> retained;
    std::vector<std::string> reported;

    bool has_reported(const std::string& name) const {
        return std::find(reported.begin(), reported.end(), name) != reported.end();
    }
};

// Nothing of the recording remains: the threads that answered are waited for, the others go
// on until they see `stop`, and the folder goes (a thread still writing into it cannot stop
// that on this system; a failure is not reported). A thread that has not answered yet may
// still create its file, so callers first give the other tracks the rest of the start wait.
Error abort_start(StartedTracks& tracks, const audio::SharedFlag& stop, const fs::path& dir, Error cause) {
    stop->store(true);
    for (auto& t : tracks.retained) t.doorbell->ring();
    for (auto& t : tracks.retained) {
        if (tracks.has_reported(t.name))
            (void)t.thread.join();
        else
            t.thread.let_go();
    }
    std::error_code ignored;
    fs::remove_all(dir, ignored);
    return std::move(cause).context("opname niet gestart");
}

}  // namespace

void start_detached(std::string name, std::function<void()> body) {
    try {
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

    auto slot = state->slot.lock();
    if (slot.poisoned()) return Error(state_locked_text);
    if (slot->active) return Error(already_recording_text);

    audio::Clock& clock = *env.clock;
    const std::string local_id = vault::make_local_id(audio::unix_millis_now(clock), state->data_dir);
    const fs::path dir = state->data_dir / vault::recordings_dir_name / local_id;
    if (mic) {
        const auto trimmed = text::trim(*mic);
        mic = trimmed.empty() ? std::nullopt : std::optional<std::string>(trimmed);
    }
    if (auto refusal = microphone_consent_refusal()) return Error(*refusal);

    const auto backend = env.backend ? env.backend : session_sound_server();
    std::vector<audio::TrackSpec> specs;
    specs.push_back(audio::make_track_spec("mic", "mic.wav", false, true, std::move(mic), backend));
    if (meta.capture_system.value_or(true))
        specs.push_back(audio::make_track_spec("system", "system.wav", true, false, std::nullopt, backend));

    if (auto made = create_recording_folder(dir); !made) return std::move(made).error();

    const auto stop = audio::make_flag();
    const auto paused = audio::make_flag();
    const auto times = std::make_shared<audio::TrackTimes>();
    StartedTracks tracks;
    // Every track thread starts at once, so the devices open side by side; then each answer
    // is awaited, all within the one start wait.
    struct Starting {
        TrackHandle handle;
        bool required;
        audio::Receiver<Status> started;
    };
    std::vector<Starting> starting;
    // The one start wait, for every track together.
    const auto deadline = std::chrono::steady_clock::now() + env.start_wait;
    // Before an abort: the tracks from `first` on get the rest of the start wait to answer, so
    // none of them creates its file while the folder is being removed.
    const auto settle_from = [&](std::size_t first) {
        for (std::size_t j = first; j < starting.size(); ++j) {
            auto answer = starting[j].started.recv_for(
                std::max(deadline - std::chrono::steady_clock::now(), std::chrono::steady_clock::duration::zero()));
            if (answer.value) tracks.reported.push_back(starting[j].handle.name);
            tracks.retained.push_back(std::move(starting[j].handle));
        }
    };
    for (auto& spec : specs) {
        TrackHandle handle{spec.name, {}};
        const bool required = spec.required;
        if (!spec.is_loopback) {
            // The microphone's loudness, for the recording screen's bars.
            handle.level = std::make_shared<audio::SoundLevel>();
            spec.opener.level = handle.level;
        }
        auto [report, started] = audio::make_channel<Status>();
        audio::TrackThreadArgs args{[report = report](Status s) { report.send(std::move(s)); },
                                    dir / spec.file,
                                    std::move(spec),
                                    stop,
                                    paused,
                                    handle.weggevallen,
                                    handle.weg,
                                    handle.stil,
                                    handle.verlies,
                                    times,
                                    handle.doorbell};
        // From here the receiver sees "disconnected" when the thread ends without reporting.
        report.reset();
        auto thread = audio::JoinHandle<TrackOutcome>::spawn(
            "tolmare-audio-" + handle.name,
            [args = std::move(args), track_env = env.track]() mutable {
                return audio::track_writer_loop(std::move(args), track_env);
            });
        if (!thread) {
            settle_from(0);
            return abort_start(tracks, stop, dir, std::move(thread).error().context("spoor-thread starten"));
        }
        handle.thread = std::move(*thread);
        starting.push_back(Starting{std::move(handle), required, std::move(started)});
    }

    for (std::size_t i = 0; i < starting.size(); ++i) {
        TrackHandle& handle = starting[i].handle;
        const bool required = starting[i].required;
        auto answer = starting[i].started.recv_for(
            std::max(deadline - std::chrono::steady_clock::now(), std::chrono::steady_clock::duration::zero()));
        if (answer.value && answer.value->ok()) {
            tracks.reported.push_back(handle.name);
            tracks.retained.push_back(std::move(handle));
        } else if (!answer.value) {
            Error cause(fmt::format("{}: de bron reageert niet op tijd — probeer het opnieuw, of kies een andere "
                                    "microfoon",
                                    handle.name));
            tracks.retained.push_back(std::move(handle));
            if (required) {
                settle_from(i + 1);
                return abort_start(tracks, stop, dir, std::move(cause));
            }
            log::warn(log::Target::audio, "spoor start traag: {}", cause.full());
        } else {
            Error cause = std::move(*answer.value).error().context(handle.name);
            tracks.reported.push_back(handle.name);
            if (required) {
                tracks.retained.push_back(std::move(handle));
                settle_from(i + 1);
                return abort_start(tracks, stop, dir, std::move(cause));
            }
            // The thread ends by itself; nothing of the track stays in the recording.
            log::warn(log::Target::audio, "spoor wordt overgeslagen: {}", cause.full());
        }
    }

    const auto afgekapt = audio::make_flag();
    std::vector<std::shared_ptr<audio::Doorbell>> bells;
    for (const auto& t : tracks.retained) bells.push_back(t.doorbell);
    // At the cut-off the writers end their tracks where it came, not at their next look.
    auto cut_off = [times, bells, clock = env.clock] {
        times->set_stopped_at(clock->monotonic_now());
        for (const auto& b : bells) b->ring();
    };
    env.start_helper("tolmare-opnameduur", [stop, afgekapt, clock = env.clock, limits = env.limits, cut_off] {
        audio::max_duration_loop(stop, afgekapt, *clock, limits, cut_off);
    });

    auto recording = std::make_shared<audio::ActiveRecording>();
    recording->dir = dir;
    recording->tracks = std::move(tracks.retained);
    recording->started = clock.ordinary_now();
    // The recorded time begins where the tracks do: at the microphone's first sample.
    recording->started_mono = audio::recording_start_instant(*times, clock.monotonic_now());
    recording->stop = stop;
    recording->times = times;
    recording->afgekapt = afgekapt;
    recording->paused = paused;
    const bool capture_system = audio::has_system_track(recording->tracks);

    const std::string started_at = std::to_string(audio::unix_millis_now(clock));
    if (auto written = vault::write_opname_meta(dir, meta, started_at); !written)
        log::warn(log::Target::lib, "opname-meta niet vastgelegd; crash-herstel valt terug op de placeholder: {}",
                  written.error().full());

    slot->active = std::move(recording);
    slot->meta = meta;
    slot->local_id = local_id;
    slot->started_at = started_at;
    state->recording.exchange(true);
    slot.unlock();

    post_tray_recording_state(app, true);
    post_shutdown_block_reason(app, true);
    env.start_helper("tolmare-opnameduur-ui", [&app, local_id, clock = env.clock, limits = env.limits] {
        cutoff_ui_loop(app, local_id, *clock, limits);
    });
    env.start_helper("tolmare-spoor-bewaker", [&app, local_id, clock = env.clock, limits = env.limits] {
        track_watchdog_loop(app, local_id, *clock, limits);
    });
    return StartedRecording{local_id, capture_system};
}

}  // namespace tolmare::lib
