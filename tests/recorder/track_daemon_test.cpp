// The track writer on a real PulseAudio daemon of the test's own, on the machine's clock. Waits
// on real audio have generous deadlines; the only timed waits are the lengths of the scenarios
// themselves (a device gone for 4 s, a process killed 25 s in). Nothing here measures speed.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "audio/join_handle.h"
#include "audio/wav.h"
#include "common/files.h"
#include "recorder/track_writer.h"
#include "support/log_capture.h"
#include "support/process.h"
#include "support/pulse_daemon.h"
#include "support/temp_dir.h"

namespace tolmare::audio {
namespace {

using namespace std::chrono_literals;
using Steady = std::chrono::steady_clock;

constexpr auto audio_deadline = 30s;
// Set for the child process of the kill test: the folder it writes its track into.
constexpr const char* child_dir_variable = "TOLMARE_TRACK_CHILD_DIR";

struct TrackBytes {
    std::string bytes;
    std::uint32_t data_size = 0;  // as the header declares it
    std::uint64_t file_data() const { return bytes.size() - wav_header_bytes; }
};

TrackBytes read_track(const std::filesystem::path& path) {
    TrackBytes t;
    auto bytes = files::read_whole(path);
    EXPECT_TRUE(bytes.ok()) << path;
    if (!bytes || bytes->size() < wav_header_bytes) return t;
    t.bytes = std::move(*bytes);
    std::memcpy(&t.data_size, t.bytes.data() + wav_data_size_at, 4);
    return t;
}

std::vector<std::int16_t> samples_of(const TrackBytes& t) {
    std::vector<std::int16_t> out(t.file_data() / 2);
    std::memcpy(out.data(), t.bytes.data() + wav_header_bytes, out.size() * 2);
    return out;
}

double seconds(std::uint64_t samples) { return static_cast<double>(samples) / 16000.0; }

template <class Done>
bool wait_until(Done done, std::chrono::seconds deadline = audio_deadline) {
    const auto end = Steady::now() + deadline;
    while (!done()) {
        if (Steady::now() >= end) return false;
        std::this_thread::sleep_for(10ms);
    }
    return true;
}

TEST(TrackOnSoundServer, AMicrophoneGoneForFourSecondsLeavesItsSilenceAndComesBack) {
    test::PulseDaemon pulse;
    ASSERT_TRUE(pulse.ready()) << pulse.log();
    const test::PulseFormat format{"s16le", 16000, 1};
    auto mic = pulse.add_pipe_source("mic1", "Microfoon", format);
    ASSERT_TRUE(mic && pulse.pactl({"set-default-source", "mic1"})) << pulse.log();

    test::TempDir dir("tolmare-track");
    auto [report, started] = make_channel<Status>();
    TrackHandle handle{"mic", {}};
    auto stop = make_flag();
    TrackThreadArgs args{[report = report](Status s) { report.send(std::move(s)); },
                         dir / "mic.wav",
                         make_track_spec("mic", "mic.wav", false, true, std::nullopt,
                                         platform::make_sound_server_backend(pulse.server())),
                         stop,
                         make_flag(),
                         handle.weggevallen,
                         handle.weg,
                         handle.stil,
                         handle.verlies,
                         nullptr};
    report.reset();
    // Rung with the stop, as a recording's stop rings it.
    const auto bell = args.doorbell;
    test::LogCapture log("tolmare_client_lib::audio");
    auto thread = JoinHandle<TrackOutcome>::spawn("tolmare-audio-mic",
                                                  [&args] { return track_writer_loop(std::move(args)); });
    ASSERT_TRUE(thread.ok());

    // Three seconds of sound, no sample of it zero.
    const auto sound = test::s16le_bytes(std::vector<std::int16_t>(3 * 16000, 1000));
    mic->feed(sound);
    auto first = started.recv_for(audio_deadline);
    ASSERT_TRUE(first.value && first.value->ok()) << pulse.log();
    ASSERT_TRUE(mic->wait_fed(audio_deadline));
    const auto first_written = *mic->written_at(0);
    // How long the feeder itself took for each feed: the sound lasts that long, not 3 s, when
    // a busy machine holds the feeder up.
    const double first_feed = std::chrono::duration<double>(*mic->written_at(sound.size() - 1) - first_written).count();

    // Gone for four seconds: the loss is seen at once, `weg` two seconds after the last block.
    const std::uint32_t module = mic->module();
    mic.reset();
    const auto gone_at = Steady::now();
    ASSERT_TRUE(pulse.unload_module(module));
    EXPECT_TRUE(wait_until([&] { return handle.weg->load(); }));
    std::this_thread::sleep_until(gone_at + 4s);

    mic = pulse.add_pipe_source("mic1", "Microfoon", format);
    ASSERT_TRUE(mic && pulse.pactl({"set-default-source", "mic1"})) << pulse.log();
    // The writer opens it again at its next attempt (back-off up to 5 s); sound fed before
    // that would reach nobody.
    ASSERT_TRUE(wait_until([&] {
        const auto infos = log.infos();
        return std::any_of(infos.begin(), infos.end(),
                           [](const std::string& i) { return i.rfind("spoor mic: bron opnieuw opgebouwd", 0) == 0; });
    })) << testing::PrintToString(log.lines());
    mic->feed(sound);
    ASSERT_TRUE(mic->wait_fed(audio_deadline));
    EXPECT_TRUE(wait_until([&] { return !handle.weg->load(); })) << testing::PrintToString(log.lines());
    const auto last_written = *mic->written_at(sound.size() - 1);
    const double second_feed = std::chrono::duration<double>(last_written - *mic->written_at(0)).count();
    const auto stopped = Steady::now();
    stop->store(true);
    bell->ring();
    auto outcome = thread->join();
    const auto joined = Steady::now();
    ASSERT_TRUE(outcome && outcome->ok()) << (outcome ? outcome->error().full() : "afgebroken");

    // Real-time length: from the first sample fed to the stop, the gap as silence. The track
    // runs to the stop as the writer saw it (between the stop's ask and the writer's end), and
    // the pipe source gives nothing once its feed is out, so the time from the last sample fed
    // to the stop (long on a busy machine) ends the track as silence, but for the last tenth of
    // a second, which the writer leaves as the rest of a block.
    const TrackBytes track = read_track(dir / "mic.wav");
    EXPECT_EQ(track.data_size, track.file_data());
    const auto samples = samples_of(track);
    const auto since_first = [&](Steady::time_point t) { return std::chrono::duration<double>(t - first_written).count(); };
    const double fed_until = since_first(last_written);
    const std::string why = "the feeder took " + std::to_string(first_feed) + " s and " +
                            std::to_string(second_feed) + " s for its two 3 s feeds (more: it fell behind); " +
                            "the stop was asked " + std::to_string(since_first(stopped) - fed_until) +
                            " s after its last sample, the writer ended " + std::to_string(since_first(joined) - fed_until) +
                            " s after it\n" + testing::PrintToString(log.lines()) + "\ndaemon log:\n" + pulse.log();
    EXPECT_GE(seconds(samples.size()), since_first(stopped) - 0.3) << why;
    EXPECT_LE(seconds(samples.size()), since_first(joined) + 0.3) << why;
    auto sound_end = samples.end();
    while (sound_end != samples.begin() && sound_end[-1] == 0) --sound_end;
    const double tail = seconds(static_cast<std::uint64_t>(samples.end() - sound_end));
    EXPECT_LE(tail, since_first(joined) - fed_until + 0.1) << why;
    const auto zeros = static_cast<std::uint64_t>(std::count(samples.begin(), sound_end, 0));
    EXPECT_NEAR(seconds(zeros), fed_until - first_feed - second_feed, 0.3) << why;
    // The sound of both feeds lies whole before and after the silence: none of its samples
    // became silence, also where the track ends in silence after it.
    const auto heard = static_cast<std::uint64_t>(std::count_if(samples.begin(), samples.end(), [](std::int16_t v) { return v != 0; }));
    EXPECT_NEAR(seconds(heard), 2.0 * 3.0, 0.3) << why;
    ASSERT_GE(sound_end - samples.begin(), 4 * 16000) << why;
    EXPECT_EQ(std::count(samples.begin(), samples.begin() + 2 * 16000, 0), 0) << why;
    EXPECT_EQ(std::count(sound_end - 2 * 16000, sound_end, 0), 0) << why;

    // The loss once as an error (beside the stream's own error line).
    std::vector<std::string> lost;
    for (const auto& e : log.texts(spdlog::level::err))
        if (e.rfind("spoor ", 0) == 0) lost.push_back(e);
    ASSERT_EQ(lost.size(), 1u) << testing::PrintToString(log.lines());
    EXPECT_EQ(lost[0].rfind("spoor mic is weggevallen: ", 0), 0u) << lost[0];
    const auto warnings = log.warnings();
    const auto back = std::find_if(warnings.begin(), warnings.end(),
                                   [](const std::string& w) { return w.rfind("spoor mic hersteld na ", 0) == 0; });
    ASSERT_NE(back, warnings.end()) << testing::PrintToString(log.lines());
    const double outage = std::stod(back->substr(std::strlen("spoor mic hersteld na ")));
    EXPECT_GE(outage, 4.0);
    EXPECT_LE(outage, 12.0);
    EXPECT_TRUE(handle.weggevallen->load());
}

TEST(TrackOnSoundServer, AKilledWriterLeavesItsSamplesBehindARepairableHeader) {
    test::PulseDaemon pulse;
    ASSERT_TRUE(pulse.ready()) << pulse.log();
    ASSERT_TRUE(pulse.add_null_sink("spk1", "Luidspreker", {"s16le", 48000, 2})) << pulse.log();
    ASSERT_TRUE(pulse.pactl({"set-default-sink", "spk1"}));
    test::TempDir dir("tolmare-track");

    auto env = pulse.env();
    env[child_dir_variable] = dir.path().string();
    test::Process child("/proc/self/exe", {"--gtest_filter=TrackKillChild.WritesUntilKilled"}, env);
    std::optional<std::string> line;
    while ((line = child.read_line()) && *line != "gestart" && line->rfind("mislukt", 0) != 0) {
    }
    ASSERT_EQ(line, "gestart") << pulse.log();
    std::this_thread::sleep_until(Steady::now() + 25s);
    child.kill(SIGKILL);
    EXPECT_EQ(child.wait(), 128 + SIGKILL);

    const TrackBytes track = read_track(dir.path() / "system.wav");
    // Lost at most: the packet the server was still filling (half a second: a playback device
    // delivers no more often), what the writer held for its next turn (up to a second) and the
    // stream's own start after "gestart", which a busy daemon makes slow. The header counts
    // what its last rewrite saw, at the writer's first turn 20 s in: the turn does not wait
    // for a packet, so the one on its way (half a second) and the stream's start are missing.
    EXPECT_GE(seconds(track.file_data() / 2), 23.0);
    EXPECT_GE(seconds(track.data_size / 2), 19.0);
    EXPECT_LE(track.data_size, track.file_data());
    // The canonical header but for its sizes, which a repair takes from the length.
    const auto repaired = wav_header(16000, static_cast<std::uint32_t>(track.file_data()));
    std::string bytes = track.bytes;
    std::memcpy(bytes.data(), repaired.data(), repaired.size());
    EXPECT_EQ(track.bytes.substr(8, 32), bytes.substr(8, 32));
    auto wav = read_wav({reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()});
    ASSERT_TRUE(wav.ok()) << wav.error().full();
    EXPECT_EQ(wav->data.size(), track.file_data());
}

// Runs only as the child of the test above: one loopback track until it is killed.
TEST(TrackKillChild, WritesUntilKilled) {
    const char* dir = std::getenv(child_dir_variable);
    if (!dir) GTEST_SKIP() << "only as a child process";
    TrackThreadArgs args{[](Status s) {
                             std::cout << (s.ok() ? std::string("gestart") : "mislukt: " + s.error().full())
                                       << std::endl;
                         },
                         std::filesystem::path(dir) / "system.wav",
                         make_track_spec("system", "system.wav", true, false, std::nullopt,
                                         platform::make_sound_server_backend(std::nullopt)),
                         make_flag(),
                         make_flag(),
                         make_flag(),
                         make_flag(),
                         make_flag()};
    auto outcome = track_writer_loop(std::move(args));
    FAIL() << (outcome.ok() ? std::string("ended") : outcome.error().full());
}

}  // namespace
}  // namespace tolmare::audio
