#pragma once
// Opening a track's audio and watching its device. The opener chooses the device or devices,
// builds one input stream on each (its packets converted to track blocks by the capture
// callbacks), starts them, and for several playback devices runs the mixer between them and
// the track. The source tells the track writer whether the device it records is still the one
// it should record. Both share the list of devices the last successful open used, and both are
// used from the track's own thread only.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "audio/capture_callbacks.h"
#include "audio/channel.h"
#include "audio/devices.h"
#include "audio/join_handle.h"
#include "audio/mixer.h"
#include "common/error.h"
#include "common/poisonable.h"
#include "platform/capture.h"

namespace tolmare::audio {

// The devices of one track's last successful open (for playback devices every candidate, also
// those whose stream failed), replaced whole by each open.
struct DevicesInUse {
    Poisonable<std::vector<platform::Endpoint>> list;
    UnusableDevices unusable;  // the track thread only
};

using MixerThread = JoinHandle<std::monostate>;
using MixerStart = std::function<Result<MixerThread>(MixerInputs)>;

// Starts "tolmare-audio-menger" with the mixer on the inputs' clock.
Result<MixerThread> start_mixer_thread(MixerInputs inputs);

// The running capture of one open. Dropping it tells the mixer to stop (when there is one)
// and waits for it to end, then stops and releases every stream in order.
class CaptureHandle {
public:
    CaptureHandle() = default;
    CaptureHandle(std::vector<std::unique_ptr<platform::InputStream>> streams,
                  std::shared_ptr<std::atomic<bool>> mixer_stop, MixerThread mixer);
    CaptureHandle(CaptureHandle&& other) noexcept { *this = std::move(other); }
    CaptureHandle& operator=(CaptureHandle&& other) noexcept;
    ~CaptureHandle() { release(); }

    std::size_t stream_count() const { return streams_.size(); }
    bool has_mixer() const { return mixer_stop_ != nullptr; }
    // What the one stream's server keeps unread when it counts its samples (see
    // platform::InputStream); none with a mixer between, which keeps time by itself.
    std::optional<std::chrono::nanoseconds> kept_unread() const;

private:
    void release();

    std::vector<std::unique_ptr<platform::InputStream>> streams_;  // in candidate order
    std::shared_ptr<std::atomic<bool>> mixer_stop_;
    MixerThread mixer_;
};

struct CaptureOpener {
    std::optional<std::string> mic_name;  // the chosen microphone; none for the default one
    std::shared_ptr<DevicesInUse> devices_in_use;
    std::uint32_t rate = track_rate;
    bool is_loopback = false;
    std::shared_ptr<platform::AudioBackend> backend;
    MixerStart start_mixer = start_mixer_thread;
    Clock* clock = &system_clock();  // stamps the blocks and runs the mixer
    std::shared_ptr<SoundLevel> level = nullptr;  // a microphone's level, when someone shows it

    // Opens the devices afresh; every stream sends its blocks to `block_sender` (through the
    // mixer for several playback devices) and raises `stream_error` when it fails. A failed
    // open leaves no stream running and the device list unchanged.
    Result<CaptureHandle> open(Sender<TimedBlock> block_sender, std::shared_ptr<std::atomic<bool>> stream_error);
};

class CaptureSource {
public:
    enum class Kind { default_microphone, chosen_microphone, loopback };

    CaptureSource(Kind kind, std::optional<std::string> chosen_name, std::shared_ptr<DevicesInUse> devices,
                  std::shared_ptr<platform::AudioBackend> backend);

    Kind kind() const { return kind_; }
    // Whether the track should be reopened on another device: the default microphone is
    // another one, the chosen microphone is back while another one records, or the set of
    // playback devices changed. False whenever it cannot tell.
    bool has_changed();

private:
    // The answer of a look at the devices: changed or not, none when it could not tell.
    std::optional<bool> look(const std::vector<platform::Endpoint>& in_use);

    // What a look that found no change saw: while both stay, nothing needs a look.
    struct Quiet {
        std::uint64_t changes = 0;
        std::vector<platform::Endpoint> in_use;
    };

    Kind kind_;
    std::string chosen_name_;
    std::shared_ptr<DevicesInUse> devices_;
    std::shared_ptr<platform::AudioBackend> backend_;
    std::optional<platform::Endpoint> cached_;  // the chosen microphone as last found
    std::optional<Quiet> quiet_;
};

}  // namespace tolmare::audio
