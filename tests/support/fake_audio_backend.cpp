/*
 * Plays an audio system in memory, so tests decide which devices exist, which calls fail and when
 * packets arrive. Each stream built has two sides: the code under test owns a FakeInput, and the
 * backend records the FakeStream behind it, through which a test pushes packets and errors. The
 * backend's lists, defaults and counters share one mutex. Calls from the code under test take it
 * through enter(), which can also hold them until release_calls().
 */
#include "support/fake_audio_backend.h"

#include <algorithm>

namespace tolmare::test {

using platform::Endpoint;
using platform::Flow;

FakeStream::FakeStream(Endpoint endpoint, platform::StreamConfig config, platform::DataCallback on_data,
                       platform::ErrorCallback on_error)
    : endpoint_(std::move(endpoint)),
      config_(config),
      on_data_(std::move(on_data)),
      on_error_(std::move(on_error)) {}

bool FakeStream::started() const {
    std::lock_guard lock(mutex_);
    return started_;
}

bool FakeStream::released() const {
    std::lock_guard lock(mutex_);
    return released_;
}

// The callback runs with the lock held, so mark_released() waits for a packet in progress and none
// is delivered after it. False means the packet was dropped because the stream was not started or
// already released.
bool FakeStream::push(std::span<const std::byte> packet) {
    std::lock_guard lock(mutex_);
    if (!started_ || released_) return false;
    on_data_(packet);
    return true;
}

// Unlike push(), this also works before the stream is started.
bool FakeStream::raise_error(const std::string& text) {
    std::lock_guard lock(mutex_);
    if (released_) return false;
    on_error_(text);
    return true;
}

void FakeStream::mark_started() {
    std::lock_guard lock(mutex_);
    started_ = true;
}

void FakeStream::mark_released() {
    std::lock_guard lock(mutex_);
    released_ = true;
    // What the callbacks hold (senders of the track's channel) goes with the stream.
    on_data_ = nullptr;
    on_error_ = nullptr;
}

namespace {

// Ties the stream's end to the owner's pointer: destroying this object marks the shared FakeStream
// released, while the backend's record of it stays for the test to inspect.
class FakeInput final : public platform::InputStream {
public:
    FakeInput(std::shared_ptr<FakeStream> stream, std::optional<std::string> start_error,
              std::optional<std::chrono::nanoseconds> kept = std::nullopt)
        : stream_(std::move(stream)), start_error_(std::move(start_error)), kept_(kept) {}
    ~FakeInput() override { stream_->mark_released(); }

