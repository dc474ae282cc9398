#pragma once
// The threads of a recording's tracks, started together and joined together. The start leaves
// either every track that answered in time running (and the ones that have not answered yet,
// but are not required) or nothing: on a failure the threads that answered are joined, the
// others let go until they see `stop`, and the recording folder goes. The join waits for every
// track and tells what each one left.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "common/error.h"
#include "recorder/recording_slot.h"
#include "recorder/track_spec.h"
#include "recorder/track_writer.h"

namespace tolmare::audio {

// What the tracks of one recording start with, besides their specs.
struct TrackStart {
    std::filesystem::path dir;  // the recording folder, made by the caller
    // The recording's flags and times, shared with every track.
    SharedFlag stop;
    SharedFlag paused;
    std::shared_ptr<TrackTimes> times;
    // The one wait for every track together, on the steady clock.
    std::chrono::nanoseconds wait;
    TrackWriterEnv env;
};

// Starts a thread per spec at once, so the devices open side by side, then awaits each answer
// within the one wait. A track that is not required and fails is left out, one that is slow
// stays. Errors, all after "opname niet gestart": "spoor-thread starten: …", and a required
// track's cause ("<name>: de bron reageert niet op tijd — …", or "<name>: " and what its start
// reported).
Result<std::vector<TrackHandle>> start_tracks(std::vector<TrackSpec> specs, const TrackStart& start);

// What the track threads left.
struct JoinedTracks {
    std::vector<std::string> files;  // file names, in track order
    std::optional<std::uint64_t> longest_data_bytes;
    std::vector<std::string> failed;  // tracks that failed or lost their source, in track order
};

// Waits for every track's thread.
JoinedTracks join_tracks(std::vector<TrackHandle>& tracks);

}  // namespace tolmare::audio
