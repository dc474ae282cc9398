// Recordings end to end: tolmare-invoke as a real process on a private PulseAudio daemon (a
// pipe microphone the test feeds, null sinks the test plays into) with a real keyring; every
// track is read back with the age tool and the vault identity. Waits on real audio are
// generous; the only timed waits are the scenarios' own lengths. Nothing here measures speed.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <sys/resource.h>
#include <cstdint>
#include <cmath>
#include <cstring>
#include <fstream>
#include <functional>
#include <sstream>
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
#include "support/parec_reference.h"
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

// Holds the process up for `how_long`, as a busy machine can.
void hold_up(pid_t pid, std::chrono::milliseconds how_long) {
    ::kill(pid, SIGSTOP);
    std::this_thread::sleep_for(how_long);
    ::kill(pid, SIGCONT);
}

// The longest stretch of zero samples in a track.
std::size_t longest_zero_run(const std::vector<std::int16_t>& samples) {
    std::size_t longest = 0, run = 0;
    for (const auto s : samples) {
        run = s == 0 ? run + 1 : 0;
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

// The client's own log, for a failure message.
std::string client_log_of(const test::TempHome& home) {
    std::ifstream in(home.log_file());
    std::stringstream all;
    all << in.rdbuf();
    return "client log:\n" + all.str();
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
              (std::vector<std::string>{"recording", "paused", "local_id", "elapsed_sec", "pending", "level"}));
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

TEST_F(RecordingEndToEnd, TheStatusLevelFollowsTheMicrophonesLoudnessAndIsZeroWhilePaused) {
    test::InvokeSession invoke(env());
    start(invoke, {{"meta", {{"capture_system", false}}}});
    const auto level = [&] { return invoke.call("recording_status")["ok"]["level"].get<double>(); };
    // The level is a packet's peak as a share of full scale, each value as the conversion gives
    // it back; the preparation's meter lights 30 × that of its ten bars.
    struct Case {
        std::int16_t value;
        double expected;
        int preparation_bars;
    };
    const std::vector<Case> cases = {
        {0, 0.0, 0},
        {8000, 7999.0 / 32767.0, 7},  // the test tone: 7 of the preparation's 10 bars
        {700, 699.0 / 32767.0, 1},
        {-32768, 1.0, 10},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value);
        mic->feed(steady_tone(1.5, c.value));
        double seen = -1;
        EXPECT_TRUE(test::eventually([&] { return (seen = level()) == c.expected; }, audio_deadline)) << seen;
        EXPECT_EQ(static_cast<int>(std::lround(std::min(10.0, 30.0 * seen))), c.preparation_bars);
    }
    mic->feed(steady_tone(30.0, 8000));
    EXPECT_TRUE(test::eventually([&] { return level() > 0.2; }, audio_deadline));
    EXPECT_EQ(invoke.call("pause_recording"), (json{{"ok", true}}));
    EXPECT_EQ(level(), 0.0) << "nothing is recorded while paused";
    EXPECT_EQ(invoke.call("resume_recording"), (json{{"ok", true}}));
    EXPECT_TRUE(test::eventually([&] { return level() > 0.2; }, audio_deadline));
    EXPECT_TRUE(invoke.call("stop_recording").contains("ok")) << client_log_of(home);
    EXPECT_EQ(level(), 0.0) << "no recording, no level";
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
    // Records for `length`, doing `meanwhile` one second in (and at least 2 s after it ends);
    // answers the stop's result.
    // `started` runs right after the start (a reference from the same trigger).
    json record(test::InvokeSession& invoke, std::chrono::seconds length, const std::function<void()>& meanwhile = {},
                const std::function<void()>& started = {}) {
        start(invoke, {{"meta", json::object()}});
        const auto began = Steady::now();
        if (started) started();
        auto end = began + length;
        if (meanwhile) {
            std::this_thread::sleep_until(began + 1s);
            meanwhile();
            // What comes after it is recorded too, however late a loaded machine let it end.
            end = std::max(end, Steady::now() + 2s);
        }
        std::this_thread::sleep_until(end);
        const auto stopped = invoke.call("stop_recording");
        EXPECT_TRUE(stopped.contains("ok")) << stopped << pulse.log();
        return stopped.contains("ok") ? stopped["ok"] : json();
    }
    Track track_of(const json& result, const char* file) {
        return read_track(data() / "vault" / result["local_id"].get<std::string>() / file);
    }

    // The client's own log, for a failure message.
    std::string client_log() const { return client_log_of(home); }

    // A parec of `device` at the track's own format, started with the client's start. At its
    // default latency parec gets a chunk every 2 s; a test that reads instants from its chunks
    // asks for a short latency.
    std::unique_ptr<test::ParecReference> reference_of(const std::string& device,
                                                       std::optional<int> latency_ms = std::nullopt) {
        return std::make_unique<test::ParecReference>(pulse.env(), device, 16000, 1, latency_ms);
    }

    // Sound the track lacks beside the reference of the same device: the zeros of at least a
    // millisecond between the first and the last sound, less those the reference has there
    // too (what the player or the server itself left silent). With what the reference says
    // about who fell behind, and the client's log.
    struct Holes {
        std::size_t missing = 0;  // samples
        std::string why;
    };
    // `from`: where the reference's first sample lies in the track, when known; the track is
    // then judged only over the time the reference covers.
    Holes holes_beside(const std::vector<std::int16_t>& track, const test::ParecReference& reference,
                       std::optional<std::size_t> from = std::nullopt) {
        const auto theirs = between_sounds(reference.samples());
        auto ours = between_sounds(track);
        if (from) {
            const auto covered = reference.samples().size();
            const auto begin = std::min(*from, track.size());
            const auto end = std::min(begin + covered, track.size());
            ours = between_sounds(std::vector<std::int16_t>(track.begin() + static_cast<std::ptrdiff_t>(begin),
                                                            track.begin() + static_cast<std::ptrdiff_t>(end)));
        }
        std::size_t their_zeros = 0, our_zeros = 0, their_longest = 0;
        for (const auto& [at, n] : test::zero_runs(theirs, 16)) {
            their_zeros += n;
            their_longest = std::max(their_longest, n);
        }
        std::ostringstream why;
        for (const auto& [at, n] : test::zero_runs(ours, 16)) {
            our_zeros += n;
            why << "a hole of " << n << " samples at " << static_cast<double>(at) / 16000.0 << " s; ";
        }
        // The server's pace: the longest wait between two of the reference's chunks.
        double longest_wait = 0;
        const auto marks = reference.marks();
        for (std::size_t i = 1; i < marks.size(); ++i)
            longest_wait = std::max(longest_wait, std::chrono::duration<double>(marks[i].second - marks[i - 1].second).count());
        why << "the reference has " << their_zeros << " zero samples (longest run " << their_longest
            << "): " << (their_zeros > 0 ? "the player or the sound server fell behind" : "the source delivered all along")
            << "; its longest wait between chunks " << longest_wait << " s; ";
        // The server's resampler spreads each edge of a hole over its filter, so each of the
        // reference's holes counts up to 2 ms longer on either side (1.5 ms was seen beside a
        // square wave's edge). The least the client could lose is one packet, 100 ms or more,
        // far above that.
        const std::size_t their_holes = test::zero_runs(theirs, 16).size();
        const std::size_t allowed = their_zeros + their_holes * 2 * 32;
        Holes h;
        h.missing = our_zeros > allowed ? our_zeros - allowed : 0;
        h.why = why.str() + "\n" + client_log() + "\ndaemon log:\n" + pulse.log();
        return h;
    }

    // Where the microphone track begins in the feeder's signature, and when the feeder wrote
    // that sample: the instant of the tracks' first sample.
    // `base`: the bytes fed before the signature.
    std::optional<Steady::time_point> origin_in(const Track& mic_track, const std::vector<std::int16_t>& fed,
                                                std::size_t base = 0) {
        audio::Block expected;
        for (const auto v : fed) expected.push_back(audio::f32_to_i16(static_cast<float>(v) / 32768.0f));
        if (mic_track.samples.size() < 64) return std::nullopt;
        const auto start = std::search(expected.begin(), expected.end(), mic_track.samples.begin() + 1,
                                       mic_track.samples.begin() + 65);
        if (start == expected.end()) return std::nullopt;
        const auto index = static_cast<std::size_t>(start - expected.begin()) - 1;
        return mic->written_at(base + index * 2);
    }
};

TEST_F(BurstySources, AToneMicrophoneAndASinkThatDeliverSecondsAtOnceAreRecordedWhole) {
    use_tone_microphone();
    // The player asks two seconds of latency: the sink renders two seconds ahead at a time.
    auto player = play(40.0, 2000);
    std::this_thread::sleep_for(1s);
    test::InvokeSession invoke(env());
    // What the server delivered of both devices, from the same trigger as the client's start.
    std::unique_ptr<test::ParecReference> mic_reference, system_reference;
    start(invoke, {{"meta", json::object()}});
    mic_reference = reference_of("sine1");
    system_reference = reference_of("spk1.monitor");
    std::this_thread::sleep_for(30s);
    const auto stop_asked = Steady::now();
    const auto stopped = invoke.call("stop_recording");
    mic_reference->stop();
    system_reference->stop();
    ASSERT_TRUE(stopped.contains("ok")) << stopped << pulse.log();
    const json result = stopped["ok"];
    const double duration = result["duration_sec"];
    EXPECT_NEAR(duration, 30.0, 1.0);
    for (const char* file : {"mic.wav.age", "system.wav.age"}) {
        SCOPED_TRACE(file);
        const bool is_mic = std::string(file) == "mic.wav.age";
        const Track t = track_of(result, file);
        EXPECT_NEAR(t.seconds(), duration, 0.3);
        // Sound all through between the device's first and last delivery, but where the server
        // delivered silence itself. (A sink at its own two-second pace delivers its first sound
        // up to that late and still holds up to that much at the stop: the track keeps that
        // time as silence, where parec's stream begins later and ends sooner.)
        const auto holes = holes_beside(t.samples, is_mic ? *mic_reference : *system_reference);
        EXPECT_EQ(holes.missing, 0u) << holes.why;
        if (is_mic) {
            // The microphone's first sample is the recording's start, so no zeros lead. At the
            // stop the track waits, at most a second, for sound on its way while the source
            // still delivers: zeros may close it only for the time the source had not reached
            // by then, by parec's count (its first sample's instant and the samples it had).
            // On a quiet machine that count puts the source 0.07-0.08 s short of the stop while
            // the track has sound to its end; a larger loss at the end is still seen, and the end
            // against a feeder's own marks is judged to 10 ms in the held-up cases below.
            // Anywhere else a run of zeros is a loss.
            const auto leading = static_cast<std::size_t>(
                std::find_if(t.samples.begin(), t.samples.end(), [](std::int16_t v) { return v != 0; }) - t.samples.begin());
            const auto trailing = static_cast<std::size_t>(
                std::find_if(t.samples.rbegin(), t.samples.rend(), [](std::int16_t v) { return v != 0; }) - t.samples.rbegin());
            const auto marks = mic_reference->marks();
            const bool delivered_before_stop = std::any_of(marks.begin(), marks.end(), [&](const auto& m) {
                return m.second > stop_asked - 1s && m.second <= stop_asked;
            });
            const auto waited_until = delivered_before_stop ? stop_asked + 1s : stop_asked;
            std::size_t heard = 0;
            for (const auto& [count, at] : marks)
                if (at <= waited_until) heard = count;
            const auto first = mic_reference->first_sample_at();
            ASSERT_TRUE(first.has_value()) << "parec of the microphone heard nothing";
            const double short_of_stop =
                std::chrono::duration<double>(stop_asked - *first).count() - static_cast<double>(heard) / 16000.0;
            const auto allowed_trailing = static_cast<std::size_t>(std::max(0.0, short_of_stop) * 16000) + 15;
            const std::string where = std::to_string(leading) + " zeros lead and " + std::to_string(trailing) +
                                      " close the track; by the stop's wait the source was " +
                                      std::to_string(short_of_stop) + " s short of the stop by parec's count\n" +
                                      holes.why;
            EXPECT_LT(leading, 16u) << where;
            EXPECT_LE(trailing, allowed_trailing) << where;
            EXPECT_LT(longest_zero_run(between_sounds(t.samples)), 16u) << where;
        }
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
    std::unique_ptr<test::ParecReference> system_reference;
    const json result = record(
        invoke, 12s,
        [&] { hold_up(invoke.pid(), 1s); },
        [&] { system_reference = reference_of("spk1.monitor"); });
    system_reference->stop();
    ASSERT_FALSE(result.is_null());
    const double duration = result["duration_sec"];
    const Track mic_track = track_of(result, "mic.wav.age");
    const Track system_track = track_of(result, "system.wav.age");
    EXPECT_NEAR(mic_track.seconds(), duration, 0.1);
    EXPECT_NEAR(system_track.seconds(), duration, 0.1);
    // The sink's sound went on through the stall, and the server kept it: all of it is in the
    // track, but where a starved player left the sink silent (parec hears that too).
    const auto holes = holes_beside(system_track.samples, *system_reference);
    EXPECT_EQ(holes.missing, 0u) << holes.why;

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

TEST_F(BurstySources, ATonesStopAndRestartLieInTheSystemTrackAsParecHeardThem) {
    auto player = play(40.0, 50);
    test::InvokeSession invoke(env());
    std::unique_ptr<test::ParecReference> reference;
    // One second in, once parec hears the tone (a parec started late on a loaded machine would
    // miss the stop), the tone stops for a second and a half: the sink plays silence until the
    // player writes again. parec at a short latency, so that what it heard is known at once.
    const auto heard = [&] {
        const auto s = reference->samples();
        return std::any_of(s.begin(), s.end(), [](std::int16_t v) { return v != 0; });
    };
    bool heard_before = false;
    const json result = record(
        invoke, 8s,
        [&] {
            heard_before = test::eventually(heard, audio_deadline);
            hold_up(player->pid(), 1500ms);
        },
        [&] { reference = reference_of("spk1.monitor", 20); });
    reference->stop();
    ASSERT_TRUE(heard_before) << "parec heard no tone within " << audio_deadline.count()
                              << " s: the player or the sound server fell behind\n" << pulse.log();
    ASSERT_FALSE(result.is_null());
    const Track ours = track_of(result, "system.wav.age");
    // The pause: the longest stretch of silence between the sounds, at least a second (the
    // hold-up less the player's 50 ms ahead). A player that a loaded machine starved elsewhere
    // leaves a shorter silence, which parec hears too and the hole count below allows.
    const auto pause_in = [](const std::vector<std::int16_t>& samples) {
        std::optional<std::size_t> longest;
        for (const auto& [at, n] : test::zero_runs(between_sounds(samples), 16000))
            if (!longest || n > *longest) longest = n;
        return longest;
    };
    const auto theirs = pause_in(reference->samples());
    const auto mine = pause_in(ours.samples);
    ASSERT_TRUE(theirs) << "parec did not hear the tone stop for a second in " << reference->samples().size()
                        << " samples";
    ASSERT_TRUE(mine) << "the system track does not hold the tone's stop";
    // Where the stop and the restart lie: the silence between them is as long as parec's, so
    // neither edge moved by more than 0.05 s.
    EXPECT_NEAR(static_cast<double>(*mine) / 16000.0, static_cast<double>(*theirs) / 16000.0, 0.05);
    const auto holes = holes_beside(ours.samples, *reference);
    EXPECT_EQ(holes.missing, 0u) << holes.why;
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

// Every thread of a process at `nice`.
void renice_all(pid_t pid, int nice) {
    const fs::path tasks = "/proc/" + std::to_string(pid) + "/task";
    std::error_code ec;
    for (const auto& t : fs::directory_iterator(tasks, ec))
        (void)setpriority(PRIO_PROCESS, static_cast<id_t>(std::stoi(t.path().filename().string())), nice);
}

TEST_F(BurstySources, AClientOrADaemonHeldUpAgainAndAgainLosesNothingParecReceivedAndWarnsOfNoSilence) {
    struct Case {
        const char* name;
        std::chrono::seconds length;
        bool starve = false;       // the client at nice 19 beside a busy loop on every core
        bool stop_client = false;  // 0.3 s stalls of the client every 2 s
        bool stop_daemon = false;  // and of the daemon
    };
    const std::vector<Case> cases = {
        {"the client stopped for 0.3 s every 2 s", 60s, false, true, false},
        {"the client starved beside a busy loop on every core", 20s, true, false, false},
        {"the daemon stopped for 0.3 s every 2 s", 20s, false, false, true},
    };
    auto player = play(200.0, 500);
    // A recorder on the microphone all along: the pipe source keeps reading, so what the
    // feeder wrote is what the device delivered at that instant, and its chunks say when the
    // daemon handed it on.
    auto keeps_reading = reference_of("mic1", 20);
    std::size_t fed_before = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto fed = signature(static_cast<std::size_t>(c.length.count() + 5) * 16000);
        const std::size_t base = fed_before;
        mic->feed(test::s16le_bytes(fed));
        fed_before += fed.size() * 2;
        test::InvokeSession invoke(env());
        auto reference = reference_of("spk1.monitor");
        const auto answer = invoke.call("start_recording", {{"meta", json::object()}});
        ASSERT_TRUE(answer.contains("ok")) << answer << pulse.log();
        const auto began = Steady::now();
        std::vector<std::unique_ptr<test::Process>> hogs;
        if (c.starve) {
            renice_all(invoke.pid(), 19);
            for (unsigned i = 0; i < std::thread::hardware_concurrency(); ++i)
                // One process each, killed by the test and ending by itself besides: a loop
                // under a wrapper (timeout, a shell) could outlive it and hold the test's output.
                hogs.push_back(std::make_unique<test::Process>(
                    "/usr/bin/python3",
                    std::vector<std::string>{"-c", "import time\nend = time.monotonic() + " +
                                                       std::to_string(c.length.count() + 5) +
                                                       "\nwhile time.monotonic() < end: pass"}));
        }
        for (auto cycle = began; cycle + 2s <= began + c.length; cycle += 2s) {
            std::this_thread::sleep_until(cycle + 1700ms);
            if (c.stop_client) ::kill(invoke.pid(), SIGSTOP);
            if (c.stop_daemon) pulse.freeze();
            std::this_thread::sleep_until(cycle + 2s);
            if (c.stop_client) ::kill(invoke.pid(), SIGCONT);
            if (c.stop_daemon) pulse.thaw();
            // The watchdog's events come in with the answers.
            invoke.call("recording_status");
        }
        for (auto& h : hogs) h->kill(SIGTERM);
        hogs.clear();
        const auto stop_asked = Steady::now();
        const auto stopped = invoke.call("stop_recording");
        reference->stop();
        ASSERT_TRUE(stopped.contains("ok")) << stopped << pulse.log();
        const json result = stopped["ok"];
        const double duration = result["duration_sec"];
        const Track mic_track = track_of(result, "mic.wav.age");
        const Track system_track = track_of(result, "system.wav.age");
        EXPECT_NEAR(mic_track.seconds(), duration, 0.1);
        EXPECT_NEAR(system_track.seconds(), duration, 0.1);

        // The system track has every sound parec received.
        const auto holes = holes_beside(system_track.samples, *reference);
        EXPECT_EQ(holes.missing, 0u) << holes.why;

        // The microphone track has the feeder's signature unbroken from its first sample on,
        // up to what the feeder had written by the stop.
        audio::Block expected;
        for (const auto v : fed) expected.push_back(audio::f32_to_i16(static_cast<float>(v) / 32768.0f));
        const auto start = mic_track.samples.begin() + 1;
        ASSERT_GT(mic_track.samples.size(), 65u);
        const auto in_expected = std::search(expected.begin(), expected.end(), start, start + 64);
        ASSERT_NE(in_expected, expected.end()) << "the microphone track does not begin in the signature";
        const auto first_fed = static_cast<std::size_t>(in_expected - expected.begin());
        std::size_t n = 0;
        while (start + static_cast<std::ptrdiff_t>(n) != mic_track.samples.end() && first_fed + n < expected.size() &&
               start[static_cast<std::ptrdiff_t>(n)] == expected[first_fed + n])
            ++n;
        // What the feeder wrote between the track's first sample and the stop (the stop waits
        // for sound on its way until the track is within a tenth of a second of it), and how
        // late the feeder was at its worst. The bound stays one 10 ms step of the feeder.
        std::size_t written = 0;
        double feeder_late = 0;
        std::optional<Steady::time_point> before;
        for (std::size_t k = first_fed; k < expected.size(); k += 160) {
            const auto at = mic->written_at(base + k * 2);
            if (!at || *at > stop_asked - 100ms) break;
            if (before) feeder_late = std::max(feeder_late, std::chrono::duration<double>(*at - *before).count() - 0.01);
            before = at;
            written = k - first_fed;
        }
        // What the daemon had handed parec of the same microphone by then: a daemon held up
        // keeps what the feeder wrote in the pipe, and hands it on only after.
        std::size_t delivered = 0;
        {
            const auto heard = keeps_reading->samples();
            const auto at_first = fed.begin() + static_cast<std::ptrdiff_t>(first_fed);
            const auto first_heard = std::find_end(heard.begin(), heard.end(), at_first, at_first + 64);
            ASSERT_NE(first_heard, heard.end()) << "parec of the microphone lacks the track's beginning";
            const auto from = static_cast<std::size_t>(first_heard - heard.begin());
            for (const auto& [count, at] : keeps_reading->marks())
                if (at <= stop_asked - 100ms && count > from) delivered = count - from;
        }
        EXPECT_GE(n + 160, std::min(written, delivered))
            << "the signature breaks off after " << static_cast<double>(n) / 16000.0 << " s; by the stop the feeder had written "
            << static_cast<double>(written) / 16000.0 << " s of it (at worst " << feeder_late
            << " s late) and parec had received " << static_cast<double>(delivered) / 16000.0 << " s\n"
            << client_log() << "\ndaemon log:\n" << pulse.log();
        for (const char* track : {"mic", "system"})
            EXPECT_FALSE(has_event(invoke.events, "tolmare://opname-spoor-stil", track))
                << track << " reported silent while it sounded\n" << client_log();
        EXPECT_EQ(invoke.finish(), 0);
        ASSERT_TRUE(mic->wait_fed(audio_deadline));
    }
    player->kill(SIGTERM);
    player->wait();
}

TEST_F(BurstySources, TheSystemTracksSoundBeginsWhereParecsFirstDataCameAlsoBehindALongBufferPlayer) {
    // A player at 2 s has handed the sink its next two seconds: any stream on the monitor,
    // parec too, gets its first data only then. The silence before it is the sound server's.
    // A recorder on the microphone all along: the pipe source keeps reading, so the instant the
    // feeder wrote a sample is the instant the device delivered it.
    auto keeps_reading = reference_of("mic1");
    std::size_t fed_before = 0;
    const auto fed = signature(10 * 16000);
    for (const int latency_ms : {20, 50, 2000}) {
        SCOPED_TRACE(std::to_string(latency_ms) + " ms player");
        auto player = play(30.0, latency_ms);
        std::this_thread::sleep_for(3s);
        test::InvokeSession invoke(env());
        ASSERT_TRUE(invoke.call("recording_status").contains("ok"));
        const std::size_t base = fed_before;
        mic->feed(test::s16le_bytes(fed));
        fed_before += fed.size() * 2;
        ASSERT_TRUE(test::eventually([&] { return mic->written_at(base + 16000).has_value(); }));
        // The same trigger: parec connects as the start is asked. The client's streams are
        // open by the time it answers.
        auto reference = reference_of("spk1.monitor");
        const auto answer = invoke.call("start_recording", {{"meta", json::object()}});
        const auto answered = Steady::now();
        ASSERT_TRUE(answer.contains("ok")) << answer << pulse.log();
        std::this_thread::sleep_for(4s);
        const auto stopped = invoke.call("stop_recording");
        reference->stop();
        ASSERT_TRUE(stopped.contains("ok")) << stopped << pulse.log();
        const Track mic_track = track_of(stopped["ok"], "mic.wav.age");
        const Track ours = track_of(stopped["ok"], "system.wav.age");

        const auto origin = origin_in(mic_track, fed, base);
        ASSERT_TRUE(origin) << "the microphone track does not begin in what the feeder wrote";
        const auto first_data = reference->first_data();
        ASSERT_TRUE(first_data);
        const auto first = std::find_if(ours.samples.begin(), ours.samples.end(), [](std::int16_t v) { return v != 0; });
        ASSERT_NE(first, ours.samples.end()) << "the system track heard nothing";
        const double ours_at = static_cast<double>(first - ours.samples.begin()) / 16000.0;
        const double theirs_at = std::chrono::duration<double>(*first_data - *origin).count();
        // Where parec's first sample lies by its own count: its first chunk alone may have been
        // read late on a busy machine.
        const double theirs_from = std::chrono::duration<double>(*reference->first_sample_at() - *origin).count();
        const std::string why = "parec's first data " +
                                std::to_string(std::chrono::duration<double>(*first_data - reference->started()).count()) +
                                " s after its start, its first sample at " + std::to_string(theirs_from) +
                                " s of the track, ours at " + std::to_string(ours_at) + " s\n" + client_log();
        // The client adds no silence of its own. Open before parec's first data, it had that
        // render of the sink too: its sound starts no later than parec's, or than the track's
        // own start where parec's came before it. Open only after it (a busy machine gives
        // parec the command's round trip as a head start), the sink's next render brings its
        // first sound, within the player's buffer of the open. Behind a short buffer that is
        // the track's whole leading silence.
        const double answered_at = std::chrono::duration<double>(answered - *origin).count();
        const double latest = answered <= *first_data ? std::max(theirs_at, 0.0) + 0.1
                                                      : std::max(answered_at, 0.0) + latency_ms / 1000.0 + 0.1;
        EXPECT_LE(ours_at, latest) << (latency_ms < 1000 ? "a short buffer leaves no leading silence\n" : "")
                                   << "the client answered at " << answered_at << " s of the track\n"
                                   << why;
        if (latency_ms >= 1000) {
            // Nor sooner: the sink holds both streams until the same render, so the client's
            // first sound lies where parec's does (a parec that connected late still had its
            // first data from that render; for a short buffer it would not).
            EXPECT_GE(ours_at, theirs_from - 0.1) << "the system track's sound begins before the server delivered it\n"
                                                  << why;
        }
        // Over the time parec covers the track holds the tone as parec received it.
        const auto holes = holes_beside(ours.samples, *reference,
                                        static_cast<std::size_t>(std::max(0.0, theirs_at) * 16000));
        EXPECT_EQ(holes.missing, 0u) << holes.why;
        player->kill(SIGTERM);
        player->wait();
        EXPECT_EQ(invoke.finish(), 0);
        ASSERT_TRUE(mic->wait_fed(audio_deadline));
    }
}

}  // namespace
}  // namespace tolmare::lib