    Status start() override {
        // A failed start leaves the stream unstarted, so push() keeps refusing packets.
        if (start_error_) return Error(*start_error_);
        stream_->mark_started();
        return {};
    }
    std::optional<std::chrono::nanoseconds> kept_unread() const override { return kept_; }

private:
    std::shared_ptr<FakeStream> stream_;
    std::optional<std::string> start_error_;
    std::optional<std::chrono::nanoseconds> kept_;
};

}  // namespace

FakeAudioBackend::~FakeAudioBackend() { release_calls(); }

Endpoint FakeAudioBackend::add_device(Endpoint endpoint, platform::StreamFormat format) {
    std::lock_guard lock(mutex_);
    devices_.push_back(Device{endpoint, format, {}, {}, {}});
    return endpoint;
}

Endpoint FakeAudioBackend::add_microphone(const std::string& id, const std::string& name,
                                          platform::StreamFormat format) {
    return add_device(Endpoint{id, name, Flow::capture, true}, format);
}

Endpoint FakeAudioBackend::add_speaker(const std::string& id, const std::string& name,
                                       platform::StreamFormat format) {
    return add_device(Endpoint{id, name, Flow::render, true}, format);
}

void FakeAudioBackend::remove_device(const std::string& id) {
    std::lock_guard lock(mutex_);
    std::erase_if(devices_, [&](const Device& d) { return d.endpoint.id == id; });
}

// Only the id is stored, and whether such a device exists is looked up when the default is asked
// for. An empty id removes the default for that flow.
void FakeAudioBackend::set_default(Flow flow, std::optional<std::string> id) {
    std::lock_guard lock(mutex_);
    if (id)
        defaults_[flow] = *id;
    else
        defaults_.erase(flow);
}

// Callers hold mutex_ and use the pointer only under it, since adding or removing a device can
// move the elements. With duplicate ids the first one added wins.
FakeAudioBackend::Device* FakeAudioBackend::find(const std::string& id) {
    for (auto& d : devices_)
        if (d.endpoint.id == id) return &d;
    return nullptr;
}

void FakeAudioBackend::fail_format(const std::string& id, std::optional<std::string> text) {
    std::lock_guard lock(mutex_);
    if (auto* d = find(id)) d->format_error = std::move(text);
}

void FakeAudioBackend::fail_build(const std::string& id, std::optional<std::string> text) {
    std::lock_guard lock(mutex_);
    if (auto* d = find(id)) d->build_error = std::move(text);
}

// The text is copied into a stream when it is built, so this affects later builds and not streams
// that already exist.
void FakeAudioBackend::fail_start(const std::string& id, std::optional<std::string> text) {
    std::lock_guard lock(mutex_);
    if (auto* d = find(id)) d->start_error = std::move(text);
}

void FakeAudioBackend::fail_listing(std::optional<std::string> text) {
    std::lock_guard lock(mutex_);
    listing_error_ = std::move(text);
}

void FakeAudioBackend::fail_defaults(std::optional<std::string> text) {
    std::lock_guard lock(mutex_);
    defaults_error_ = std::move(text);
}

void FakeAudioBackend::hold_calls() {
    std::lock_guard lock(mutex_);
    held_ = true;
}

void FakeAudioBackend::release_calls() {
    {
        std::lock_guard lock(mutex_);
        held_ = false;
    }
    released_.notify_all();
}

// Waits on the same condition variable as the held calls, and enter() notifies it each time a call
// starts waiting. False means fewer than n calls were held when the timeout ran out.
bool FakeAudioBackend::wait_for_held_calls(std::size_t n, std::chrono::milliseconds timeout) {
    std::unique_lock lock(mutex_);
    return released_.wait_for(lock, timeout, [&] { return waiting_ >= n; });
}

// Returns the lock so the caller does its work under it. Waiting gives the mutex up, so a test can
// change devices or errors while a call is held, and the call sees those changes once released.
// With two calls held, waiting_ is 2 and drops as each one resumes.
std::unique_lock<std::mutex> FakeAudioBackend::enter() {
    std::unique_lock lock(mutex_);
    if (held_) {
        ++waiting_;
        released_.notify_all();
        released_.wait(lock, [&] { return !held_; });
        --waiting_;
    }
    return lock;
}

std::vector<std::shared_ptr<FakeStream>> FakeAudioBackend::streams() const {
    std::lock_guard lock(mutex_);
    return streams_;
}

std::shared_ptr<FakeStream> FakeAudioBackend::last_stream(const std::string& id) const {
    std::lock_guard lock(mutex_);
    // Newest first, so after a rebuild on the same device the latest stream is found, even if it
    // is already released.
    for (auto it = streams_.rbegin(); it != streams_.rend(); ++it)
        if ((*it)->endpoint().id == id) return *it;
    return nullptr;
}

std::size_t FakeAudioBackend::live_streams() const {
    std::lock_guard lock(mutex_);
    return static_cast<std::size_t>(
        std::count_if(streams_.begin(), streams_.end(), [](const auto& s) { return !s->released(); }));
}

int FakeAudioBackend::default_calls() const {
    std::lock_guard lock(mutex_);
    return default_calls_;
}

int FakeAudioBackend::listing_calls() const {
    std::lock_guard lock(mutex_);
    return listing_calls_;
}

Result<std::optional<Endpoint>> FakeAudioBackend::default_endpoint(Flow flow) {
    auto lock = enter();
    // Counted once the call gets past a hold and before any failure, so failed calls count and
    // held ones do not yet.
    ++default_calls_;
    if (defaults_error_) return Error(*defaults_error_);
    const auto it = defaults_.find(flow);
    if (it == defaults_.end()) return std::optional<Endpoint>();
    const Device* d = find(it->second);
    // A default whose device was removed reads as no default, not as an error.
    if (!d) return std::optional<Endpoint>();
    return std::optional<Endpoint>(d->endpoint);
}

Result<std::vector<Endpoint>> FakeAudioBackend::active_endpoints() {
    auto lock = enter();
    ++listing_calls_;
    if (listing_error_) return Error(*listing_error_);
    std::vector<Endpoint> out;
    for (const auto& d : devices_) out.push_back(d.endpoint);
    return out;
}

Result<platform::StreamFormat> FakeAudioBackend::default_format(const Endpoint& endpoint) {
    auto lock = enter();
    const Device* d = find(endpoint.id);
    if (!d) return Error("No such entity");
    if (d->format_error) return Error(*d->format_error);
    return d->format;
}

void FakeAudioBackend::set_kept_unread(std::optional<std::chrono::nanoseconds> kept) {
    std::lock_guard lock(mutex_);
    kept_unread_ = kept;
}

Result<std::unique_ptr<platform::InputStream>> FakeAudioBackend::build_input_stream(
    const Endpoint& endpoint, const platform::StreamConfig& config, platform::DataCallback on_data,
    platform::ErrorCallback on_error) {
    // Runs before the lock is taken, so the hook can call the backend itself, for instance to
    // remove the device; the lookup below then fails as it would for an unknown one.
    if (on_build) on_build(endpoint);
    auto lock = enter();
    const Device* d = find(endpoint.id);
    if (!d) return Error("No such entity");
    if (d->build_error) return Error(*d->build_error);
    auto stream = std::make_shared<FakeStream>(endpoint, config, std::move(on_data), std::move(on_error));
    // Recorded only once the build can no longer be refused, so a failed build leaves no entry in
    // streams().
    streams_.push_back(stream);
    return std::unique_ptr<platform::InputStream>(std::make_unique<FakeInput>(stream, d->start_error, kept_unread_));
}

}  // namespace tolmare::test
