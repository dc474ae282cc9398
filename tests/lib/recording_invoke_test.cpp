// Recordings end to end: tolmare-invoke as a real process on a private PulseAudio daemon (a
// pipe microphone the test feeds, null sinks the test plays into) with a real keyring; every
// track is read back with the age tool and the vault identity. Waits on real audio are
// generous; the only timed waits are the scenarios' own lengths. Nothing here measures speed.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "audio/convert.h"
#include "audio/wav.h"
#include "support/age_reader.h"
#include "support/keyring_session.h"
#include "support/process.h"
#include "support/pulse_daemon.h"
#include "support/temp_dir.h"
#include "support/temp_home.h"

namespace tolmare::lib {
namespace {

namespace fs = std::filesystem;
using json = nlohmann::json;
using namespace std::chrono_literals;
using Steady = std::chrono::steady_clock;

constexpr auto audio_deadline = 30s;
const test::PulseFormat mic_format{"s16le", 16000, 1};
const test::PulseFormat speaker_format{"s16le", 48000, 2};

std::vector<std::string> keys_of(const std::string& line, const char* member) {
    const auto parsed = nlohmann::ordered_json::parse(line);
    std::vector<std::string> out;
    for (const auto& [key, value] : parsed.at(member).items()) out.push_back(key);
    return out;
}

// `seconds` of one value, as the microphone delivers it.
std::vector<std::uint8_t> steady_tone(double seconds, std::int16_t value) {
    return test::s16le_bytes(std::vector<std::int16_t>(static_cast<std::size_t>(seconds * 16000), value));
}

// Samples that never repeat within a recording and are never zero.
std::vector<std::int16_t> signature(std::size_t n) {
    std::vector<std::int16_t> out;
    std::uint32_t x = 2463534242u;
    while (out.size() < n) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        const auto v = static_cast<std::int16_t>(static_cast<int>(x % 20001) - 10000);
        if (v != 0) out.push_back(v);
    }
    return out;
}

// A square wave of ±8000 at the speaker's format, as a player sends it.
std::string square_wave(double seconds) {
    std::vector<std::int16_t> s;
    const auto frames = static_cast<std::size_t>(speaker_format.rate * seconds);
    for (std::size_t f = 0; f < frames; ++f)
        for (int c = 0; c < speaker_format.channels; ++c) s.push_back(f % 100 < 50 ? 8000 : -8000);
    const auto bytes = test::s16le_bytes(s);
    return std::string(bytes.begin(), bytes.end());
}

struct Track {
    std::string bytes;
    std::vector<std::int16_t> samples;
    double seconds() const { return static_cast<double>(samples.size()) / 16000.0; }
};

class RecordingEndToEnd : public ::testing::Test {
protected:
    test::TempHome home;
    test::KeyringSession keyring{home};
    test::PulseDaemon pulse;
    std::unique_ptr<test::PipeSource> mic;
    std::optional<std::uint32_t> speaker;

    void SetUp() override {
        ASSERT_TRUE(keyring.ready());
        ASSERT_TRUE(pulse.ready()) << pulse.log();
        mic = pulse.add_pipe_source("mic1", "Microfoon", mic_format);
        speaker = pulse.add_null_sink("spk1", "Luidspreker", speaker_format);
        ASSERT_TRUE(mic && speaker) << pulse.log();
        ASSERT_TRUE(pulse.pactl({"set-default-source", "mic1"}) && pulse.pactl({"set-default-sink", "spk1"}));
    }

    std::map<std::string, std::optional<std::string>> env() const {
        auto e = pulse.env();
        e["DBUS_SESSION_BUS_ADDRESS"] = keyring.bus_address();
        return e;
    }
    fs::path data() const { return home.data_dir(); }

    // A started recording: the microphone delivers from before the start, the start's answer
    // line as written.
    std::string start(test::InvokeSession& invoke, const json& args) {
        mic->feed(steady_tone(3.0, 700));
        const auto answer = invoke.call("start_recording", args);
        EXPECT_TRUE(answer.contains("ok")) << answer << pulse.log();
        return invoke.last_line();
    }

