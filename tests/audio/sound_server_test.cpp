// The capture path on a real PulseAudio daemon of the test's own: null sinks as playback
// devices, pipe sources as microphones. Waits on real audio have generous deadlines; nothing
// here measures speed.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "recorder/track_spec.h"
#include "support/log_capture.h"
#include "support/process.h"
#include "support/pulse_daemon.h"
#include "support/threads.h"

namespace tolmare::audio {
namespace {

using namespace std::chrono_literals;
using platform::Flow;
using platform::SampleFormat;
using platform::StreamFormat;
using test::PulseDaemon;
using test::PulseFormat;

// Reached only when a test is failing, since the waits end as soon as their condition holds.
constexpr auto audio_deadline = 30s;

// Linux keeps at most 15 characters of a thread's name, and this one is exactly that long, so a
// longer name has to be looked for in its cut form.
bool mixer_thread_runs() { return test::thread_runs("tolmare-audio-m"); }

// One open of a track, with the channel the track writer would own.
struct OpenTrack {
    // The handle is declared after the receiver and the error flag, so it is destroyed before them
    // and the capture's owner goes while both still exist.
    Receiver<TimedBlock> blocks;
    std::shared_ptr<std::atomic<bool>> stream_error = std::make_shared<std::atomic<bool>>(false);
    std::optional<CaptureHandle> handle;
    std::vector<std::int16_t> samples;

    // Opens the track on a new channel, so blocks of an earlier open cannot turn up in this one.
    // `samples` and `stream_error` are not reset: a test that needs them fresh uses a new
    // OpenTrack. On failure `handle` stays as it was and the opener's error is returned.
    Status open(TrackSpec& spec) {
        auto [tx, rx] = make_channel<TimedBlock>();
        blocks = std::move(rx);
        auto h = spec.opener.open(std::move(tx), stream_error);
        if (!h) return std::move(h).error();
        handle.emplace(std::move(*h));
        return {};
    }
    // Collects blocks until `done` holds; false at the deadline.
    template <class Done>
    bool collect_until(Done done, std::chrono::seconds deadline = audio_deadline) {
        const auto end = std::chrono::steady_clock::now() + deadline;
        while (!done()) {
            if (std::chrono::steady_clock::now() >= end) return false;
            // The short wait lets `done` be asked again even when no block comes, which matters
            // for conditions such as `stream_error` that are not about samples.
            auto r = blocks.recv_for(100ms);
            if (r.value) samples.insert(samples.end(), r.value->samples.begin(), r.value->samples.end());
        }
        return true;
    }
    // Looks only at what `collect_until` or the test itself has stored in `samples`. An idle
    // monitor delivers zeros, so receiving samples is not enough and one that is not zero is what
    // counts.
    bool heard_sound() const {
        return std::any_of(samples.begin(), samples.end(), [](std::int16_t s) { return s != 0; });
    }
};

// A tone as a player sends it: `seconds` of interleaved 16-bit frames, every channel alike.
std::string tone(std::uint32_t rate, std::uint16_t channels, double seconds) {
    std::vector<std::int16_t> s;
    // Two seconds at 48000 Hz are 96000 frames. The square wave below repeats every 100 frames,
    // giving 480 Hz there and 441 Hz at 44100 Hz, and it is never zero, so `heard_sound` can tell
    // it from silence.
    const auto frames = static_cast<std::size_t>(rate * seconds);
    for (std::size_t f = 0; f < frames; ++f)
        for (std::uint16_t c = 0; c < channels; ++c) s.push_back(static_cast<std::int16_t>(f % 100 < 50 ? 8000 : -8000));
    const auto bytes = test::s16le_bytes(s);
    return std::string(bytes.begin(), bytes.end());
}

// Every test gets a daemon of its own, so sinks, sources and defaults set in one test are not
// there in the next. `backend` is declared after `pulse`, so the fixture lets go of it before the
// daemon is destroyed.
class SoundServer : public ::testing::Test {
protected:
    void SetUp() override {
        // A fatal failure in SetUp keeps the test body from running, so no test has to check for a
        // daemon that did not start.
        ASSERT_TRUE(pulse.ready()) << pulse.log();
        backend = platform::make_sound_server_backend(pulse.server());
    }
    // Without a microphone name the track follows the server's default source, which is why tests
    // that open it this way set that default first.
    TrackSpec track(bool is_loopback, std::optional<std::string> mic_name = std::nullopt) {
        return make_track_spec(is_loopback ? "system" : "mic", is_loopback ? "system.wav" : "mic.wav", is_loopback,
                               !is_loopback, std::move(mic_name), backend);
    }

