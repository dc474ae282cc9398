#pragma once
// What a track thread is started from: the track's name and file, whether the recording
// needs it, and the opener and source of its audio, which share one device list.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "audio/capture_source.h"
#include "audio/convert.h"
#include "platform/capture.h"

namespace tolmare::audio {

struct TrackSpec {
    CaptureSource source;
    std::string name;
    std::string file;  // in the recording folder
    CaptureOpener opener;
    std::uint32_t rate = track_rate;
    bool required = false;  // the recording cannot run without it
    bool is_loopback = false;
};

// A loopback track records the playback devices; any other track the chosen microphone when
// a name is given, else the default one.
TrackSpec make_track_spec(std::string name, std::string file, bool is_loopback, bool required,
                          std::optional<std::string> mic_name, std::shared_ptr<platform::AudioBackend> backend);

}  // namespace tolmare::audio
