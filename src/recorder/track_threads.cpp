#include "recorder/track_threads.h"

#include <algorithm>
#include <fmt/format.h>
#include <system_error>
#include <utility>

#include "audio/channel.h"
#include "audio/join_handle.h"
#include "audio/sound_level.h"
#include "audio/wav.h"
#include "common/log.h"
#include "common/text.h"

namespace tolmare::audio {

namespace {

namespace fs = std::filesystem;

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
Error abort_start(StartedTracks& tracks, const SharedFlag& stop, const fs::path& dir, Error cause) {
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

Result<std::vector<TrackHandle>> start_tracks(std::vector<TrackSpec> specs, const TrackStart& start) {
    const fs::path& dir = start.dir;
    StartedTracks tracks;
    // Every track thread starts at once, so the devices open side by side; then each answer
    // is awaited, all within the one start wait.
    struct Starting {
        TrackHandle handle;
        bool required;
        Receiver<Status> started;
    };
    std::vector<Starting> starting;
    // The one start wait, for every track together.
    const auto deadline = std::chrono::steady_clock::now() + start.wait;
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
            handle.level = std::make_shared<SoundLevel>();
            spec.opener.level = handle.level;
        }
        auto [report, started] = make_channel<Status>();
        TrackThreadArgs args{[report = report](Status s) { report.send(std::move(s)); },
                             dir / spec.file,
                             std::move(spec),
                             start.stop,
                             start.paused,
                             handle.weggevallen,
                             handle.weg,
                             handle.stil,
                             handle.verlies,
                             start.times,
                             handle.doorbell};
        // From here the receiver sees "disconnected" when the thread ends without reporting.
        report.reset();
        auto thread = JoinHandle<TrackOutcome>::spawn(
            "tolmare-audio-" + handle.name, [args = std::move(args), track_env = start.env]() mutable {
                return track_writer_loop(std::move(args), track_env);
            });
        if (!thread) {
            settle_from(0);
            return abort_start(tracks, start.stop, dir, std::move(thread).error().context("spoor-thread starten"));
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
                return abort_start(tracks, start.stop, dir, std::move(cause));
            }
            log::warn(log::Target::audio, "spoor start traag: {}", cause.full());
        } else {
            Error cause = std::move(*answer.value).error().context(handle.name);
            tracks.reported.push_back(handle.name);
            if (required) {
                tracks.retained.push_back(std::move(handle));
                settle_from(i + 1);
                return abort_start(tracks, start.stop, dir, std::move(cause));
            }
            // The thread ends by itself; nothing of the track stays in the recording.
            log::warn(log::Target::audio, "spoor wordt overgeslagen: {}", cause.full());
        }
    }
    return std::move(tracks.retained);
}

JoinedTracks join_tracks(std::vector<TrackHandle>& tracks) {
    JoinedTracks out;
    for (auto& track : tracks) {
        auto outcome = track.thread.join();
        if (!outcome) {
            log::error(log::Target::audio, "spoor {} paniekte", track.name);
            out.failed.push_back(track.name);
            continue;
        }
        if (!*outcome) {
            log::error(log::Target::audio, "spoor {} mislukt: {}", track.name, outcome->error().full());
            out.failed.push_back(track.name);
            continue;
        }
        const fs::path& path = outcome->value();
        const std::string file = path.filename().string();
        if (!file.empty() && text::is_valid_utf8(file)) {
            out.files.push_back(file);
            std::error_code ec;
            const auto size = fs::file_size(path, ec);
            if (!ec && size >= wav_header_bytes)
                out.longest_data_bytes =
                    std::max(out.longest_data_bytes.value_or(0), static_cast<std::uint64_t>(size - wav_header_bytes));
        }
        if (track.weggevallen->load()) out.failed.push_back(track.name);
    }
    return out;
}

}  // namespace tolmare::audio