    PulseDaemon pulse;
    std::shared_ptr<platform::AudioBackend> backend;
};

// The default source is deliberately the other microphone: falling back to the default would show
// up both in the device in use and in the samples.
TEST_F(SoundServer, TheChosenMicrophoneDeliversExactSamples) {
    const PulseFormat stereo{"s16le", 48000, 2};
    auto other = pulse.add_pipe_source("mic0", "Interne microfoon", stereo);
    auto usb = pulse.add_pipe_source("mic1", "Microfoon (USB)", stereo);
    ASSERT_TRUE(other && usb) << pulse.log();
    ASSERT_TRUE(pulse.pactl({"set-default-source", "mic0"}));

    // The chosen name carries a prefix that the device's own description lacks, and it must still
    // lead to mic1.
    auto spec = track(false, "Standaard - Microfoon (USB)");
    OpenTrack t;
    ASSERT_TRUE(t.open(spec)) << pulse.log();
    ASSERT_EQ(spec.opener.devices_in_use->list.lock()->size(), 1u);
    EXPECT_EQ(spec.opener.devices_in_use->list.lock()->front().id, "mic1");

    // Half a second of two different channels, fed at the device's pace.
    std::vector<std::int16_t> input;
    // The left channel runs through -15000 to 14999 and the right through 12000 down to -11999,
    // with different steps. A dropped, repeated or shifted frame, or a channel left out of the
    // mix, therefore changes the result.
    for (int f = 0; f < 24000; ++f) {
        input.push_back(static_cast<std::int16_t>((f * 37) % 30000 - 15000));
        input.push_back(static_cast<std::int16_t>(12000 - (f * 11) % 24000));
    }
    usb->feed(test::s16le_bytes(input));

    // What the conversion makes of it, cut into blocks or not: step 3 keeps positions exact.
    ResamplerState state{3.0};
    // The expected samples come from the same conversion functions, run once over the whole input
    // with fresh state. The step of 3 is 48000 / 16000, so every third frame is a sample and cuts
    // between blocks leave no fraction to carry over.
    const auto mono = mix_to_mono(std::span<const std::int16_t>(input), 2, 2);
    const Block expected = f32_to_i16(resample_linear(state, mono));
    ASSERT_TRUE(t.collect_until([&] { return t.samples.size() >= expected.size(); })) << t.samples.size();
    // Whole vectors are compared, so silence before the sound or a sample too many fails as well.
    EXPECT_EQ(t.samples, expected);
    EXPECT_FALSE(t.stream_error->load());
}

// The same spec is opened twice. It was made when only spk1 existed, so the two streams of the
// second open show that devices are looked up at each open and not when the spec is made.
TEST_F(SoundServer, OneSinkFeedsTheTrackDirectlyTwoThroughTheMixer) {
    ASSERT_TRUE(pulse.add_null_sink("spk1", "Luidspreker 1", {"s16le", 48000, 2})) << pulse.log();
    auto spec = track(true);
    {
        // This scope closes the first capture before the second sink is added, so the two opens do
        // not overlap.
        OpenTrack t;
        ASSERT_TRUE(t.open(spec)) << pulse.log();
        EXPECT_EQ(t.handle->stream_count(), 1u);
        EXPECT_FALSE(t.handle->has_mixer());
        test::Process player("/usr/bin/pacat",
                             {"--playback", "-d", "spk1", "--format=s16le", "--rate=48000", "--channels=2"},
                             pulse.env());
        player.write(tone(48000, 2, 2.0));
        // End of input tells the player that nothing more follows.
        player.close_stdin();
        ASSERT_TRUE(t.collect_until([&] { return t.heard_sound(); }));
        // Checked while the capture is still open; after it closed, a missing mixer thread would
        // prove nothing.
        EXPECT_FALSE(mixer_thread_runs());
    }

    ASSERT_TRUE(pulse.add_null_sink("spk2", "Luidspreker 2", {"float32le", 44100, 6})) << pulse.log();
    OpenTrack t;
    ASSERT_TRUE(t.open(spec)) << pulse.log();
    EXPECT_EQ(t.handle->stream_count(), 2u);
    EXPECT_TRUE(t.handle->has_mixer());
    std::vector<std::string> in_use;
    for (const auto& e : *spec.opener.devices_in_use->list.lock()) in_use.push_back(e.id);
    EXPECT_EQ(in_use, (std::vector<std::string>{"spk1", "spk2"}));  // the first sink is the default
    // Only the second sink plays, so the sound can reach the track only through that sink's stream
    // and the mixer. Its float format, 44100 Hz and six channels also take a different conversion
    // from the first sink's.
    test::Process player("/usr/bin/pacat",
                         {"--playback", "-d", "spk2", "--format=s16le", "--rate=44100", "--channels=6"}, pulse.env());
    player.write(tone(44100, 6, 2.0));
    player.close_stdin();
    ASSERT_TRUE(t.collect_until([&] { return t.heard_sound(); }));
    EXPECT_TRUE(mixer_thread_runs());
}

// PulseAudio can move a recording stream to the default source when its own source disappears.
// Here the default is the microphone, so a loopback stream that was moved would record it. The
// test removes the sink, plays into the microphone and checks that the loopback track stays
// silent.
TEST_F(SoundServer, AnUnloadedSinkFailsItsStreamAndTheMicrophoneNeverEntersIt) {
    const auto sink = pulse.add_null_sink("spk1", "Luidspreker 1", {"s16le", 48000, 2});
    auto mic = pulse.add_pipe_source("mic1", "Microfoon", {"s16le", 48000, 1});
    ASSERT_TRUE(sink && mic) << pulse.log();
    ASSERT_TRUE(pulse.pactl({"set-default-source", "mic1"}));

    // The layer's own words for the loss, straight from a stream on the sink.
    auto endpoints = backend->active_endpoints();
    ASSERT_TRUE(endpoints) << endpoints.error().full();
    const auto spk = std::find_if(endpoints->begin(), endpoints->end(), [](const auto& e) { return e.id == "spk1"; });
    ASSERT_NE(spk, endpoints->end());
    // The error callback may run on another thread than the test, so `layer_error` is touched only
    // under this lock.
    std::mutex m;
    std::optional<std::string> layer_error;
    // Bypasses the track, which reports a loss only as a flag, to get at the error text itself.
    // The samples are ignored.
    auto direct = backend->build_input_stream(*spk, stream_config({SampleFormat::i16, 2, 48000}, true),
                                              [](std::span<const std::byte>) {},
                                              [&](std::string_view e) {
                                                  std::lock_guard lock(m);
                                                  layer_error = std::string(e);
                                              });
    ASSERT_TRUE(direct) << direct.error().full();
    ASSERT_TRUE((*direct)->start());

    auto loop_spec = track(true);
    OpenTrack loop;
    ASSERT_TRUE(loop.open(loop_spec)) << pulse.log();
    auto mic_spec = track(false);
    OpenTrack microphone;
    ASSERT_TRUE(microphone.open(mic_spec)) << pulse.log();
    // Waiting for the first samples makes sure the stream was really running before its sink is
    // taken away.
    ASSERT_TRUE(loop.collect_until([&] { return !loop.samples.empty(); }));  // the idle monitor's zeros

    ASSERT_TRUE(pulse.unload_module(*sink));
    ASSERT_TRUE(loop.collect_until([&] { return loop.stream_error->load(); })) << pulse.log();
    // The direct stream hears of the loss on a connection of its own, so not always before the
    // track's stream does.
    ASSERT_TRUE(test::eventually([&] {
        std::lock_guard lock(m);
        return layer_error.has_value();
    })) << pulse.log();
    {
        // Fixes both the layer's text and the message made from it: the friendly wording depends
        // on recognising this text, and keeps the original in brackets.
        std::unique_lock lock(m);
        EXPECT_EQ(*layer_error, "Entity killed");
        EXPECT_EQ(friendly_device_error("input-stream bouwen: " + *layer_error),
                  "het audioapparaat is losgekoppeld of niet meer beschikbaar (input-stream bouwen: Entity killed)");
    }

    // The microphone track must hear this first. Only then does silence on the loopback track mean
    // that the sound was kept out, and not that it was never played.
    mic->feed(test::s16le_bytes(std::vector<std::int16_t>(4800, 9000)));
    ASSERT_TRUE(microphone.collect_until([&] { return microphone.heard_sound(); }));
    // Takes what is still waiting in the channel, so the check below covers blocks delivered after
    // the last collect too.
    while (auto b = loop.blocks.try_recv())
        loop.samples.insert(loop.samples.end(), b->samples.begin(), b->samples.end());
    EXPECT_FALSE(loop.heard_sound());
}

TEST_F(SoundServer, AnotherDefaultSourceIsAChange) {
    auto mic1 = pulse.add_pipe_source("mic1", "Microfoon 1", {"s16le", 48000, 1});
    auto mic2 = pulse.add_pipe_source("mic2", "Microfoon 2", {"s16le", 16000, 1});
    ASSERT_TRUE(mic1 && mic2) << pulse.log();
    ASSERT_TRUE(pulse.pactl({"set-default-source", "mic1"}));
    auto spec = track(false);
    OpenTrack t;
    ASSERT_TRUE(t.open(spec));
    // Right after an open nothing counts as changed; the open sets what later defaults are
    // compared with.
    EXPECT_FALSE(spec.source.has_changed());
    ASSERT_TRUE(pulse.pactl({"set-default-source", "mic2"}));
    // The change counts once the server's event about it has come in.
    EXPECT_TRUE(test::eventually([&] { return spec.source.has_changed(); }));
}

// Only whether the count differs is checked, not by how much, because one change may bring several
// events from the server. Asking repeatedly must not move it.
TEST_F(SoundServer, TheCountOfDeviceChangesStaysWhileNothingChangesAndMovesWithEveryChange) {
    ASSERT_TRUE(pulse.add_null_sink("spk1", "Luidspreker 1", {"s16le", 48000, 2})) << pulse.log();
    const auto first = backend->device_changes();
    EXPECT_EQ(backend->device_changes(), first);
    EXPECT_EQ(backend->device_changes(), first);

    // The order matters: spk2 has to exist before it can become the default.
    const std::vector<std::pair<const char*, std::function<bool()>>> changes = {
        {"a new sink", [&] { return pulse.add_null_sink("spk2", "Luidspreker 2", {"s16le", 48000, 2}).has_value(); }},
        {"another default sink", [&] { return pulse.pactl({"set-default-sink", "spk2"}).has_value(); }},
    };
    auto before = first;
    for (const auto& [what, change] : changes) {
        SCOPED_TRACE(what);
        ASSERT_TRUE(change()) << pulse.log();
        EXPECT_TRUE(test::eventually([&] { return backend->device_changes() != before; }));
        // The new count becomes the reference, so the next change has to move it again.
        before = backend->device_changes();
    }
}

// Sinks are named by their index in `cases` and compared by that index, so the test also expects
// the layer to list them in the order they were added.
TEST_F(SoundServer, DevicesAndFormatsAsTheLayerSeesThem) {
    struct Case {
        PulseFormat format;
        StreamFormat expected;
    };
    const std::vector<Case> cases = {
        {{"s16le", 48000, 2}, {SampleFormat::i16, 2, 48000}},
        {{"float32le", 44100, 6}, {SampleFormat::f32, 6, 44100}},
        {{"s32le", 96000, 2}, {SampleFormat::i32, 2, 96000}},
        {{"u8", 8000, 1}, {SampleFormat::u8, 1, 8000}},
        // Formats without a name in the layer are asked of the server as 32-bit.
        {{"s24le", 48000, 2}, {SampleFormat::i32, 2, 48000}},
        {{"s16be", 22050, 1}, {SampleFormat::i32, 1, 22050}},
    };
    for (std::size_t i = 0; i < cases.size(); ++i)
        ASSERT_TRUE(pulse.add_null_sink("spk" + std::to_string(i), "Luidspreker " + std::to_string(i), cases[i].format))
            << pulse.log();

    // A sink's monitor is no microphone, so there is none and no default one either.
    auto endpoints = backend->active_endpoints();
    ASSERT_TRUE(endpoints) << endpoints.error().full();
    ASSERT_EQ(endpoints->size(), cases.size());
    // Two levels: the question itself must succeed, and its answer must be empty. Having no
    // default microphone is not an error.
    auto def = backend->default_endpoint(Flow::capture);
    ASSERT_TRUE(def);
    EXPECT_FALSE(*def);
    for (std::size_t i = 0; i < cases.size(); ++i) {
        const auto& e = (*endpoints)[i];
        SCOPED_TRACE(cases[i].format.sample_format);
        EXPECT_EQ(e.id, "spk" + std::to_string(i));
        EXPECT_EQ(e.friendly_name, "Luidspreker " + std::to_string(i));
        EXPECT_EQ(e.flow, Flow::render);
        auto format = backend->default_format(e);
        ASSERT_TRUE(format) << format.error().full();
        // For the last two formats only the sample type is replaced by 32-bit; channels and rate
        // stay those of the sink.
        EXPECT_EQ(*format, cases[i].expected);
    }

    // And a stream in the asked format delivers.
    auto spec = track(false);
    OpenTrack t;
    // With only sinks present, opening the microphone track must fail and not fall back to a
    // monitor.
    const auto opened = t.open(spec);
    ASSERT_FALSE(opened);
    EXPECT_EQ(opened.error().full(), "geen microfoon gevonden");
    auto loop_spec = track(true);
    ASSERT_TRUE(t.open(loop_spec)) << pulse.log();
    // One stream per sink, all six formats at once. The 1600 samples awaited next are 100 ms of
    // the track at 16 kHz.
    EXPECT_EQ(t.handle->stream_count(), cases.size());
    ASSERT_TRUE(t.collect_until([&] { return t.samples.size() >= 1600; }));
}

// A frozen daemon still has its socket but answers nothing, unlike a missing one, which refuses at
// once. Only a deadline on the wait for an answer can end such an open.
TEST_F(SoundServer, AStoppedDaemonFailsTheOpenWithinItsDeadline) {
    auto mic = pulse.add_pipe_source("mic1", "Microfoon", {"s16le", 48000, 1});
    ASSERT_TRUE(mic) << pulse.log();
    ASSERT_TRUE(pulse.pactl({"set-default-source", "mic1"}));
    auto spec = track(false);
    {
        OpenTrack t;
        // With a connection already made, the next open tests a server that falls silent on it,
        // not one that cannot be reached from the start.
        ASSERT_TRUE(t.open(spec));  // the look-up connection is up now
    }

    test::LogCapture log("tolmare_client_lib::audio");
    pulse.freeze();
    const auto began = std::chrono::steady_clock::now();
    OpenTrack t;
    const auto opened = t.open(spec);
    // Not a speed check: without a deadline this open would never return.
    EXPECT_LT(std::chrono::steady_clock::now() - began, 30s);
    ASSERT_FALSE(opened);
    // The caller gets the same error as when there is no microphone; the real cause appears only
    // in the log, in a single warning.
    EXPECT_EQ(opened.error().full(), "geen microfoon gevonden");
    EXPECT_EQ(log.warnings(), std::vector<std::string>{"geluidsserver niet bereikbaar: geen antwoord binnen 3 s"});

    pulse.thaw();
    // The same spec and the same OpenTrack work again once the daemon answers, so a timeout must
    // not leave the backend unusable.
    EXPECT_TRUE(t.open(spec)) << pulse.log();
}

// Uses no fixture, so no daemon is started, and the address names a socket in a directory that is
// not expected to exist.
TEST(SoundServerAbsent, NoServerMeansNoDevices) {
    test::LogCapture log("tolmare_client_lib::audio");
    const std::string missing = "unix:" + (std::filesystem::temp_directory_path() / "tolmare-geen-server/native").string();
    auto backend = platform::make_sound_server_backend(missing);
    auto mic = make_track_spec("mic", "mic.wav", false, true, "Microfoon", backend);
    auto system = make_track_spec("system", "system.wav", true, false, std::nullopt, backend);
    // Two rounds with two opens each: the errors must be the same every time, while the warning
    // about the server comes only once for all four.
    for (int i = 0; i < 2; ++i) {
        OpenTrack t;
        const auto m = t.open(mic);
        ASSERT_FALSE(m);
        EXPECT_EQ(m.error().full(), "geen microfoon gevonden");
        const auto s = t.open(system);
        ASSERT_FALSE(s);
        EXPECT_EQ(s.error().full(),
                  "geen afspeelapparaat voor WASAPI-loopback gevonden — is er een audio-uitvoerapparaat actief?");
        // Finding no devices at all must not be taken for a change of device.
        EXPECT_FALSE(system.source.has_changed());
    }
    // One warning about the server while it stays away (the chosen name is not found either).
    const auto warnings = log.warnings();
    // Counts this one text instead of comparing the whole list, because the warnings may include
    // others, such as the one about the chosen name.
    EXPECT_EQ(std::count(warnings.begin(), warnings.end(), "geluidsserver niet bereikbaar: Connection refused"), 1)
        << ::testing::PrintToString(warnings);
}

}  // namespace
}  // namespace tolmare::audio
