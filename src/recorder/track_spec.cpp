/*
 * Builds the source and the opener of one track around the same device list, so both work from one
 * shared object.
 */
#include "recorder/track_spec.h"

#include <utility>

namespace tolmare::audio {

TrackSpec make_track_spec(std::string name, std::string file, bool is_loopback, bool required,
                          std::optional<std::string> mic_name, std::shared_ptr<platform::AudioBackend> backend) {
    auto devices = std::make_shared<DevicesInUse>();
    // Loopback wins over a given name; the source then gets no name, though the opener still does.
    const auto kind = is_loopback  ? CaptureSource::Kind::loopback
                      : mic_name   ? CaptureSource::Kind::chosen_microphone
                                   : CaptureSource::Kind::default_microphone;
    CaptureSource source(kind, kind == CaptureSource::Kind::chosen_microphone ? mic_name : std::nullopt, devices,
                         backend);
    // Moves come last: the source above still needs the name and backend.
    CaptureOpener opener{std::move(mic_name), devices, track_rate, is_loopback, std::move(backend)};
    return TrackSpec{std::move(source), std::move(name), std::move(file), std::move(opener), track_rate, required,
                     is_loopback};
}

}  // namespace tolmare::audio
