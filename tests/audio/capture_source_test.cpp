/*
 * Opens microphone and loopback captures on a scripted audio backend and checks which devices,
 * blocks, warnings and errors come of it. A test adds devices, makes the track's spec, then opens
 * it. Packets pushed into a fake stream are converted and reach the track's channel, directly for
 * one device and by way of a mixer for several playback devices. A successful open also stores its
 * devices in a list, and the spec's source later judges by the devices of that open whether
 * anything has changed. Dropping the handle ends the streams and the mixer.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "recorder/track_spec.h"
#include "support/fake_audio_backend.h"
#include "support/fake_clock.h"
#include "support/log_capture.h"
#include "support/threads.h"

namespace tolmare::audio {
namespace {

using namespace std::chrono_literals;
using platform::Endpoint;
using platform::Flow;
using platform::SampleFormat;
using platform::StreamFormat;
using test::FakeAudioBackend;

// One track's capture on the fake, as the track writer drives it.
struct Track {
    // Shared with the spec that make() builds, so a test can add, remove or break devices after
    // the spec exists.
    std::shared_ptr<FakeAudioBackend> audio = std::make_shared<FakeAudioBackend>();
    // Empty until make() has run. open() and in_use() dereference it without a check, so make()
    // comes first.
    std::optional<TrackSpec> spec;
    Receiver<TimedBlock> from_streams;
    std::vector<RecInstant> stamps;  // of the blocks received
    std::shared_ptr<std::atomic<bool>> stream_error = std::make_shared<std::atomic<bool>>(false);

    void make(bool is_loopback, std::optional<std::string> mic_name = std::nullopt) {
        spec.emplace(make_track_spec(is_loopback ? "system" : "mic", is_loopback ? "system.wav" : "mic.wav",
                                     is_loopback, !is_loopback, std::move(mic_name), audio));
    }
    // Keeps the receiving end of a fresh channel and gives its only sender away, so the test's
    // side holds no sender that would keep the channel open. Blocks still queued from an earlier
    // open are dropped with the old receiver.
    Result<CaptureHandle> open() {
        auto [tx, rx] = make_channel<TimedBlock>();
        from_streams = std::move(rx);
        return spec->opener.open(std::move(tx), stream_error);
    }
    std::vector<std::string> in_use() {
        std::vector<std::string> out;
        for (const auto& e : *spec->opener.devices_in_use->list.lock()) out.push_back(e.id);
        return out;
    }
    // Takes what is queued without waiting, so a push must have queued its block before it
    // returns. Arrival times collect in stamps over several calls, while the returned vector holds
    // the blocks of this call alone.
    std::vector<Block> received() {
        std::vector<Block> out;
        while (auto b = from_streams.try_recv()) {
            stamps.push_back(b->at);
            out.push_back(std::move(b->samples));
        }
        return out;
    }
};

// The mixer the opener would start, kept on the test's side: what it was handed.
struct MixerProbe {
    std::optional<MixerInputs> inputs;
    std::optional<Error> refusal;

    // The returned function captures this, so the probe must still exist when the opener calls it.
    // With refusal set it answers with that error and keeps nothing. Otherwise it keeps the inputs
    // and returns an empty MixerThread: no thread consumes the tagged blocks, and they stay in the
    // receiver for tags().
    MixerStart start() {
        return [this](MixerInputs in) -> Result<MixerThread> {
            if (refusal) return *refusal;
            inputs.emplace(std::move(in));
            return MixerThread();
        };
    }
    std::vector<std::uint64_t> tags() {
        std::vector<std::uint64_t> out;
        while (auto t = inputs->receiver.try_recv()) out.push_back(t->source);
        return out;
    }
};

bool mixer_thread_runs() { return test::thread_runs("tolmare-audio-m"); }

TEST(TrackSpecs, EachTrackGetsItsKindOfSource) {
    struct Case {
        bool is_loopback;
        std::optional<std::string> mic_name;
        CaptureSource::Kind kind;
    };
    // A microphone name on a loopback track does not alter its kind, though the opener still gets
    // the name, as the mic_name check below shows.
    const std::vector<Case> cases = {
        {false, std::nullopt, CaptureSource::Kind::default_microphone},
        {false, "Microfoon (USB)", CaptureSource::Kind::chosen_microphone},
        {true, std::nullopt, CaptureSource::Kind::loopback},
        {true, "Microfoon (USB)", CaptureSource::Kind::loopback},
    };
    auto audio = std::make_shared<FakeAudioBackend>();
    for (const auto& c : cases) {
        const TrackSpec spec = make_track_spec("t", "t.wav", c.is_loopback, !c.is_loopback, c.mic_name, audio);
        EXPECT_EQ(spec.source.kind(), c.kind);
        EXPECT_EQ(spec.name, "t");
        EXPECT_EQ(spec.file, "t.wav");
        EXPECT_EQ(spec.rate, 16000u);
        EXPECT_EQ(spec.opener.rate, 16000u);
        EXPECT_EQ(spec.required, !c.is_loopback);
        EXPECT_EQ(spec.is_loopback, c.is_loopback);
        EXPECT_EQ(spec.opener.is_loopback, c.is_loopback);
        EXPECT_EQ(spec.opener.mic_name, c.mic_name);
        ASSERT_TRUE(spec.opener.devices_in_use);
        EXPECT_TRUE(spec.opener.devices_in_use->list.lock()->empty());
    }
}

TEST(MicrophoneCapture, OpensTheChosenOrTheDefaultMicrophone) {
    struct Case {
        std::optional<std::string> mic_name;
        std::string device;
        std::vector<std::string> warnings;
    };
    // A chosen name matches with "Standaard - " in front and in any case, but not in part:
    // "Microfoon" begins "Microfoon (USB)" and still falls back to the default. The warning gives
    // the length of the name instead of the name, in characters and not bytes: "Écouteur" counts
    // 8, though its first letter takes two bytes in UTF-8.
    const std::vector<Case> cases = {
        {std::nullopt, "builtin", {}},
        {"Standaard - Microfoon (USB)", "usb", {}},
        {"microfoon (usb)", "usb", {}},
        {"Microfoon", "builtin", {"gekozen microfoon niet gevonden; de standaardmicrofoon wordt gebruikt (9 tekens)"}},
        {"Écouteur", "builtin", {"gekozen microfoon niet gevonden; de standaardmicrofoon wordt gebruikt (8 tekens)"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.mic_name.value_or("(standaard)"));
        test::LogCapture log("tolmare_client_lib::audio");
        Track t;
        t.audio->add_microphone("builtin", "Interne microfoon");
        t.audio->add_microphone("usb", "Microfoon (USB)", {SampleFormat::f32, 2, 44100});
        t.audio->set_default(Flow::capture, "builtin");
        t.make(false, c.mic_name);

        auto handle = t.open();
        ASSERT_TRUE(handle) << handle.error().full();
        EXPECT_EQ(handle->stream_count(), 1u);
        EXPECT_FALSE(handle->has_mixer());
        EXPECT_EQ(t.in_use(), std::vector<std::string>{c.device});
        const auto stream = t.audio->last_stream(c.device);
        ASSERT_TRUE(stream);
        EXPECT_TRUE(stream->started());
        EXPECT_EQ(log.warnings(), c.warnings);

        // The stream's error raises the open's flag; dropping the handle releases the stream.
        EXPECT_FALSE(t.stream_error->load());
        stream->raise_error("Entity killed");
        EXPECT_TRUE(t.stream_error->load());
        // Assigning an empty handle lets go of the open one, while the test still holds its
        // pointer to the fake stream and can ask about the release.
        handle = CaptureHandle();
        EXPECT_TRUE(stream->released());
    }
}

TEST(MicrophoneCapture, FailuresLeaveNoStreamAndTheDeviceListAlone) {
    struct Case {
        const char* what;
        std::function<void(FakeAudioBackend&)> script;
        std::string error;
    };
    // No default and no reachable server end in the same message. The other cases name the step
    // that failed. "Device or resource busy" and "No such entity" are recognised and get an
    // explanation in front, with step and system text in brackets; "Timeout" is not, so step and
    // text stand alone.
    const std::vector<Case> cases = {
        {"no default", [](FakeAudioBackend& a) { a.set_default(Flow::capture, std::nullopt); },
         "geen microfoon gevonden"},
        {"no server", [](FakeAudioBackend& a) { a.fail_defaults("Connection refused"); }, "geen microfoon gevonden"},
        {"format", [](FakeAudioBackend& a) { a.fail_format("builtin", "Invalid argument"); },
         "default microfoon-config ophalen: Invalid argument"},
        {"build", [](FakeAudioBackend& a) { a.fail_build("builtin", "Device or resource busy"); },
         "het audioapparaat is exclusief in gebruik door een ander programma (input-stream bouwen: Device or "
         "resource busy)"},
        {"start", [](FakeAudioBackend& a) { a.fail_start("builtin", "No such entity"); },
         "het audioapparaat is losgekoppeld of niet meer beschikbaar (audiostream starten: No such entity)"},
        {"start, unknown text", [](FakeAudioBackend& a) { a.fail_start("builtin", "Timeout"); },
         "audiostream starten: Timeout"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Track t;
        t.audio->add_microphone("builtin", "Interne microfoon");
        t.audio->set_default(Flow::capture, "builtin");
        t.make(false);
        *t.spec->opener.devices_in_use->list.lock() = {Endpoint{"earlier", "Oud", Flow::capture, true}};
        c.script(*t.audio);

        auto handle = t.open();
        ASSERT_FALSE(handle);
        EXPECT_EQ(handle.error().full(), c.error);
        // In the start cases the stream was already built when the failure came, so it has to be
        // released on the way out.
        EXPECT_EQ(t.audio->live_streams(), 0u);
        // A failed open leaves the earlier entry in place; only an open that succeeds may replace
        // the list.
        EXPECT_EQ(t.in_use(), std::vector<std::string>{"earlier"});
    }
}

TEST(CaptureConversion, BlocksFollowTheDeviceRateAndChannels) {
    // Chosen so that the result shows how many channels were averaged: the first two give about
    // 0.45, the first three 0.6, all six 0.8.
    const std::vector<float> frame6 = {0.3f, 0.6f, 0.9f, 1.0f, 1.0f, 1.0f};
    struct Case {
        const char* what;
        bool is_loopback;
        StreamFormat format;
        std::uint32_t buffer_frames;
        std::vector<float> packet;  // interleaved
        std::size_t block_size;
        std::optional<std::int16_t> first;
    };
    const std::vector<float> ramp480 = [] {
        std::vector<float> v(480);
        for (std::size_t i = 0; i < v.size(); ++i) v[i] = static_cast<float>(i) / 1000.0f;
        return v;
    }();
    // Two frames are the fewest that give a sample at 48 kHz: the output at position 0 needs the
    // frame at position 1 as its right neighbour. The step of 3 then passes the end, so the block
    // holds one value.
    std::vector<float> two6 = frame6;
    two6.insert(two6.end(), frame6.begin(), frame6.end());
    const std::vector<float> four = {0.3f, 0.6f, 1.0f, 1.0f, 0.3f, 0.6f, 1.0f, 1.0f};
    // buffer_frames is a fifth of a second for a microphone (9600 of 48000, 8820 of 44100) and a
    // whole second for loopback. Block sizes follow from the step: 480 / 3 = 160. At 44.1 kHz the
    // positions j * 2.75625 must stay below 440, the index of the last sample, so j runs from 0 to
    // 159, again 160 values.
    const std::vector<Case> cases = {
        {"48 kHz: step 3", false, {SampleFormat::f32, 1, 48000}, 9600, ramp480, 160, f32_to_i16(0.0f)},
        {"44.1 kHz: step 2.75625", false, {SampleFormat::f32, 1, 44100}, 8820,
         std::vector<float>(ramp480.begin(), ramp480.begin() + 441), 160, std::nullopt},
        {"5.1 playback: first three", true, {SampleFormat::f32, 6, 48000}, 48000, two6, 1, 19660},
        {"4-channel playback: first two", true, {SampleFormat::f32, 4, 48000}, 48000, four, 1,
         f32_to_i16((0.3f + 0.6f) / 2.0f)},
        {"6-channel microphone: all six", false, {SampleFormat::f32, 6, 48000}, 9600, two6, 1,
         f32_to_i16((0.3f + 0.6f + 0.9f + 1.0f + 1.0f + 1.0f) / 6.0f)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Track t;
        if (c.is_loopback) {
            t.audio->add_speaker("dev", "Apparaat", c.format);
            t.audio->set_default(Flow::render, "dev");
        } else {
            t.audio->add_microphone("dev", "Apparaat", c.format);
            t.audio->set_default(Flow::capture, "dev");
        }
        t.make(c.is_loopback);
        auto handle = t.open();
        ASSERT_TRUE(handle) << handle.error().full();
        const auto stream = t.audio->last_stream("dev");
        EXPECT_EQ(stream->config().format, c.format);
        EXPECT_EQ(stream->config().buffer_frames, c.buffer_frames);

        ASSERT_TRUE(stream->push_samples(c.packet));
        const auto blocks = t.received();
        ASSERT_EQ(blocks.size(), 1u);
        EXPECT_EQ(blocks[0].size(), c.block_size);
        if (c.first) {
            EXPECT_EQ(blocks[0][0], *c.first);
        }
    }
}

TEST(LoopbackCapture, OneDeviceFeedsTheTrackWithoutMixer) {
    Track t;
    t.audio->add_speaker("spk", "Luidspreker", {SampleFormat::i16, 2, 16000});
    t.audio->set_default(Flow::render, "spk");
    t.make(true);
    test::FakeClock clock;
    clock.mono = 5s;
    t.spec->opener.clock = &clock;
    auto handle = t.open();
    ASSERT_TRUE(handle) << handle.error().full();
    EXPECT_EQ(handle->stream_count(), 1u);
    EXPECT_FALSE(handle->has_mixer());
    EXPECT_FALSE(mixer_thread_runs());
    // Two stereo frames at 16 kHz, so the step is 1. The first frame's mean is 2000, and 2000 /
    // 32768 * 32767 is 1999.94, cut to 1999.
    ASSERT_TRUE(t.audio->last_stream("spk")->push_samples(std::vector<std::int16_t>{1000, 3000, 5, 5}));
    const auto blocks = t.received();
    ASSERT_EQ(blocks.size(), 1u);
    EXPECT_EQ(blocks[0], (Block{1999}));  // the second frame waits for its right neighbour
    EXPECT_EQ(t.stamps, std::vector<RecInstant>{RecInstant(5s)}) << "stamped with its arrival";
}

TEST(LoopbackCapture, SevenDevicesGiveSixStreamsAndAMixer) {
    Track t;
    // One device more than the opener takes. The default, s7, is added last and must still come
    // first; s1 to s5 follow in the order they were added, and s6 is left out.
    for (int i = 1; i <= 7; ++i) t.audio->add_speaker("s" + std::to_string(i), "Luidspreker " + std::to_string(i));
    t.audio->set_default(Flow::render, "s7");
    t.make(true);
    MixerProbe mixer;
    t.spec->opener.start_mixer = mixer.start();

    auto handle = t.open();
    ASSERT_TRUE(handle) << handle.error().full();
    EXPECT_EQ(handle->stream_count(), 6u);
    EXPECT_TRUE(handle->has_mixer());
    ASSERT_TRUE(mixer.inputs);
    EXPECT_EQ(mixer.inputs->sources, 6u);
    EXPECT_EQ(mixer.inputs->rate, 16000u);
    EXPECT_EQ(t.in_use(), (std::vector<std::string>{"s7", "s1", "s2", "s3", "s4", "s5"}));
    std::vector<std::string> streamed;
    for (const auto& s : t.audio->streams()) streamed.push_back(s->endpoint().id);
    EXPECT_EQ(streamed, t.in_use());

    // The mixer's blocks go to the track's channel, and dropping the handle stops it.
    EXPECT_EQ(mixer.inputs->clock, t.spec->opener.clock) << "the mixer runs on the track's clock";
    mixer.inputs->sender.send(TimedBlock{Block{7}, RecInstant(1s)});
    EXPECT_EQ(t.received(), std::vector<Block>{Block{7}});
    const auto stop = mixer.inputs->stop;
    handle = CaptureHandle();
    EXPECT_TRUE(stop->load());
    EXPECT_EQ(t.audio->live_streams(), 0u);
}

// A device that fails is skipped without renumbering the others: s2 keeps tag 2 although it is
// only the second stream. The mixer is therefore told of three sources, not two, so that tag 2
// stays within its range. The failed device also remains in the list.
TEST(LoopbackCapture, AFailedDeviceKeepsItsPlace) {
    test::LogCapture log("tolmare_client_lib::audio");
    Track t;
    for (const char* id : {"s0", "s1", "s2"}) t.audio->add_speaker(id, id);
    t.audio->set_default(Flow::render, "s0");
    t.audio->fail_build("s1", "Device or resource busy");
    t.make(true);
    MixerProbe mixer;
    t.spec->opener.start_mixer = mixer.start();

    auto handle = t.open();
    ASSERT_TRUE(handle) << handle.error().full();
    EXPECT_EQ(handle->stream_count(), 2u);
    EXPECT_EQ(log.warnings(), std::vector<std::string>{
                                  "loopback op afspeelapparaat 1 overgeslagen: het audioapparaat is exclusief in "
                                  "gebruik door een ander programma (input-stream bouwen: Device or resource busy)"});
    ASSERT_TRUE(mixer.inputs);
    EXPECT_EQ(mixer.inputs->sources, 3u);
    EXPECT_EQ(t.in_use(), (std::vector<std::string>{"s0", "s1", "s2"}));

    const std::vector<float> packet(6, 0.5f);  // three stereo frames
    ASSERT_TRUE(t.audio->last_stream("s2")->push_samples(packet));
    ASSERT_TRUE(t.audio->last_stream("s0")->push_samples(packet));
    EXPECT_EQ(mixer.tags(), (std::vector<std::uint64_t>{2, 0}));
    // Every stream of the open raises the one flag.
    t.audio->last_stream("s2")->raise_error("Entity killed");
    EXPECT_TRUE(t.stream_error->load());
}

TEST(LoopbackCapture, FailuresLeaveNoStreamRunning) {
    struct Case {
        const char* what;
        std::vector<std::string> failing;
        std::optional<Error> mixer_refusal;
        std::string error;
    };
    // One failing device would only be skipped, so the first case needs both to fail. In the
    // second both devices are fine and the mixer refuses, which must fail the whole open instead
    // of leaving streams that nobody mixes.
    const std::vector<Case> cases = {
        {"no device opens", {"s0", "s1"}, std::nullopt, "geen enkel afspeelapparaat kon worden opgenomen"},
        {"no mixer thread", {}, Error("Resource temporarily unavailable"),
         "menger starten: Resource temporarily unavailable"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Track t;
        t.audio->add_speaker("s0", "Luidspreker 0");
        t.audio->add_speaker("s1", "Luidspreker 1");
        for (const auto& id : c.failing) t.audio->fail_start(id, "No such entity");
        t.make(true);
        MixerProbe mixer;
        mixer.refusal = c.mixer_refusal;
        t.spec->opener.start_mixer = mixer.start();

        auto handle = t.open();
        ASSERT_FALSE(handle);
        EXPECT_EQ(handle.error().full(), c.error);
        EXPECT_EQ(t.audio->live_streams(), 0u);
        EXPECT_TRUE(t.in_use().empty());
    }
}

TEST(LoopbackCapture, TheMixerThreadRunsWhileTheHandleLives) {
    Track t;
    t.audio->add_speaker("s0", "Luidspreker 0");
    t.audio->add_speaker("s1", "Luidspreker 1");
    t.make(true);
    auto handle = t.open();
    ASSERT_TRUE(handle) << handle.error().full();
    // On the machine's clock the mixer emits its first block about 120 ms after its start.
    const auto first = t.from_streams.recv_for(30s);
    // A block proves that the thread is running before its name is looked for. The 30 s are an
    // upper limit, not the expected wait.
    ASSERT_TRUE(first.value);
    EXPECT_TRUE(mixer_thread_runs());
    handle = CaptureHandle();
    // Checked without waiting, so dropping the handle may not return before the thread has ended.
    EXPECT_FALSE(mixer_thread_runs());
}

// A change means that there is another default microphone to move to. Before the first open there
// is nothing to compare with, and without a default or with a failing query there is nothing to
// move to, so these answer false.
TEST(DeviceChange, DefaultMicrophone) {
    Track t;
    t.audio->add_microphone("m1", "Microfoon 1");
    t.audio->add_microphone("m2", "Microfoon 2");
    t.audio->set_default(Flow::capture, "m1");
    t.make(false);
    EXPECT_FALSE(t.spec->source.has_changed());  // nothing opened yet
    auto handle = t.open();
    ASSERT_TRUE(handle);
    EXPECT_FALSE(t.spec->source.has_changed());
    t.audio->set_default(Flow::capture, "m2");
    EXPECT_TRUE(t.spec->source.has_changed());
    t.audio->set_default(Flow::capture, std::nullopt);
    EXPECT_FALSE(t.spec->source.has_changed());
    t.audio->fail_defaults("Connection refused");
    EXPECT_FALSE(t.spec->source.has_changed());
}

// The chosen microphone is absent at first, so m1 stands in with one warning. Standing in is not a
// change by itself, or the track would be told to reopen at every check; the arrival of the chosen
// one is.
TEST(DeviceChange, ChosenMicrophoneThatComesBack) {
    test::LogCapture log("tolmare_client_lib::audio");
    Track t;
    t.audio->add_microphone("m1", "Interne microfoon");
    t.audio->set_default(Flow::capture, "m1");
    t.make(false, "Standaard - Microfoon (USB)");
    auto handle = t.open();
    ASSERT_TRUE(handle);
    EXPECT_EQ(t.in_use(), std::vector<std::string>{"m1"});
    EXPECT_EQ(log.warnings().size(), 1u);
    EXPECT_FALSE(t.spec->source.has_changed());

    t.audio->add_microphone("usb", "Microfoon (USB)");
    EXPECT_TRUE(t.spec->source.has_changed());
    // open() finishes before the assignment drops the old handle, so for a moment both streams
    // exist. The list is replaced, not extended.
    handle = t.open();
    ASSERT_TRUE(handle);
    EXPECT_EQ(t.in_use(), std::vector<std::string>{"usb"});
    // The device found before is the one in use: no search.
    const int listings = t.audio->listing_calls();
    EXPECT_FALSE(t.spec->source.has_changed());
    EXPECT_FALSE(t.spec->source.has_changed());
    EXPECT_EQ(t.audio->listing_calls(), listings);
}

TEST(DeviceChange, LoopbackDeviceSet) {
    Track t;
    t.audio->add_speaker("s1", "Luidspreker 1");
    t.audio->add_speaker("s2", "Luidspreker 2");
    t.audio->set_default(Flow::render, "s1");
    t.make(true);
    t.spec->opener.start_mixer = [](MixerInputs) -> Result<MixerThread> { return MixerThread(); };
    auto handle = t.open();
    ASSERT_TRUE(handle);

    struct Step {
        const char* what;
        std::function<void(FakeAudioBackend&)> script;
        bool changed;
    };
    // Each step works on the devices the previous one left, but is compared with s1 and s2, since
    // nothing reopens in between. A new default does not alter the set. Adding s3 is a change, and
    // removing it undoes that. After the replacement there are again two devices, s2 and s4, so
    // comparing counts would miss it. An empty set is no change, as there is nothing to open.
    const std::vector<Step> steps = {
        {"nothing", [](FakeAudioBackend&) {}, false},
        {"another default", [](FakeAudioBackend& a) { a.set_default(Flow::render, "s2"); }, false},
        {"a third device", [](FakeAudioBackend& a) { a.add_speaker("s3", "Luidspreker 3"); }, true},
        {"the third one gone", [](FakeAudioBackend& a) { a.remove_device("s3"); }, false},
        {"one replaced", [](FakeAudioBackend& a) {
             a.remove_device("s1");
             a.add_speaker("s4", "Luidspreker 4");
         }, true},
        {"none left", [](FakeAudioBackend& a) {
             a.remove_device("s2");
             a.remove_device("s4");
         }, false},
    };
    for (const auto& s : steps) {
        s.script(*t.audio);
        EXPECT_EQ(t.spec->source.has_changed(), s.changed) << s.what;
    }
}

TEST(DeviceChange, AnUnusableDeviceIsReportedOncePerTrack) {
    test::LogCapture log("tolmare_client_lib::audio");
    Track t;
    t.audio->add_speaker("s1", "Luidspreker 1");
    t.audio->add_speaker("s2", "Luidspreker 2");
    t.audio->add_speaker("s3", "Luidspreker 3");
    t.audio->fail_format("s1", "Invalid argument");
    t.make(true);
    t.spec->opener.start_mixer = [](MixerInputs) -> Result<MixerThread> { return MixerThread(); };
    auto handle = t.open();
    ASSERT_TRUE(handle);
    // s1 was left out at the open and is left out again at each check, so s2 and s3 still match
    // and no second warning appears.
    for (int i = 0; i < 5; ++i) EXPECT_FALSE(t.spec->source.has_changed());
    EXPECT_EQ(log.warnings().size(), 1u);

    t.audio->fail_format("s2", "Input/output error");
    // Without s2 only s3 remains, which differs from the set of the open. The second check answers
    // the same, as nothing was reopened, but adds no third warning.
    EXPECT_TRUE(t.spec->source.has_changed());
    EXPECT_TRUE(t.spec->source.has_changed());
    EXPECT_EQ(log.warnings(), (std::vector<std::string>{
                                  "afspeelapparaat zonder bruikbaar formaat overgeslagen: Invalid argument",
                                  "afspeelapparaat zonder bruikbaar formaat overgeslagen: Input/output error",
                              }));
}

}  // namespace
}  // namespace tolmare::audio
