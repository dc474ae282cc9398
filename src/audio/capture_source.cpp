/*
 * Opens the streams of a track, holds them while they run and tells when the track should move to
 * other devices. An open picks its candidates, gives each stream a callback with its own
 * conversion state, and hands streams, stop flag and mixer thread to a handle, which takes them
 * down again. The open ends by writing the endpoints it chose to the shared device list. The
 * watching side compares that list with what the backend reports now, and remembers a look without
 * change so that it can skip the next ones.
 */
#include "audio/capture_source.h"

#include <algorithm>
#include <fmt/format.h>
#include <utility>

#include "common/log.h"
#include "common/text.h"

namespace tolmare::audio {

namespace {

using platform::Endpoint;
using platform::Flow;
using platform::InputStream;
using Streams = std::vector<std::unique_ptr<InputStream>>;

// The loop fixes the order front to back, which clearing or destroying the vector does not promise
// by itself.
void release_in_order(Streams& streams) {
    for (auto& s : streams) s.reset();
    streams.clear();
}

// Builds and starts one stream on the candidate; the errors are the explained texts alone.
Result<std::unique_ptr<InputStream>> open_stream(platform::AudioBackend& backend, const Candidate& candidate,
                                                 platform::DataCallback on_data,
                                                 const std::shared_ptr<std::atomic<bool>>& stream_error) {
    // The error callback holds its own reference to the flag, so the flag lives at least as long
    // as the callback does.
    auto built = backend.build_input_stream(
        candidate.endpoint, stream_config(candidate.format, candidate.endpoint.flow == Flow::render), std::move(on_data),
        [stream_error](std::string_view error) { capture_error_callback(*stream_error, error); });
    if (!built) return Error(friendly_device_error("input-stream bouwen: " + built.error().full()));
    // When the start fails, returning destroys the stream that was built, so the caller never gets
    // one that does not run.
    if (auto started = (*built)->start(); !started)
        return Error(friendly_device_error(fmt::format("audiostream starten: {}", started.error().full())));
    return built;
}

// The step is the number of device frames per track sample: 48000 Hz to a rate of 16000 gives 3.
// Every stream needs a state of its own, since position and last sample belong to one signal.
ResamplerState resampler_for(const Candidate& c, std::uint32_t rate) {
    return ResamplerState{static_cast<double>(c.format.rate) / static_cast<double>(rate)};
}

}  // namespace

Result<MixerThread> start_mixer_thread(MixerInputs inputs) {
    // The inputs hold a receiver, which can only be moved; behind a shared pointer the lambda
    // stays copyable.
    auto in = std::make_shared<MixerInputs>(std::move(inputs));
    return MixerThread::spawn("tolmare-audio-menger", [in] {
        // Taken before the inputs are moved from, so that the loop's two arguments do not depend
        // on each other's order of evaluation.
        Clock& clock = *in->clock;
        audio_mixer_loop(std::move(*in), clock);
        return std::monostate{};
    });
}

CaptureHandle::CaptureHandle(Streams streams, std::shared_ptr<std::atomic<bool>> mixer_stop, MixerThread mixer)
    : streams_(std::move(streams)), mixer_stop_(std::move(mixer_stop)), mixer_(std::move(mixer)) {}

// The capture held so far is ended before the new one is taken over. The exchanges leave `other`
// without streams and flag, so `has_mixer()` is false there. The move constructor comes through
// here too, with members still empty.
CaptureHandle& CaptureHandle::operator=(CaptureHandle&& other) noexcept {
    if (this != &other) {
        release();
        streams_ = std::exchange(other.streams_, {});
        mixer_stop_ = std::exchange(other.mixer_stop_, nullptr);
        mixer_ = std::move(other.mixer_);
    }
    return *this;
}

std::optional<std::chrono::nanoseconds> CaptureHandle::kept_unread() const {
    // The stream count alone would not do: of two candidates one may have failed, which leaves one
    // stream but still a mixer. The size test also keeps `front()` away from an empty list.
    if (has_mixer() || streams_.size() != 1) return std::nullopt;
    return streams_.front()->kept_unread();
}

void CaptureHandle::release() {
    if (mixer_stop_) mixer_stop_->store(true);
    // The mixer sees its flag after at most one tick and may wait for its devices' last
    // packets, so the streams run until it has ended.
    if (mixer_.joinable()) mixer_.join();
    release_in_order(streams_);
    mixer_stop_.reset();
}

// Streams are held in locals until the end, so an early return takes down what was already
// started. The mixer starts after the last step that can fail on its path, so no error return has
// a running mixer to stop.
Result<CaptureHandle> CaptureOpener::open(Sender<TimedBlock> block_sender,
                                          std::shared_ptr<std::atomic<bool>> stream_error) {
    platform::AudioBackend& devices = *backend;
    std::vector<Endpoint> opened;
    Streams streams;
    std::shared_ptr<std::atomic<bool>> mixer_stop;
    MixerThread mixer;

    if (is_loopback) {
        auto candidates = find_loopback_devices(devices, devices_in_use->unusable);
        if (!candidates) return std::move(candidates).error();
        if (candidates->size() == 1) {
            const Candidate& c = candidates->front();
            // The callback keeps a copy of this state and is mutable because each conversion moves
            // the resampler on. `level` stays null: playback devices show none.
            PlainCapture state{block_sender, c.format.format, c.format.channels,
                               mono_channels(c.format.channels, true), resampler_for(c, rate), clock};
            auto stream = open_stream(
                devices, c, [state](std::span<const std::byte> p) mutable { capture_data_callback(state, p); },
                stream_error);
            if (!stream) return std::move(stream).error();
            streams.push_back(std::move(*stream));
        } else {
            // An empty candidate list comes here as well: the loop does nothing and the check for
            // no streams returns the error.
            auto [to_mixer, from_streams] = make_channel<TaggedBlock>();
            for (std::size_t i = 0; i < candidates->size(); ++i) {
                const Candidate& c = (*candidates)[i];
                // The source index is the place in the candidate list: a failed device keeps its number.
                TaggedCapture state{to_mixer, i, c.format.format, c.format.channels,
                                    mono_channels(c.format.channels, true), resampler_for(c, rate), clock};
                auto stream = open_stream(
                    devices, c, [state](std::span<const std::byte> p) mutable { capture_data_callback(state, p); },
                    stream_error);
                if (!stream) {
                    log::warn(log::Target::audio, "loopback op afspeelapparaat {} overgeslagen: {}", i,
                              stream.error().full());
                    continue;
                }
                streams.push_back(std::move(*stream));
            }
            if (streams.empty()) return Error("geen enkel afspeelapparaat kon worden opgenomen");
            // With the local sender gone, only the stream callbacks hold one, so the mixer's
            // receiver can notice when the last stream has been released.
            to_mixer.reset();
            mixer_stop = std::make_shared<std::atomic<bool>>(false);
            // The mixer gets the number of candidates, not of streams: if the second of three
            // failed, the sources are 0 and 2 and the count must still be 3.
            auto started = start_mixer(MixerInputs{std::move(from_streams), block_sender, mixer_stop,
                                                   candidates->size(), rate, default_mixer_lag, clock});
            if (!started) {
                release_in_order(streams);
                return std::move(started).error().context("menger starten");
            }
            mixer = std::move(*started);
        }
        // Skipped devices are listed too. `look()` compares this list with all candidates, so
        // leaving out a failed one would report a change at every look and reopen the track again
        // and again.
        for (auto& c : *candidates) opened.push_back(std::move(c.endpoint));
    } else {
        std::optional<Endpoint> device;
        if (mic_name) {
            device = find_input_device_by_name(devices, *mic_name);
            if (!device)
                log::warn(log::Target::audio,
                          "gekozen microfoon niet gevonden; de standaardmicrofoon wordt gebruikt ({} tekens)",
                          text::decode_utf8(*mic_name).size());
        }
        if (!device) {
            auto def = devices.default_endpoint(Flow::capture);
            // The query may fail or may succeed without a device; both end in the same error.
            if (!def || !*def) return Error("geen microfoon gevonden");
            device = std::move(**def);
        }
        if (device->flow != Flow::capture)
            return Error("het apparaat neemt geen geluid op").context("default microfoon-config ophalen");
        auto format = devices.default_format(*device);
        if (!format) return std::move(format).error().context("default microfoon-config ophalen");
        // The endpoint is copied, because `device` itself is moved into the list of opened devices
        // below.
        const Candidate c{*device, *format};
        PlainCapture state{block_sender, c.format.format, c.format.channels, mono_channels(c.format.channels, false),
                           resampler_for(c, rate), clock, level};
        auto stream = open_stream(
            devices, c, [state](std::span<const std::byte> p) mutable { capture_data_callback(state, p); },
            stream_error);
        if (!stream) return std::move(stream).error();
        streams.push_back(std::move(*stream));
        opened.push_back(std::move(*device));
    }

    // Reached only when everything runs, so failures above leave the old list in place. A poisoned
    // list is left alone and the open still succeeds.
    if (auto list = devices_in_use->list.lock(); !list.poisoned()) *list = std::move(opened);
    return CaptureHandle(std::move(streams), std::move(mixer_stop), std::move(mixer));
}

CaptureSource::CaptureSource(Kind kind, std::optional<std::string> chosen_name, std::shared_ptr<DevicesInUse> devices,
                             std::shared_ptr<platform::AudioBackend> backend)
    : kind_(kind),
      chosen_name_(chosen_name.value_or("")),
      devices_(std::move(devices)),
      backend_(std::move(backend)) {}

bool CaptureSource::has_changed() {
    // Copied so that the lock is not held while the backend is asked. A poisoned list counts as
    // empty, which both microphone kinds answer with "cannot tell".
    std::vector<Endpoint> in_use;
    if (auto list = devices_->list.lock(); !list.poisoned()) in_use = *list;
    // The device found before is the one in use: nothing to ask.
    if (kind_ == Kind::chosen_microphone && !in_use.empty() && cached_ && *cached_ == in_use.front()) return false;

    // Asking the server for its devices every few seconds costs wake-ups on both sides; its
    // count of changes tells when an answer could differ from the last one.
    const std::uint64_t changes = backend_->device_changes();
    // The list is compared as well as the count, because a reopen can replace the devices in use
    // without any change at the backend.
    if (quiet_ && quiet_->changes == changes && quiet_->in_use == in_use) return false;
    quiet_.reset();
    // The count was read before this look: a change that comes in meanwhile leaves the remembered
    // count behind, and the next call looks again.
    const auto changed = look(in_use);
    // Only a definite "no change" is remembered. A look that could not tell is repeated at the
    // next call, though the caller gets false for both.
    if (changed && !*changed) quiet_ = Quiet{changes, std::move(in_use)};
    return changed.value_or(false);
}

std::optional<bool> CaptureSource::look(const std::vector<Endpoint>& in_use) {
    switch (kind_) {
        case Kind::default_microphone: {
            if (in_use.empty()) return std::nullopt;
            auto def = backend_->default_endpoint(Flow::capture);
            if (!def) return std::nullopt;
            // No default microphone is a definite answer, unlike a failed query: there is nothing
            // to move to, so the present recording goes on.
            if (!*def) return false;
            return !(**def == in_use.front());
        }
        case Kind::chosen_microphone: {
            if (in_use.empty()) return std::nullopt;
            auto found = find_input_device_by_name(*backend_, chosen_name_);
            if (!found) return false;
            // Remembered even when another device records now. Once a reopen has put this one
            // first in the list, `has_changed()` answers without asking the backend.
            cached_ = found;
            return !(*found == in_use.front());
        }
        case Kind::loopback: {
            auto candidates = find_loopback_devices(*backend_, devices_->unusable);
            if (!candidates) return std::nullopt;
            // With equal sizes and no endpoint listed twice, one search direction is enough: A, B
            // against A, C fails on the one not in use. A different order is no change.
            if (candidates->size() != in_use.size()) return true;
            return std::any_of(candidates->begin(), candidates->end(), [&](const Candidate& c) {
                return std::find(in_use.begin(), in_use.end(), c.endpoint) == in_use.end();
            });
        }
    }
    return std::nullopt;
}

}  // namespace tolmare::audio