    // Reads an encrypted track with the age tool: a canonical 16 kHz mono WAV whose sizes match
    // its length.
    Track read_track(const fs::path& file) {
        Track t;
        auto plain = test::age_decrypt(keyring, home, file);
        EXPECT_TRUE(plain) << file;
        if (!plain || plain->size() < audio::wav_header_bytes) return t;
        t.bytes = std::move(*plain);
        const auto data_bytes = static_cast<std::uint32_t>(t.bytes.size() - audio::wav_header_bytes);
        const auto header = audio::wav_header(16000, data_bytes);
        EXPECT_EQ(t.bytes.substr(0, header.size()), std::string(header.begin(), header.end())) << file;
        t.samples.resize(data_bytes / 2);
        std::memcpy(t.samples.data(), t.bytes.data() + audio::wav_header_bytes, t.samples.size() * 2);
        return t;
    }

    // Asks for the status until `done` holds for the events seen so far; false after the deadline.
    template <class Done>
    bool wait_for_events(test::InvokeSession& invoke, Done done) {
        const auto end = Steady::now() + audio_deadline;
        while (!done(invoke.events)) {
            if (Steady::now() >= end) return false;
            std::this_thread::sleep_for(200ms);
            invoke.call("recording_status");
        }
        return true;
    }
};

// The longest stretch of zero samples in a track.
std::size_t longest_zero_run(const std::vector<std::int16_t>& samples, std::size_t* ends_at = nullptr) {
    std::size_t longest = 0, run = 0;
    for (std::size_t i = 0; i < samples.size(); ++i) {
        run = samples[i] == 0 ? run + 1 : 0;
        if (run > longest && ends_at) *ends_at = i + 1;
        longest = std::max(longest, run);
    }
    return longest;
}

// The samples from the first one that is not zero on.
std::vector<std::int16_t> from_first_sound(const std::vector<std::int16_t>& samples) {
    return {std::find_if(samples.begin(), samples.end(), [](std::int16_t s) { return s != 0; }), samples.end()};
}

// The samples from the first one that is not zero to the last one that is not.
std::vector<std::int16_t> between_sounds(const std::vector<std::int16_t>& samples) {
    auto heard = from_first_sound(samples);
    while (!heard.empty() && heard.back() == 0) heard.pop_back();
    return heard;
}

// From the first sample that is not zero to the end, in seconds.
double heard_from_first_sound(const std::vector<std::int16_t>& samples) {
    const auto first = std::find_if(samples.begin(), samples.end(), [](std::int16_t s) { return s != 0; });
    return static_cast<double>(samples.end() - first) / 16000.0;
}

bool has_event(const std::vector<json>& events, const char* name, const char* payload) {
    return std::any_of(events.begin(), events.end(),
                       [&](const json& e) { return e["event"] == name && e["payload"] == payload; });
}

TEST_F(RecordingEndToEnd, ARecordingOfBothSourcesLandsInTheVaultAsTheSourcesDeliveredIt) {
    test::InvokeSession invoke(env());

    // A wrongly typed key is refused before anything is made.
    const auto refused = invoke.call("start_recording", {{"meta", {{"ctype", 5}}}});
    ASSERT_TRUE(refused.contains("err")) << refused;
    EXPECT_EQ(refused["err"].get<std::string>().rfind(
                  "opdracht start_recording: argument `meta` moet een struct RecordingMeta zijn: ", 0),
              0u)
        << refused;
    EXPECT_FALSE(fs::exists(data() / "recordings"));

    const std::string started = start(invoke, {{"meta", json::object()}, {"mic", nullptr}});
    EXPECT_EQ(keys_of(started, "ok"), (std::vector<std::string>{"local_id", "capture_system"}));
    const auto answer = json::parse(started)["ok"];
    const std::string id = answer["local_id"];
    EXPECT_EQ(answer["capture_system"], true);

    EXPECT_EQ(invoke.call("pause_recording"), (json{{"ok", true}}));
    const auto paused = invoke.call("recording_status");
    EXPECT_EQ(keys_of(invoke.last_line(), "ok"),
              (std::vector<std::string>{"recording", "paused", "local_id", "elapsed_sec", "pending"}));
    EXPECT_EQ(paused["ok"]["paused"], true);
    EXPECT_EQ(paused["ok"]["local_id"], id);
    EXPECT_EQ(paused["ok"]["pending"], 0);
    EXPECT_EQ(invoke.call("resume_recording"), (json{{"ok", true}}));

    // Two seconds the microphone track must hold sample for sample, and a tone on the speaker.
    const auto fed = signature(2 * 16000);
    mic->feed(test::s16le_bytes(fed));
    mic->feed(steady_tone(60.0, 700));
    test::Process player("/usr/bin/pacat", {"--playback", "-d", "spk1", "--format=s16le", "--rate=48000",
                                           "--channels=2"},
                         pulse.env());
    player.write(square_wave(2.0));
    player.close_stdin();
    EXPECT_EQ(player.wait(), 0);
    ASSERT_TRUE(invoke.call("recording_status")["ok"]["recording"] == true);
    // Once a second of the tail is in, so is the signature.
    const auto deadline = Steady::now() + audio_deadline;
    while (mic->waiting_bytes() > 59 * 16000 * 2 && Steady::now() < deadline) std::this_thread::sleep_for(50ms);

    const auto stopped = invoke.call("stop_recording");
    ASSERT_TRUE(stopped.contains("ok")) << stopped << pulse.log();
    EXPECT_EQ(keys_of(invoke.last_line(), "ok"),
              (std::vector<std::string>{"local_id", "ctype", "duration_sec", "started_at", "tracks_total",
                                        "tracks_uploaded", "conversation_id", "geblokkeerd", "afgerond",
                                        "overgeslagen_sporen", "wacht_op_bevestiging", "afgekapt",
                                        "mislukte_sporen"}));
    const auto result = stopped["ok"];
    EXPECT_EQ(result["local_id"], id);
    EXPECT_EQ(result["ctype"], "vrij");
    EXPECT_EQ(result["tracks_total"], 2);
    EXPECT_EQ(result["mislukte_sporen"], json::array());
    EXPECT_EQ(result["afgekapt"], false);
    const double duration = result["duration_sec"];

    const Track mic_track = read_track(data() / "vault" / id / "mic.wav.age");
    const Track system_track = read_track(data() / "vault" / id / "system.wav.age");
    EXPECT_FALSE(fs::exists(data() / "recordings" / id));
    EXPECT_NEAR(mic_track.seconds(), duration, 0.3);
    EXPECT_NEAR(system_track.seconds(), duration, 0.3);

    // The signature, converted as every microphone sample is, lies whole in the track.
    audio::Block expected;
    for (const auto s : fed) expected.push_back(audio::f32_to_i16(static_cast<float>(s) / 32768.0f));
    const auto at = std::search(mic_track.samples.begin(), mic_track.samples.end(), expected.begin(),
                                expected.begin() + 64);
    ASSERT_NE(at, mic_track.samples.end()) << "the signature's start is not in the track";
    ASSERT_GE(mic_track.samples.end() - at, static_cast<long>(expected.size()));
    EXPECT_TRUE(std::equal(expected.begin(), expected.end(), at));
    // The tone arrived on the system track: ±8000 converted.
    const auto tone = std::count_if(system_track.samples.begin(), system_track.samples.end(),
                                    [](std::int16_t s) { return s == 7999 || s == -7999; });
    EXPECT_GE(tone, 16000) << "a second of the two played";

    EXPECT_EQ(invoke.call("recording_status")["ok"]["pending"], 1);
    EXPECT_EQ(invoke.finish(), 0);
}

TEST_F(RecordingEndToEnd, APlaybackDeviceGoneForThreeSecondsIsReportedAndTheTrackListedAsFailed) {
    test::InvokeSession invoke(env());
    mic->feed(steady_tone(60.0, 700));
    start(invoke, {{"meta", json::object()}});

    ASSERT_TRUE(pulse.unload_module(*speaker));
    const auto gone_at = Steady::now();
    EXPECT_TRUE(wait_for_events(invoke, [](const std::vector<json>& e) {
        return has_event(e, "tolmare://opname-spoor-weg", "system");
    })) << testing::PrintToString(invoke.events);
    std::this_thread::sleep_until(gone_at + 3s);
    ASSERT_TRUE(pulse.add_null_sink("spk1", "Luidspreker", speaker_format)) << pulse.log();
    EXPECT_TRUE(wait_for_events(invoke, [](const std::vector<json>& e) {
        return has_event(e, "tolmare://opname-spoor-terug", "system");
    })) << testing::PrintToString(invoke.events);

    // Two stops at once: one finalizes, the other finds nothing to take.
    const auto answers = invoke.call_at_once({"stop_recording", "stop_recording"});
    const auto finalized = std::count_if(answers.begin(), answers.end(), [](const json& a) { return a.contains("ok"); });
    const auto nothing = std::count(answers.begin(), answers.end(), json{{"err", "er loopt geen opname"}});
    EXPECT_EQ(finalized, 1) << testing::PrintToString(answers);
    EXPECT_EQ(nothing, 1) << testing::PrintToString(answers);
    for (const auto& a : answers)
        if (a.contains("ok")) {
            EXPECT_EQ(a["ok"]["mislukte_sporen"], json::array({"system"}));
            EXPECT_EQ(a["ok"]["tracks_total"], 2);
        }
    EXPECT_EQ(invoke.finish(), 0);
}

TEST_F(RecordingEndToEnd, ARecordingCutOffByAKillIsRecoveredAtTheNextStart) {
    std::string id;
    {
        test::InvokeSession invoke(env());
        mic->feed(steady_tone(60.0, 700));
        const auto started = json::parse(start(invoke, {{"meta", {{"capture_system", false}}}}));
        id = started["ok"]["local_id"];
        std::this_thread::sleep_for(2s);
        EXPECT_EQ(invoke.kill(SIGKILL), 128 + SIGKILL);
    }
    ASSERT_TRUE(fs::exists(data() / "recordings" / id / "mic.wav"));

    const auto again = test::run_invoke({{{"id", 1}, {"cmd", "recording_status"}}}, env());
    EXPECT_EQ(again.events(), (std::vector<json>{{{"event", "tolmare://recovered-recordings"}, {"payload", 1}}}));
    EXPECT_EQ(again.answer(1)["ok"]["pending"], 1);
    const Track recovered = read_track(data() / "vault" / id / "mic.wav.age");
    EXPECT_GT(recovered.seconds(), 1.0);
    EXPECT_EQ(std::count(recovered.samples.begin(), recovered.samples.end(), 699),
              static_cast<long>(recovered.samples.size()));
}

}  // namespace
}  // namespace tolmare::lib

