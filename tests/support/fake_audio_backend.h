#pragma once
// An in-process audio layer for the tests of the capture code and of everything built on it
// (track writer, recording start). The test scripts the devices and the failures; every stream
// it builds stays reachable through a FakeStream, whose push() hands a packet to the stream's
// real data callback on the test's own thread, exactly as the device would deliver it.
//
//   FakeAudioBackend audio;
//   audio.add_microphone("mic1", "Microfoon (USB)", {SampleFormat::i16, 1, 48000});
//   audio.set_default(Flow::capture, "mic1");
//   ... open a track on it ...
//   audio.last_stream("mic1")->push_samples<std::int16_t>({100, 200, 300});
//   audio.last_stream("mic1")->raise_error("Entity killed");
//
// Failures: fail_format / fail_build / fail_start make that call fail for one device with the
// given text; fail_listing / fail_defaults make the look-ups fail; a stream that should stall
// is one the test never pushes to. hold_calls() makes every call wait until release_calls(),
// like a server that stopped answering.

#include <condition_variable>
#include <cstddef>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "platform/capture.h"

namespace tolmare::test {

// One stream the fake built. It stays valid after the stream is released.
class FakeStream {
public:
    FakeStream(platform::Endpoint endpoint, platform::StreamConfig config, platform::DataCallback on_data,
               platform::ErrorCallback on_error);

    const platform::Endpoint& endpoint() const { return endpoint_; }
    const platform::StreamConfig& config() const { return config_; }
    bool started() const;
    bool released() const;

    // Calls the data callback with the packet; false, and nothing called, unless the stream is
    // started and not yet released.
    bool push(std::span<const std::byte> packet);
    template <class T>
    bool push_samples(const std::vector<T>& interleaved) {
        return push(std::as_bytes(std::span<const T>(interleaved)));
    }
    // Calls the error callback, as a device that went away does; false when released.
    bool raise_error(const std::string& text);

    void mark_started();
    void mark_released();

private:
    const platform::Endpoint endpoint_;
    const platform::StreamConfig config_;
    mutable std::mutex mutex_;  // held while a callback runs, so a release waits for it
    platform::DataCallback on_data_;
    platform::ErrorCallback on_error_;
    bool started_ = false;
    bool released_ = false;
};

class FakeAudioBackend final : public platform::AudioBackend {
public:
    ~FakeAudioBackend() override;

    // Devices are listed in the order they were added; an id names one device.
    platform::Endpoint add_device(platform::Endpoint endpoint, platform::StreamFormat format);
    platform::Endpoint add_microphone(const std::string& id, const std::string& name,
                                      platform::StreamFormat format = {platform::SampleFormat::i16, 1, 48000});
    platform::Endpoint add_speaker(const std::string& id, const std::string& name,
                                   platform::StreamFormat format = {platform::SampleFormat::f32, 2, 48000});
    void remove_device(const std::string& id);
    // none: no default device for the flow.
    void set_default(platform::Flow flow, std::optional<std::string> id);

    // Each fails that call for the device with the text as the layer's error; none clears it.
    void fail_format(const std::string& id, std::optional<std::string> text);
    void fail_build(const std::string& id, std::optional<std::string> text);
    void fail_start(const std::string& id, std::optional<std::string> text);
    void fail_listing(std::optional<std::string> text);
    void fail_defaults(std::optional<std::string> text);
    // Streams built from now on say that their server keeps this much unread and counts their
    // samples; none (the default): they cannot tell.
    void set_kept_unread(std::optional<std::chrono::nanoseconds> kept);

    // Every call waits from now on until release_calls() (or the fake's end).
    void hold_calls();
    void release_calls();
    // Waits until `n` calls are waiting; false after `timeout`.
    bool wait_for_held_calls(std::size_t n, std::chrono::milliseconds timeout);

    // Every stream built so far, in order; the newest one on the device.
    std::vector<std::shared_ptr<FakeStream>> streams() const;
    std::shared_ptr<FakeStream> last_stream(const std::string& id) const;
    // Streams built and not yet released.
    std::size_t live_streams() const;
    // How often each look-up was asked.
    int default_calls() const;
    int listing_calls() const;
    // Called first by every build_input_stream, also by one that fails; set it before use.
    std::function<void(const platform::Endpoint&)> on_build;

    Result<std::optional<platform::Endpoint>> default_endpoint(platform::Flow flow) override;
    Result<std::vector<platform::Endpoint>> active_endpoints() override;
    Result<platform::StreamFormat> default_format(const platform::Endpoint& endpoint) override;
    Result<std::unique_ptr<platform::InputStream>> build_input_stream(const platform::Endpoint& endpoint,
                                                                      const platform::StreamConfig& config,
                                                                      platform::DataCallback on_data,
                                                                      platform::ErrorCallback on_error) override;

private:
    struct Device {
        platform::Endpoint endpoint;
        platform::StreamFormat format;
        std::optional<std::string> format_error, build_error, start_error;
    };
    Device* find(const std::string& id);
    std::unique_lock<std::mutex> enter();

    mutable std::mutex mutex_;
    std::condition_variable released_;
    bool held_ = false;
    std::size_t waiting_ = 0;
    std::vector<Device> devices_;
    std::map<platform::Flow, std::string> defaults_;
    std::optional<std::string> listing_error_, defaults_error_;
    std::optional<std::chrono::nanoseconds> kept_unread_;
    std::vector<std::shared_ptr<FakeStream>> streams_;
    int default_calls_ = 0;
    int listing_calls_ = 0;
};

}  // namespace tolmare::test
