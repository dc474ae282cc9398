#pragma once
// Choosing the devices a track records: the microphone by the name the interface sends, the
// playback devices for the computer's own sound (the default one first, at most six), the
// stream settings for each, and the Dutch explanation of a device error.

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "common/error.h"
#include "platform/capture.h"

namespace tolmare::audio {

inline constexpr std::size_t max_loopback_devices = 6;

// A device that can be opened, with the format it delivers by default.
struct Candidate {
    platform::Endpoint endpoint;
    platform::StreamFormat format;
};

// The playback devices whose format could not be read, as last seen by one track. The
// warning about such a device is written when it joins them, not at every look: a track looks
// every 2 s.
using UnusableDevices = std::set<std::string>;

// The playback devices to record, the default one first; the error names the missing device.
Result<std::vector<Candidate>> find_loopback_devices(platform::AudioBackend& backend, UnusableDevices& unusable);

// The first active microphone whose name matches `name` (see chosen_name_key), if any.
std::optional<platform::Endpoint> find_input_device_by_name(platform::AudioBackend& backend,
                                                            std::string_view name);

// The chosen name as it is compared: trimmed, without a leading "Standaard - " or one of its
// siblings (the browser view labels the default device so), lower-cased. Empty matches nothing.
std::string chosen_name_key(std::string_view name);
// A device's own name as it is compared: trimmed and lower-cased.
std::string device_name_key(std::string_view name);

// The layer's error text, with an explanation in front when it is a known kind.
std::string friendly_device_error(std::string_view text);

// How many of a device's channels are averaged into the track: all of a microphone's; of a
// playback device the front pair, or front pair and centre from six channels on.
std::uint16_t mono_channels(std::uint16_t channels, bool is_loopback);

// What a stream on a device of this format asks: its own format, and a latency of 200 ms for
// a microphone (packets of 100 ms, well inside the delay a microphone track may have) or of
// a second for a playback device (packets of half a second: asking less keeps the sink and
// the stream waking ten times a second, and nothing needs the computer's sound sooner).
platform::StreamConfig stream_config(const platform::StreamFormat& format, bool is_loopback);

}  // namespace tolmare::audio
