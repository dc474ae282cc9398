// The audio devices through the PulseAudio client library (also served by PipeWire).
//
// Devices are named by their server name, which survives a device going and coming back
// (indexes do not). Capture endpoints are the sources that are no monitor; render endpoints
// are the sinks, and a sink's loopback is a record stream on its monitor source. A device whose
// active port says it is unplugged is not active.
//
// Each stream has a connection and a main loop of its own (platform/pulse_loop.h), so its
// callbacks run on a thread of its own and a server that went away only takes that stream
// with it. Look-ups share one connection, made again after any failure. Every wait for the
// server is bounded.

#include <pulse/pulseaudio.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <mutex>
#include <utility>

#include "common/log.h"
#include "platform/capture.h"
#include "platform/pulse_loop.h"

namespace tolmare::platform {

namespace {

using namespace std::chrono_literals;
using Deadline = std::chrono::steady_clock::time_point;

constexpr auto server_deadline = 3s;
constexpr const char* client_name = "Tolmare";

Deadline deadline_from_now() { return std::chrono::steady_clock::now() + server_deadline; }

std::string server_text(pa_context* c) { return pa_strerror(pa_context_errno(c)); }

// The server did not answer in time; the connection it happened on is not used again.
struct NoAnswer {};

void signal_loop(PulseLoop* loop) { loop->signal(); }

// A main loop with one context on it. Every use of the context, and wait(), happen with the
// loop's lock held (see Locked).
class Connection {
public:
    static Result<std::unique_ptr<Connection>> open(const std::optional<std::string>& server, Deadline deadline);
    ~Connection() {
        if (!loop_) return;
        loop_->lock();
        if (ctx_) {
            pa_context_set_state_callback(ctx_, nullptr, nullptr);
            pa_context_disconnect(ctx_);
            pa_context_unref(ctx_);
        }
        loop_->unlock();
        loop_->stop();
    }
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    PulseLoop* loop() const { return loop_.get(); }
    pa_context* context() const { return ctx_; }
    bool usable() const { return pa_context_get_state(ctx_) == PA_CONTEXT_READY; }

    // Waits until `done()` holds; an error when the context fails first or the deadline passes.
    template <class Done>
    Status wait(Done done, Deadline deadline) {
        pa_time_event* timer = nullptr;
        Status outcome;
        for (;;) {
            if (done()) break;
            if (!PA_CONTEXT_IS_GOOD(pa_context_get_state(ctx_))) {
                outcome = Error(server_text(ctx_));
                break;
            }
            const auto left = deadline - std::chrono::steady_clock::now();
            if (left <= std::chrono::steady_clock::duration::zero()) {
                outcome = Error("geen antwoord binnen 3 s").mark<NoAnswer>();
                break;
            }
            if (!timer) {
                const auto usec = std::chrono::duration_cast<std::chrono::microseconds>(left).count() + 1;
                timer = pa_context_rttime_new(ctx_, pa_rtclock_now() + static_cast<pa_usec_t>(usec), &on_timer,
                                              loop_.get());
            }
            loop_->wait();
        }
        if (timer) loop_->api()->time_free(timer);
        return outcome;
    }

private:
    Connection() = default;
    static void on_timer(pa_mainloop_api*, pa_time_event*, const struct timeval*, void* loop) {
        signal_loop(static_cast<PulseLoop*>(loop));
    }

