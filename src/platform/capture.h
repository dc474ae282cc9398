#pragma once
// The machine's audio devices as a recording needs them: capture endpoints (microphones) and
// render endpoints (playback devices), and input streams on either. A stream on a render
// endpoint records what that endpoint plays (loopback). Streams deliver the interleaved
// samples of each packet in the format they were built with, on a thread of their own; their
// callbacks never run after the stream is destroyed. Whatever the packet size, the server
// keeps several seconds of audio that the stream has not taken yet, so a program that is held
// up for a while gets it late, not never.
//
// Every call that asks the sound server something has a deadline of a few seconds: a server
// that hangs makes the call fail, never wait. A stream never follows its device elsewhere: when
// the device goes away the stream reports an error.

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "common/error.h"
#include "platform/sample_format.h"

namespace tolmare::platform {

enum class Flow { capture, render };

struct Endpoint {
    std::string id;                            // stays the same while the device exists
    std::optional<std::string> friendly_name;  // the name the user knows; none when unreadable
    Flow flow = Flow::capture;
    bool has_formats = true;  // offers at least one supported format for its flow

    // The same device: the identifiers are equal.
    friend bool operator==(const Endpoint& a, const Endpoint& b) { return a.id == b.id; }
};

struct StreamFormat {
    SampleFormat format = SampleFormat::f32;
    std::uint16_t channels = 0;
    std::uint32_t rate = 0;  // frames per second

    bool operator==(const StreamFormat&) const = default;
};

struct StreamConfig {
    StreamFormat format;
    std::uint32_t buffer_frames = 0;  // the stream's latency: its device is asked for packets of half of it
};

// One packet of interleaved samples; the bytes are valid during the call only.
using DataCallback = std::function<void(std::span<const std::byte> packet)>;
// The stream has failed (its device went away, the server ended); the text is the server's.
using ErrorCallback = std::function<void(std::string_view error)>;

class InputStream {
public:
    // Stops the stream and releases it; no callback runs after this returns.
    virtual ~InputStream() = default;
    // Lets packets flow to the data callback.
    virtual Status start() = 0;
    // How much the server keeps of what the stream has not taken yet, for a stream that hands
    // over every sample its device posted, in order, the device's own holes as zeros: its
    // packets can then come late, but none goes missing unless the client leaves more than
    // this unread. None when the stream cannot tell.
    virtual std::optional<std::chrono::nanoseconds> kept_unread() const { return std::nullopt; }
};

class AudioBackend {
public:
    virtual ~AudioBackend() = default;

    // The device the system uses by default for the flow, none when there is none.
    virtual Result<std::optional<Endpoint>> default_endpoint(Flow flow) = 0;
    // Every active endpoint of both flows, in the system's order.
    virtual Result<std::vector<Endpoint>> active_endpoints() = 0;
    // The format the endpoint delivers by default.
    virtual Result<StreamFormat> default_format(const Endpoint& endpoint) = 0;
    // An input stream on the endpoint, not started yet.
    virtual Result<std::unique_ptr<InputStream>> build_input_stream(const Endpoint& endpoint,
                                                                    const StreamConfig& config,
                                                                    DataCallback on_data,
                                                                    ErrorCallback on_error) = 0;
    // A count that moves whenever a device or a default may have changed, so a caller that
    // looked before needs not look again while it stays put. Every change the system has
    // reported so far is counted: one made a moment before the call may only count at a later
    // call. A backend that cannot tell answers another number on every call.
    virtual std::uint64_t device_changes() { return unwatched_.fetch_add(1) + 1; }

private:
    std::atomic<std::uint64_t> unwatched_{0};
};

// The machine's sound server: the PulseAudio protocol, which PipeWire speaks too. `server`
// names one explicitly ("unix:/path/to/socket"); without it the server of the user's session
// is used. No server is ever started on demand. A server that cannot be reached is logged once
// at warn until it answers again; the calls then fail.
std::shared_ptr<AudioBackend> make_sound_server_backend(std::optional<std::string> server = std::nullopt);

}  // namespace tolmare::platform