namespace tolmare::lib {
namespace {

// The bursty sources: a microphone and a playback device that hand over seconds at once, a
// client and a daemon that are held up. Their tracks keep the recording's length and sound.
class BurstySources : public RecordingEndToEnd {
protected:
    // A tone source as the sound server generates it: two seconds at once, ahead of its time.
    void use_tone_microphone() {
        ASSERT_TRUE(pulse.load_module("module-sine-source", {"source_name=sine1", "rate=48000", "frequency=440",
                                                             "source_properties=device.description=Toon"}))
            << pulse.log();
        ASSERT_TRUE(pulse.pactl({"set-default-source", "sine1"}));
    }
    // A tone played into the speaker, the player asking the sink for `latency_ms`.
    std::unique_ptr<test::Process> play(double seconds, int latency_ms) {
        const fs::path file = sounds.path() / ("toon-" + std::to_string(latency_ms) + ".raw");
        test::write_file(file, square_wave(seconds));
        auto player = std::make_unique<test::Process>(
            "/usr/bin/pacat",
            std::vector<std::string>{"--playback", "-d", "spk1", "--format=s16le", "--rate=48000", "--channels=2",
                                     "--latency-msec=" + std::to_string(latency_ms), file.string()},
            pulse.env());
        player->close_stdin();
        return player;
    }
    test::TempDir sounds{"tolmare-toon"};
    // Records for `length`, doing `meanwhile` one second in; answers the stop's result.
    json record(test::InvokeSession& invoke, std::chrono::seconds length, const std::function<void()>& meanwhile = {}) {
        start(invoke, {{"meta", json::object()}});
        const auto began = Steady::now();
        if (meanwhile) {
            std::this_thread::sleep_until(began + 1s);
            meanwhile();
        }
        std::this_thread::sleep_until(began + length);
        const auto stopped = invoke.call("stop_recording");
        EXPECT_TRUE(stopped.contains("ok")) << stopped << pulse.log();
        return stopped.contains("ok") ? stopped["ok"] : json();
    }
    Track track_of(const json& result, const char* file) {
        return read_track(data() / "vault" / result["local_id"].get<std::string>() / file);
    }
};

TEST_F(BurstySources, AToneMicrophoneAndASinkThatDeliverSecondsAtOnceAreRecordedWhole) {
    use_tone_microphone();
    // The player asks two seconds of latency: the sink renders two seconds ahead at a time.
    auto player = play(40.0, 2000);
    std::this_thread::sleep_for(1s);
    test::InvokeSession invoke(env());
    const json result = record(invoke, 30s);
    ASSERT_FALSE(result.is_null());
    const double duration = result["duration_sec"];
    EXPECT_NEAR(duration, 30.0, 1.0);
    for (const char* file : {"mic.wav.age", "system.wav.age"}) {
        SCOPED_TRACE(file);
        const Track t = track_of(result, file);
        EXPECT_NEAR(t.seconds(), duration, 0.3);
        // Sound all through between the device's first and last delivery: no stretch of
        // silence longer than a zero crossing. (A sink at its own two-second pace delivers its
        // first sound up to that late and still holds up to that much at the stop: the track
        // keeps that time as silence, where parecord's file would begin later and end sooner.)
        const auto heard = std::string(file) == "mic.wav.age" ? t.samples : between_sounds(t.samples);
        std::size_t ends_at = 0;
        EXPECT_LT(longest_zero_run(heard, &ends_at), 16u) << "the zeros end at " << ends_at << " of " << heard.size();
    }
    player->kill(SIGTERM);
    player->wait();
    EXPECT_EQ(invoke.finish(), 0);
}

TEST_F(BurstySources, AClientHeldUpForASecondLosesNothingTheServerKept) {
    const auto fed = signature(40 * 16000);
    mic->feed(test::s16le_bytes(fed));
    // A player with room to spare, so a busy machine does not make it run dry.
    auto player = play(40.0, 500);
    test::InvokeSession invoke(env());
    const json result = record(invoke, 12s, [&] {
        ::kill(invoke.pid(), SIGSTOP);
        std::this_thread::sleep_for(1s);
        ::kill(invoke.pid(), SIGCONT);
    });
    ASSERT_FALSE(result.is_null());
    const double duration = result["duration_sec"];
    const Track mic_track = track_of(result, "mic.wav.age");
    const Track system_track = track_of(result, "system.wav.age");
    EXPECT_NEAR(mic_track.seconds(), duration, 0.1);
    EXPECT_NEAR(system_track.seconds(), duration, 0.1);
    std::size_t ends_at = 0;
    EXPECT_LT(longest_zero_run(from_first_sound(system_track.samples), &ends_at), 16u)
        << "the sink's sound went on through the stall; the zeros end at " << ends_at;

    // The signature runs on unbroken through the stall: the microphone's samples are all there,
    // in order, from where the track first has them.
    audio::Block expected;
    for (const auto v : fed) expected.push_back(audio::f32_to_i16(static_cast<float>(v) / 32768.0f));
    const auto start = std::find_if(mic_track.samples.begin(), mic_track.samples.end(), [](std::int16_t v) {
        return v != 699 && v != 0;
    });
    ASSERT_NE(start, mic_track.samples.end());
    const auto in_expected = std::search(expected.begin(), expected.end(), start, start + 64);
    ASSERT_NE(in_expected, expected.end());
    const auto n = static_cast<std::size_t>(std::min<std::ptrdiff_t>(mic_track.samples.end() - start,
                                                                      expected.end() - in_expected));
    EXPECT_GE(static_cast<double>(n) / 16000.0, duration - 1.0);
    EXPECT_TRUE(std::equal(start, start + static_cast<std::ptrdiff_t>(n), in_expected));
    player->kill(SIGTERM);
    player->wait();
    EXPECT_EQ(invoke.finish(), 0);
}

TEST_F(BurstySources, AShortStallOfTheClientOrOfTheDaemonKeepsBothTracksAtTheRecordingsLength) {
    mic->feed(steady_tone(40.0, 700));
    auto player = play(40.0, 500);
    for (const bool daemon : {false, true}) {
        SCOPED_TRACE(daemon ? "the daemon" : "the client");
        test::InvokeSession invoke(env());
        const json result = record(invoke, 8s, [&] {
            if (daemon)
                pulse.freeze();
            else
                ::kill(invoke.pid(), SIGSTOP);
            std::this_thread::sleep_for(300ms);
            if (daemon)
                pulse.thaw();
            else
                ::kill(invoke.pid(), SIGCONT);
        });
        ASSERT_FALSE(result.is_null());
        const double duration = result["duration_sec"];
        const Track mic_track = track_of(result, "mic.wav.age");
        const Track system_track = track_of(result, "system.wav.age");
        EXPECT_NEAR(mic_track.seconds(), duration, 0.1);
        EXPECT_NEAR(system_track.seconds(), duration, 0.1);
        EXPECT_EQ(invoke.finish(), 0);
    }
    player->kill(SIGTERM);
    player->wait();
}

TEST_F(BurstySources, TheSystemTrackHearsAPlayingToneAsSoonAsParecordDoes) {
    // The sink runs at about 12 ms, a tone playing into it all along.
    auto player = play(30.0, 12);
    std::this_thread::sleep_for(1s);
    mic->feed(steady_tone(30.0, 700));
    test::TempDir dir("tolmare-parecord");
    const fs::path raw = dir / "system.raw";
    test::InvokeSession invoke(env());
    // The client is up before both start at the same moment.
    ASSERT_TRUE(invoke.call("recording_status").contains("ok"));
    auto reference = std::make_unique<test::Process>(
        "/usr/bin/parecord",
        std::vector<std::string>{"--raw", "--format=s16le", "--rate=48000", "--channels=2", "-d", "spk1.monitor",
                                 raw.string()},
        pulse.env());
    const auto answer = invoke.call("start_recording", {{"meta", json::object()}});
    ASSERT_TRUE(answer.contains("ok")) << answer << pulse.log();
    std::this_thread::sleep_for(2s);
    reference->kill(SIGTERM);
    reference->wait();
    const auto stopped = invoke.call("stop_recording");
    ASSERT_TRUE(stopped.contains("ok")) << stopped << pulse.log();
    const Track ours = track_of(stopped["ok"], "system.wav.age");

    std::error_code ec;
    const double theirs = static_cast<double>(fs::file_size(raw, ec)) / (48000.0 * 4);
    ASSERT_FALSE(ec);
    // Both end together: hearing the tone as long as parecord does means hearing it as early.
    EXPECT_GE(heard_from_first_sound(ours.samples), theirs - 0.05) << "parecord " << theirs << " s";
    player->kill(SIGTERM);
    player->wait();
    EXPECT_EQ(invoke.finish(), 0);
}

}  // namespace
}  // namespace tolmare::lib