    std::unique_ptr<PulseLoop> loop_;
    pa_context* ctx_ = nullptr;
};

class Locked {
public:
    explicit Locked(const Connection& c) : loop_(c.loop()) { loop_->lock(); }
    ~Locked() { loop_->unlock(); }
    Locked(const Locked&) = delete;
    Locked& operator=(const Locked&) = delete;

private:
    PulseLoop* loop_;
};

void on_context_state(pa_context*, void* loop) { signal_loop(static_cast<PulseLoop*>(loop)); }

Result<std::unique_ptr<Connection>> Connection::open(const std::optional<std::string>& server, Deadline deadline) {
    std::unique_ptr<Connection> c(new Connection);
    auto loop = PulseLoop::create();
    if (!loop) return std::move(loop).error();
    c->loop_ = std::move(*loop);
    c->ctx_ = pa_context_new(c->loop_->api(), client_name);
    if (!c->ctx_) return Error("geen verbinding met de geluidsserver mogelijk");
    pa_context_set_state_callback(c->ctx_, &on_context_state, c->loop_.get());
    // Never start a server on demand: a test or a headless machine must not grow one.
    if (pa_context_connect(c->ctx_, server ? server->c_str() : nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0)
        return Error(server_text(c->ctx_));
    if (auto started = c->loop_->start(); !started) return std::move(started).error();
    Status ready;
    {
        Locked lock(*c);
        ready = c->wait([&] { return pa_context_get_state(c->ctx_) == PA_CONTEXT_READY; }, deadline);
    }
    if (!ready) return std::move(ready).error();
    return c;
}

// One answer of the server, filled by a callback on the loop's thread.
template <class T>
struct Reply {
    explicit Reply(PulseLoop* l) : loop(l) {}

    PulseLoop* loop;
    T value{};
    bool done = false;
    int code = 0;  // the server's error number, 0 when none
    std::string error;

    void fail(pa_context* c) {
        code = pa_context_errno(c);
        error = pa_strerror(code);
    }
    void finish() {
        done = true;
        signal_loop(loop);
    }
};

// Waits for the operation's reply; the callback is cancelled when the answer does not come.
template <class T>
Result<T> run(Connection& c, pa_operation* op, Reply<T>& reply, Deadline deadline) {
    if (!op) return Error(server_text(c.context()));
    Status waited = c.wait([&] { return reply.done; }, deadline);
    if (!reply.done) pa_operation_cancel(op);
    pa_operation_unref(op);
    if (!waited) return std::move(waited).error();
    if (reply.code != 0) return Error(reply.error);
    return std::move(reply.value);
}

struct Device {
    std::string name;
    std::optional<std::string> description;
    pa_sample_spec spec{};
    bool is_monitor = false;
    bool unplugged = false;
    std::string monitor_source;  // sinks only
};

template <class Info>
Device device_from(const Info& i) {
    Device d;
    d.name = i.name ? i.name : "";
    if (i.description) d.description = i.description;
    d.spec = i.sample_spec;
    d.unplugged = i.active_port && i.active_port->available == PA_PORT_AVAILABLE_NO;
    return d;
}

void on_source(pa_context* c, const pa_source_info* i, int eol, void* p) {
    auto& r = *static_cast<Reply<std::vector<Device>>*>(p);
    if (eol < 0) r.fail(c);
    if (eol != 0) return r.finish();
    Device d = device_from(*i);
    d.is_monitor = i->monitor_of_sink != PA_INVALID_INDEX;
    r.value.push_back(std::move(d));
}

void on_sink(pa_context* c, const pa_sink_info* i, int eol, void* p) {
    auto& r = *static_cast<Reply<std::vector<Device>>*>(p);
    if (eol < 0) r.fail(c);
    if (eol != 0) return r.finish();
    Device d = device_from(*i);
    if (i->monitor_source_name) d.monitor_source = i->monitor_source_name;
    r.value.push_back(std::move(d));
}

// Every device of the flow, or the one named. `code` receives the server's error number.
Result<std::vector<Device>> devices(Connection& c, Flow flow, const std::string* name, Deadline deadline,
                                    int* code = nullptr) {
    Reply<std::vector<Device>> reply(c.loop());
    pa_operation* op = nullptr;
    if (flow == Flow::capture)
        op = name ? pa_context_get_source_info_by_name(c.context(), name->c_str(), &on_source, &reply)
                  : pa_context_get_source_info_list(c.context(), &on_source, &reply);
    else
        op = name ? pa_context_get_sink_info_by_name(c.context(), name->c_str(), &on_sink, &reply)
                  : pa_context_get_sink_info_list(c.context(), &on_sink, &reply);
    auto out = run(c, op, reply, deadline);
    if (code) *code = reply.code;
    return out;
}

// The one device of that name; no value (and no error) when the server knows none.
Result<std::optional<Device>> device_named(Connection& c, Flow flow, const std::string& name, Deadline deadline) {
    int code = 0;
    auto found = devices(c, flow, &name, deadline, &code);
    if (!found) {
        if (code == PA_ERR_NOENTITY) return std::optional<Device>();
        return std::move(found).error();
    }
    if (found->empty()) return std::optional<Device>();
    return std::optional<Device>(std::move(found->front()));
}

bool counts_as_active(const Device& d, Flow flow) { return !d.unplugged && !(flow == Flow::capture && d.is_monitor); }

Endpoint endpoint_from(const Device& d, Flow flow) { return Endpoint{d.name, d.description, flow, true}; }

// What the device delivers, in the terms of the layer. Formats the layer has no name for (24-bit,
// A-law, the other byte order) are asked of the server as native 32-bit integers: lossless.
Result<StreamFormat> format_of(const pa_sample_spec& spec) {
    if (!pa_sample_spec_valid(&spec)) return Error("ongeldig sampleformaat van het apparaat");
    SampleFormat f = SampleFormat::i32;
    switch (spec.format) {
        case PA_SAMPLE_U8: f = SampleFormat::u8; break;
        case PA_SAMPLE_S16NE: f = SampleFormat::i16; break;
        case PA_SAMPLE_FLOAT32NE: f = SampleFormat::f32; break;
        default: break;
    }
    return StreamFormat{f, spec.channels, spec.rate};
}

Result<pa_sample_format_t> server_format(SampleFormat f) {
    switch (f) {
        case SampleFormat::u8: return PA_SAMPLE_U8;
        case SampleFormat::i16: return PA_SAMPLE_S16NE;
        case SampleFormat::i32: return PA_SAMPLE_S32NE;
        case SampleFormat::f32: return PA_SAMPLE_FLOAT32NE;
        default: return Error("sampleformaat niet ondersteund door de geluidsserver");
    }
}

struct ServerDefaults {
    std::string sink;
    std::string source;
};

void on_server_info(pa_context*, const pa_server_info* i, void* p) {
    auto& r = *static_cast<Reply<ServerDefaults>*>(p);
    if (i) {
        if (i->default_sink_name) r.value.sink = i->default_sink_name;
        if (i->default_source_name) r.value.source = i->default_source_name;
    }
    r.finish();
}

void on_success(pa_stream* s, int success, void* p) {
    auto& r = *static_cast<Reply<bool>*>(p);
    if (!success) r.fail(pa_stream_get_context(s));
    r.finish();
}

class PulseInput final : public InputStream {
public:
    static Result<std::unique_ptr<InputStream>> build(const std::optional<std::string>& server,
                                                      const Endpoint& endpoint, const StreamConfig& config,
                                                      DataCallback on_data, ErrorCallback on_error) {
        const Deadline deadline = deadline_from_now();
        const auto spec_format = server_format(config.format.format);
        if (!spec_format) return spec_format.error();
        const pa_sample_spec spec{*spec_format, config.format.rate, static_cast<std::uint8_t>(config.format.channels)};
        if (config.format.channels > PA_CHANNELS_MAX || !pa_sample_spec_valid(&spec))
            return Error("ongeldig streamformaat");

        auto conn = Connection::open(server, deadline);
        if (!conn) return std::move(conn).error();
        std::unique_ptr<PulseInput> in(new PulseInput);
        in->conn_ = std::move(*conn);
        in->on_data_ = std::move(on_data);
        in->on_error_ = std::move(on_error);
        in->whole_backlog_ = endpoint.flow == Flow::capture;

        Locked lock(*in->conn_);
        Connection& c = *in->conn_;
        std::string source = endpoint.id;
        if (endpoint.flow == Flow::render) {
            auto sink = device_named(c, Flow::render, endpoint.id, deadline);
            if (!sink) return std::move(sink).error();
            if (!*sink) return Error(pa_strerror(PA_ERR_NOENTITY));
            source = (*sink)->monitor_source;
        }

        // The channel order of WAVE files: front left, front right, centre, LFE, back left, ...
        pa_channel_map map;
        if (!pa_channel_map_init_extend(&map, spec.channels, PA_CHANNEL_MAP_WAVEEX)) return Error("geen kanaalindeling");
        in->stream_ = pa_stream_new(c.context(), client_name, &spec, &map);
        if (!in->stream_) return Error(server_text(c.context()));
        pa_stream_set_state_callback(in->stream_, &PulseInput::on_stream_state, in.get());
        pa_stream_set_read_callback(in->stream_, &PulseInput::on_read, in.get());

        // The server's own limit for what it keeps unread: seconds, so that a device that hands
        // over large blocks, or a client held up for a while, loses nothing. The device is asked
        // for packets of half the stream's latency; a sink that plays for others at a shorter
        // one still delivers at its own pace.
        const std::size_t frame = pa_frame_size(&spec);
        const std::size_t packet = std::max<std::size_t>(config.buffer_frames / 2, 1) * frame;
        pa_buffer_attr attr;
        attr.maxlength = static_cast<std::uint32_t>(-1);
        attr.fragsize = static_cast<std::uint32_t>(packet);
        attr.tlength = attr.prebuf = attr.minreq = static_cast<std::uint32_t>(-1);
        // DONT_MOVE: a stream whose device vanishes fails instead of being moved silently to
        // another device (a monitor stream would end up on the microphone).
        const auto flags = static_cast<pa_stream_flags_t>(PA_STREAM_ADJUST_LATENCY | PA_STREAM_DONT_MOVE |
                                                          PA_STREAM_START_CORKED);
        if (pa_stream_connect_record(in->stream_, source.c_str(), &attr, flags) < 0)
            return Error(server_text(c.context()));
        Status ready = c.wait(
            [&] {
                const auto s = pa_stream_get_state(in->stream_);
                return s == PA_STREAM_READY || !PA_STREAM_IS_GOOD(s);
            },
            deadline);
        if (!ready) return std::move(ready).error();
        if (pa_stream_get_state(in->stream_) != PA_STREAM_READY) return Error(server_text(c.context()));
        // The server's record queue: what it keeps unread before it drops new sound.
        if (const pa_buffer_attr* held = pa_stream_get_buffer_attr(in->stream_); held && held->maxlength > 0)
            in->kept_ = std::chrono::nanoseconds(static_cast<std::int64_t>(pa_bytes_to_usec(held->maxlength, &spec)) * 1000);
        pa_context_set_state_callback(c.context(), &PulseInput::on_connection_state, in.get());
        in->report_errors_ = true;
        return std::unique_ptr<InputStream>(std::move(in));
    }

    ~PulseInput() override {
        {
            Locked lock(*conn_);
            report_errors_ = false;
            if (stream_) {
                pa_stream_set_read_callback(stream_, nullptr, nullptr);
                pa_stream_set_state_callback(stream_, nullptr, nullptr);
                pa_stream_disconnect(stream_);
                pa_stream_unref(stream_);
            }
            pa_context_set_state_callback(conn_->context(), &on_context_state, conn_->loop());
        }
        conn_.reset();
    }

    Status start() override {
        Locked lock(*conn_);
        if (pa_stream_get_state(stream_) != PA_STREAM_READY) return Error(server_text(conn_->context()));
        Reply<bool> reply(conn_->loop());
        auto done = run(*conn_, pa_stream_cork(stream_, 0, &on_success, &reply), reply, deadline_from_now());
        if (!done) return std::move(done).error();
        return {};
    }

    std::optional<std::chrono::nanoseconds> kept_unread() const override { return kept_; }

private:
    PulseInput() = default;

    // On the loop's thread, with its lock held.
    void report(const std::string& text) {
        if (!report_errors_) return;
        report_errors_ = false;  // once: the stream is dead after its first error
        on_error_(text);
    }

    static void on_stream_state(pa_stream* s, void* p) {
        auto* self = static_cast<PulseInput*>(p);
        signal_loop(self->conn_->loop());
        const auto state = pa_stream_get_state(s);
        if (state == PA_STREAM_FAILED || state == PA_STREAM_TERMINATED)
            self->report(server_text(self->conn_->context()));
    }

    static void on_connection_state(pa_context* c, void* p) {
        auto* self = static_cast<PulseInput*>(p);
        signal_loop(self->conn_->loop());
        if (!PA_CONTEXT_IS_GOOD(pa_context_get_state(c))) self->report(server_text(c));
    }

    // A device's own capture: what is readable at once goes on as one packet. A client that was
    // held up finds a backlog here, and the receiver learns its age only from its length at one
    // arrival; handed on fragment by fragment, each would seem to have just come, and the first
    // delivery would be placed as late as the hold-up lasted. A sink's monitor gets what the
    // sink rendered ahead of playing it, a burst that may lie in the future rather than the
    // past: there each fragment goes on as it is, at its own arrival. `readable` is all there is:
    // nothing comes in while this runs on the loop's thread, so the queue is taken without a
    // last look that finds it empty (each call into the library costs a system call). A
    // fragment that goes on alone is handed over where the library holds it, without a copy.
    static void on_read(pa_stream* s, std::size_t readable, void* p) {
        auto* self = static_cast<PulseInput*>(p);
        self->backlog_.clear();
        while (readable > 0) {
            const void* data = nullptr;
            std::size_t bytes = 0;
            if (pa_stream_peek(s, &data, &bytes) < 0) {
                self->hand_on_backlog();
                self->report(server_text(self->conn_->context()));
                return;
            }
            if (bytes == 0) break;
            readable -= std::min(bytes, readable);
            const auto* from = static_cast<const std::byte*>(data);
            if (!self->whole_backlog_) self->hand_on_backlog();
            const bool alone = self->backlog_.empty() && (!self->whole_backlog_ || readable == 0);
            if (data && alone)
                self->on_data_(std::span<const std::byte>(from, bytes));
            else if (data)
                self->backlog_.insert(self->backlog_.end(), from, from + bytes);
            else  // a hole in the stream: keep the time it covers, as silence
                self->backlog_.resize(self->backlog_.size() + bytes, std::byte{0});
            pa_stream_drop(s);
        }
        self->hand_on_backlog();
    }

    void hand_on_backlog() {
        if (!backlog_.empty()) on_data_(backlog_);
        backlog_.clear();
    }

    std::unique_ptr<Connection> conn_;
    pa_stream* stream_ = nullptr;
    DataCallback on_data_;
    ErrorCallback on_error_;
    bool report_errors_ = false;
    std::vector<std::byte> backlog_;  // keeps its capacity between reads
    bool whole_backlog_ = false;      // hand on all that is readable as one packet
    std::optional<std::chrono::nanoseconds> kept_;
};

class SoundServer final : public AudioBackend {
public:
    explicit SoundServer(std::optional<std::string> server) : server_(std::move(server)) {}

    Result<std::optional<Endpoint>> default_endpoint(Flow flow) override {
        return query([&](Connection& c, Deadline deadline) -> Result<std::optional<Endpoint>> {
            Reply<ServerDefaults> reply(c.loop());
            auto defaults = run(c, pa_context_get_server_info(c.context(), &on_server_info, &reply), reply, deadline);
            if (!defaults) return std::move(defaults).error();
            const std::string& name = flow == Flow::capture ? defaults->source : defaults->sink;
            if (name.empty()) return std::optional<Endpoint>();
            auto device = device_named(c, flow, name, deadline);
            if (!device) return std::move(device).error();
            // A monitor is never the default microphone: the machine would record its own sound.
            if (!*device || !counts_as_active(**device, flow)) return std::optional<Endpoint>();
            return std::optional<Endpoint>(endpoint_from(**device, flow));
        });
    }

    Result<std::vector<Endpoint>> active_endpoints() override {
        return query([&](Connection& c, Deadline deadline) -> Result<std::vector<Endpoint>> {
            std::vector<Endpoint> out;
            for (const Flow flow : {Flow::capture, Flow::render}) {
                auto all = devices(c, flow, nullptr, deadline);
                if (!all) return std::move(all).error();
                for (const auto& d : *all)
                    if (counts_as_active(d, flow)) out.push_back(endpoint_from(d, flow));
            }
            return out;
        });
    }

    Result<StreamFormat> default_format(const Endpoint& endpoint) override {
        return query([&](Connection& c, Deadline deadline) -> Result<StreamFormat> {
            auto device = device_named(c, endpoint.flow, endpoint.id, deadline);
            if (!device) return std::move(device).error();
            if (!*device) return Error(pa_strerror(PA_ERR_NOENTITY));
            return format_of((*device)->spec);
        });
    }

    Result<std::unique_ptr<InputStream>> build_input_stream(const Endpoint& endpoint, const StreamConfig& config,
                                                            DataCallback on_data, ErrorCallback on_error) override {
        return PulseInput::build(server_, endpoint, config, std::move(on_data), std::move(on_error));
    }

    std::uint64_t device_changes() override {
        {
            // The events come in on the connection's own thread: while it follows the server,
            // the count is read without asking the server anything, which would wake both.
            std::lock_guard guard(mutex_);
            if (connection_ && watching_) {
                Locked lock(*connection_);
                if (connection_->usable()) return changes_.load();
            }
        }
        auto counted = query([&](Connection&, Deadline) -> Result<std::uint64_t> {
            if (!watching_) return Error("apparaatwijzigingen niet gevolgd");
            return changes_.load();
        });
        if (!counted) return changes_.fetch_add(1) + 1;
        return *counted;
    }

private:
    static void on_device_event(pa_context*, pa_subscription_event_type_t, std::uint32_t, void* changes) {
        static_cast<std::atomic<std::uint64_t>*>(changes)->fetch_add(1);
    }

    // Follows the devices and defaults on a fresh connection; what changed before it is unknown.
    void watch(Connection& c, Deadline deadline) {
        changes_.fetch_add(1);
        Locked lock(c);
        pa_context_set_subscribe_callback(c.context(), &on_device_event, &changes_);
        Reply<bool> reply(c.loop());
        const auto mask = static_cast<pa_subscription_mask_t>(PA_SUBSCRIPTION_MASK_SINK | PA_SUBSCRIPTION_MASK_SOURCE |
                                                              PA_SUBSCRIPTION_MASK_SERVER | PA_SUBSCRIPTION_MASK_CARD);
        watching_ = run(c, pa_context_subscribe(c.context(), mask, &on_subscribed, &reply), reply, deadline).ok();
    }
    static void on_subscribed(pa_context* c, int success, void* p) {
        auto& r = *static_cast<Reply<bool>*>(p);
        if (!success) r.fail(c);
        r.finish();
    }

    // Runs `ask` on the shared connection, connecting first when there is none. A failed or
    // silent connection is dropped, so the next call starts afresh (the server may be back).
    template <class Ask>
    auto query(Ask ask) -> decltype(ask(std::declval<Connection&>(), Deadline{})) {
        std::lock_guard guard(mutex_);
        const Deadline deadline = deadline_from_now();
        if (!connection_) {
            auto opened = Connection::open(server_, deadline);
            if (!opened) {
                unreachable(opened.error());
                return std::move(opened).error();
            }
            connection_ = std::move(*opened);
            watch(*connection_, deadline);
        }
        auto answer = [&] {
            Locked lock(*connection_);
            auto a = ask(*connection_, deadline);
            const bool lost = !connection_->usable() || (!a && a.error().template is<NoAnswer>());
            return std::make_pair(std::move(a), lost);
        }();
        if (answer.second) connection_.reset();
        if (answer.second && !answer.first)
            unreachable(answer.first.error());
        else if (answer.first)
            reported_ = false;
        return std::move(answer.first);
    }

    void unreachable(const Error& e) {
        if (reported_) return;
        reported_ = true;
        log::warn(log::Target::audio, "geluidsserver niet bereikbaar: {}", e.full());
    }

    const std::optional<std::string> server_;
    std::mutex mutex_;
    std::atomic<std::uint64_t> changes_{0};  // before connection_: its events count here
    std::unique_ptr<Connection> connection_;
    bool watching_ = false;  // connection_ reports the changes of devices and defaults
    bool reported_ = false;  // the unreachable server was logged; cleared once it answers
};

}  // namespace

std::shared_ptr<AudioBackend> make_sound_server_backend(std::optional<std::string> server) {
    return std::make_shared<SoundServer>(std::move(server));
}

}  // namespace tolmare::platform
