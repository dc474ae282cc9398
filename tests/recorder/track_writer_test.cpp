// The track writer on the fake capture layer and a fake clock: every schedule runs exactly,
// on the test's own thread, in a few milliseconds.

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fmt/format.h>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "audio/wav.h"
#include "common/files.h"
#include "recorder/sample_clock.h"
#include "recorder/track_writer.h"
#include "support/fake_audio_backend.h"
#include "support/fake_clock.h"
#include "support/log_capture.h"
#include "support/temp_dir.h"

namespace tolmare::audio {
namespace {

using namespace std::chrono_literals;
using std::chrono::nanoseconds;
using platform::Flow;
using platform::SampleFormat;
using test::FakeAudioBackend;

constexpr std::uint64_t per_10ms = 160;  // track samples in 10 ms

std::uint64_t samples_in(nanoseconds d) { return static_cast<std::uint64_t>(d.count()) * 16 / 1'000'000; }

// Actions at instants of a fake clock, run while the loop under test waits for a block or
// sleeps; it runs on the test's thread and never really waits.
class Timeline {
public:
    Timeline() {
        clock.on_sleep = [this] { run_due(); };
    }

    test::FakeClock clock;

    nanoseconds now() const { return clock.mono; }
    void at(nanoseconds t, std::function<void()> action) { events_.emplace(t, std::move(action)); }
    // `action` at from, from + period, ... before `to`.
    void every(nanoseconds from, nanoseconds period, nanoseconds to, std::function<void()> action) {
        if (from >= to) return;
        at(from, [this, from, period, to, action] {
            action();
            every(from + period, period, to, action);
        });
    }

    // The wait of the loop: a block that is there comes at once, a ring of the bell ends it;
    // else time runs to the next action or to the time-out.
    BlockWait wait() {
        return [this](Receiver<TimedBlock>& blocks, nanoseconds timeout, Doorbell& bell,
                      std::uint32_t seen) -> Receiver<TimedBlock>::Received {
            const nanoseconds deadline = clock.mono + timeout;
            for (;;) {
                if (auto block = blocks.try_recv()) return {std::move(block), false};
                if (blocks.senders_gone()) return {std::nullopt, true};
                if (bell.rings() != seen) return {std::nullopt, false};
                if (events_.empty() || events_.begin()->first > deadline) {
                    move_to(deadline);
                    return {std::nullopt, false};
                }
                run_first();
            }
        };
    }

private:
    void move_to(nanoseconds t) {
        if (t > clock.mono) clock.advance(t - clock.mono);
    }
    void run_first() {
        auto first = events_.begin();
        move_to(first->first);
        auto action = std::move(first->second);
        events_.erase(first);
        action();
    }
    void run_due() {
        while (!events_.empty() && events_.begin()->first <= clock.mono) run_first();
    }

    std::multimap<nanoseconds, std::function<void()>> events_;
};

struct WavFile {
    std::uint32_t riff_size = 0;
    std::uint32_t data_size = 0;
    std::string header;
    std::vector<std::int16_t> samples;  // everything after the header

    std::uint64_t zeros() const { return static_cast<std::uint64_t>(std::count(samples.begin(), samples.end(), 0)); }
};

WavFile read_track(const std::filesystem::path& path) {
    auto bytes = files::read_whole(path);
    EXPECT_TRUE(bytes.ok()) << path;
    WavFile wav;
    if (!bytes || bytes->size() < wav_header_bytes) return wav;
    wav.header = bytes->substr(0, wav_header_bytes);
    std::memcpy(&wav.riff_size, bytes->data() + wav_riff_size_at, 4);
    std::memcpy(&wav.data_size, bytes->data() + wav_data_size_at, 4);
    wav.samples.resize((bytes->size() - wav_header_bytes) / 2);
    std::memcpy(wav.samples.data(), bytes->data() + wav_header_bytes, wav.samples.size() * 2);
    return wav;
}

std::string as_text(const std::array<std::uint8_t, wav_header_bytes>& header) {
    return std::string(header.begin(), header.end());
}

// The header describes exactly the samples that are in the file.
void expect_complete_header(const WavFile& wav) {
    EXPECT_EQ(wav.header, as_text(wav_header(16000, static_cast<std::uint32_t>(wav.samples.size() * 2))));
}

std::size_t count_of(const std::vector<std::string>& lines, const std::string& line) {
    return static_cast<std::size_t>(std::count(lines.begin(), lines.end(), line));
}

// One track writer on the fake capture layer and the fake clock. Microphones and speakers
// deliver 16 kHz mono 16-bit packets, so blocks keep their length through the conversion,
// except that each stream's resampler keeps back its very last sample.
struct Track {
    static constexpr platform::StreamFormat track_format{SampleFormat::i16, 1, 16000};

    test::TempDir dir{"tolmare-track"};
    std::shared_ptr<FakeAudioBackend> audio = std::make_shared<FakeAudioBackend>();
    Timeline time;
    std::optional<TrackSpec> spec;
    SharedFlag stop = make_flag(), paused = make_flag();
    std::shared_ptr<Doorbell> doorbell = std::make_shared<Doorbell>();
    SharedFlag weggevallen = make_flag(), weg = make_flag(), stil = make_flag(), verlies = make_flag();
    std::shared_ptr<TrackTimes> times;  // none: the track keeps its own time
    std::vector<std::pair<nanoseconds, Status>> reports;
    files::Hooks hooks = files::default_hooks();
    std::uint64_t max_data_bytes = wav_max_data_bytes;

    void microphone() {
        audio->add_microphone("mic1", "Microfoon", track_format);
        audio->set_default(Flow::capture, "mic1");
        spec.emplace(make_track_spec("mic", "mic.wav", false, true, std::nullopt, audio));
    }
    void loopback(int speakers = 1) {
        for (int i = 1; i <= speakers; ++i) audio->add_speaker("spk" + std::to_string(i), "Luidspreker", track_format);
        audio->set_default(Flow::render, "spk1");
        spec.emplace(make_track_spec("system", "system.wav", true, false, std::nullopt, audio));
    }
    std::filesystem::path path() const { return dir / spec->file; }

    // One packet of `n` samples of `value` at `t`, as a device that hands over much at once.
    void push_at(const std::string& device, nanoseconds t, std::size_t n, std::int16_t value = 1000) {
        time.at(t, [this, device, n, value] {
            if (auto stream = audio->last_stream(device))
                stream->push_samples<std::int16_t>(std::vector<std::int16_t>(n, value));
        });
    }
    // Packets of 10 ms of `value` from the device's newest stream, while it lives.
    void feed(const std::string& device, nanoseconds from, nanoseconds to, std::int16_t value = 1000) {
        time.every(from, 10ms, to, [this, device, value] {
            if (auto stream = audio->last_stream(device))
                stream->push_samples<std::int16_t>(std::vector<std::int16_t>(per_10ms, value));
        });
    }
    // The stream fails with one last packet, so the writer sees the failure at `t`.
    void fail_stream_at(const std::string& device, nanoseconds t) {
        time.at(t, [this, device] {
            auto stream = audio->last_stream(device);
            stream->push_samples<std::int16_t>(std::vector<std::int16_t>(per_10ms, 1000));
            stream->raise_error("Entity killed");
        });
    }
    // As the recording sets its stop and pause: the flag, then the bell.
    void set_at(nanoseconds t, SharedFlag flag, bool value) {
        time.at(t, [this, flag, value] {
            flag->store(value);
            doorbell->ring();
        });
    }
    // `flag` as it is at each instant.
    std::shared_ptr<std::map<nanoseconds, bool>> watch(SharedFlag flag, const std::vector<nanoseconds>& instants) {
        auto seen = std::make_shared<std::map<nanoseconds, bool>>();
        for (auto t : instants) time.at(t, [seen, flag, t] { (*seen)[t] = flag->load(); });
        return seen;
    }

    TrackOutcome run(nanoseconds stop_at) {
        set_at(stop_at, stop, true);
        TrackThreadArgs args{[this](Status s) { reports.emplace_back(time.now(), std::move(s)); },
                             path(),
                             *spec,
                             stop,
                             paused,
                             weggevallen,
                             weg,
                             stil,
                             verlies,
                             times,
                             doorbell};
        return track_writer_loop(std::move(args), TrackWriterEnv{&time.clock, {}, time.wait(), &hooks, max_data_bytes});
    }
};

TEST(SampleClock, InsertsSilenceOnlyWhenTheTrackLagsMoreThanATenthOfASecond) {
    struct Case {
        nanoseconds now;
        std::uint64_t written, extra;
        std::uint64_t missing, written_after;
    };
    const std::vector<Case> cases = {
        {1s, 14400, 0, 0, 14400},            // exactly 100 ms behind: in time
        {1s, 14399, 0, 1601, 16000},         // one more: caught up completely
        {1s, 14000, 400, 0, 14000},          // the new samples close the gap
        {1s, 10000, 300, 5700, 15700},       // silence before the new samples
        {1s + 62500ns, 0, 0, 16001, 16001},  // whole samples only
        {-1s, 0, 0, 0, 0},                   // before the start
        {0s, 20000, 0, 0, 20000},            // ahead of its clock
        {24h * 36500, 0, 0, 50'457'600'000'000ull, 50'457'600'000'000ull},  // a century: no overflow
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.now.count());
        SampleClock clock{RecInstant(0s), c.written, 16000};
        EXPECT_EQ(sample_clock_missing(clock, RecInstant(c.now), c.extra), c.missing);
        EXPECT_EQ(clock.written, c.written_after);
    }
}

TEST(TrackWriter, WritesTheCanonicalHeaderEmptyAtOnceAndFilledAtTheEnd) {
    // RIFF, 36, WAVE, "fmt ", 16, PCM, 1 channel, 16000 Hz, 32000 B/s, 2, 16 bits, data, 0.
    const std::string empty(
        "RIFF\x24\0\0\0WAVEfmt \x10\0\0\0\x01\0\x01\0\x80\x3e\0\0\0\x7d\0\0\x02\0\x10\0data\0\0\0\0",
        wav_header_bytes);
    Track track;
    track.loopback();
    std::optional<WavFile> at_start;
    track.time.at(50ms, [&] { at_start = read_track(track.path()); });
    track.feed("spk1", 0ms, 1s);
    auto outcome = track.run(1s);
    ASSERT_TRUE(outcome.ok()) << outcome.error().full();
    EXPECT_EQ(*outcome, track.path());
    ASSERT_TRUE(at_start);
    EXPECT_EQ(at_start->header, empty);

    const WavFile done = read_track(track.path());
    EXPECT_EQ(done.samples.size(), 16000u - 1);
    EXPECT_EQ(done.riff_size, 36 + 31998u);
    EXPECT_EQ(done.data_size, 31998u);
    EXPECT_EQ(done.header.substr(8, 32), empty.substr(8, 32));
    EXPECT_EQ(std::filesystem::status(track.path()).permissions(),
              std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
}

TEST(TrackWriter, ReportsTheStartOnceAtTheRightMoment) {
    struct Case {
        const char* name;
        bool microphone;
        bool first_open_fails;
        bool create_fails;
        std::optional<nanoseconds> first_block;
        std::optional<nanoseconds> reported_at;  // none: no report at all
        std::string error;                       // of the report and the outcome ({} the path); empty: success
        bool file_left;
    };
    const std::vector<Case> cases = {
        // Its first block may be the start of a backlog that comes at once: the place of the
        // delivery is known when the next block comes at the device's pace, 10 ms on.
        {"microphone once its first delivery has its place", true, false, false, 700ms, 710ms, "", true},
        {"microphone that never delivers", true, false, false, std::nullopt, std::nullopt, "", true},
        {"loopback right after the open", false, false, false, std::nullopt, 0ms, "", true},
        {"first open fails", true, true, false, std::nullopt, 0ms, "default microfoon-config ophalen: kapot", false},
        {"file cannot be made", true, false, true, std::nullopt, 0ms, "WAV maken: {}: Permission denied (os error 13)",
         false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Track track;
        if (c.microphone)
            track.microphone();
        else
            track.loopback();
        if (c.first_open_fails) track.audio->fail_format("mic1", "kapot");
        if (c.create_fails)
            track.hooks.fault = [](files::Step step, const std::filesystem::path&) {
                return step == files::Step::open ? EACCES : 0;
            };
        if (c.first_block) track.feed("mic1", *c.first_block, 2s);
        auto outcome = track.run(2s);

        const std::string error = fmt::format(fmt::runtime(c.error), track.path().string());
        ASSERT_EQ(track.reports.size(), c.reported_at ? 1u : 0u);
        if (c.reported_at) {
            EXPECT_EQ(track.reports[0].first, *c.reported_at);
            EXPECT_EQ(track.reports[0].second.ok(), error.empty());
            if (!error.empty()) {
                EXPECT_EQ(track.reports[0].second.error().full(), error);
            }
        }
        EXPECT_EQ(outcome.ok(), error.empty());
        if (!outcome) {
            EXPECT_EQ(outcome.error().full(), error);
        }
        EXPECT_EQ(std::filesystem::exists(track.path()), c.file_left);
    }
}

TEST(TrackWriter, RetriesTheOpenWithBackOffAfterALossAndAfterAChange) {
    struct Case {
        const char* name;
        bool change;
        std::vector<nanoseconds> attempts;  // after the loss or change at 2 s
    };
    const std::vector<Case> cases = {
        {"loss", false, {1s, 2s, 4s, 8s, 13s}},
        {"change", true, {100ms, 1100ms, 3100ms, 7100ms, 12100ms}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Track track;
        track.microphone();
        track.audio->add_microphone("mic2", "Andere microfoon", Track::track_format);
        std::vector<nanoseconds> builds;
        track.audio->on_build = [&](const platform::Endpoint&) { builds.push_back(track.time.now() - 2s); };
        track.feed("mic1", 0ms, 20s);
        if (c.change) {
            // Seen at the device check two seconds after the open; the new default never opens.
            track.time.at(1500ms, [&] {
                track.audio->set_default(Flow::capture, "mic2");
                track.audio->fail_build("mic2", "kapot");
            });
        } else {
            track.fail_stream_at("mic1", 2s);
            track.time.at(2s, [&] { track.audio->fail_build("mic1", "kapot"); });
        }
        test::LogCapture log("tolmare_client_lib::audio");
        auto outcome = track.run(16s);
        ASSERT_TRUE(outcome.ok()) << outcome.error().full();
        ASSERT_FALSE(builds.empty());
        EXPECT_EQ(std::vector<nanoseconds>(builds.begin() + 1, builds.end()), c.attempts);
        EXPECT_EQ(count_of(log.warnings(), "spoor mic: bron nog niet terug: input-stream bouwen: kapot"), 1u)
            << testing::PrintToString(log.lines());
    }
}

TEST(TrackWriter, SetsWegAfterTwoSecondsWithoutTheSourceAndNotBefore) {
    struct Case {
        const char* name;
        bool change;  // else the stream fails
        bool reopens;
        bool weg_before, weg_after, weggevallen;
        std::vector<std::string> lines;
    };
    const std::vector<Case> cases = {
        {"lost and not back",
         false,
         false,
         false,
         true,
         true,
         {"error|audiostream-fout: Entity killed",
          "warning|spoor mic: de audiostream meldde een fout; Tolmare probeert de bron opnieuw",
          "error|spoor mic is weggevallen: de audiostream meldde een fout",
          "warning|spoor mic: bron nog niet terug: input-stream bouwen: kapot"}},
        {"changed and open again at once",
         true,
         true,
         false,
         false,
         false,
         {"info|spoor mic: ander audioapparaat gekozen; de bron wordt opnieuw opgebouwd",
          "info|spoor mic: bron opnieuw opgebouwd (ander audioapparaat gekozen)"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Track track;
        track.microphone();
        track.audio->add_microphone("mic2", "Andere microfoon", Track::track_format);
        track.feed("mic1", 0ms, 10s);
        track.feed("mic2", 0ms, 10s);
        if (c.change)
            track.time.at(1500ms, [&] { track.audio->set_default(Flow::capture, "mic2"); });
        else
            track.fail_stream_at("mic1", 2s);
        if (!c.reopens) track.time.at(2s, [&] { track.audio->fail_build("mic1", "kapot"); });
        // The outage step at 4 s, two seconds after the last block, sets it.
        auto weg = track.watch(track.weg, {3950ms, 4050ms});
        test::LogCapture log("tolmare_client_lib::audio");
        auto outcome = track.run(5s);
        ASSERT_TRUE(outcome.ok()) << outcome.error().full();
        EXPECT_EQ((*weg)[3950ms], c.weg_before);
        EXPECT_EQ((*weg)[4050ms], c.weg_after);
        EXPECT_EQ(track.weggevallen->load(), c.weggevallen);
        std::vector<std::string> lines;
        for (const auto& l : log.lines()) lines.push_back(l.substr(l.find('|') + 1));
        EXPECT_EQ(lines, c.lines);
    }
}

TEST(TrackWriter, KeepsWegAcrossReopensOfAMicrophoneThatDeliversNothingUntilItsFirstBlock) {
    Track track;
    track.microphone();
    // Blocks until 3 s; the opens at 9 s and 15 s bring none; the one at 15 s delivers from 17 s.
    track.feed("mic1", 0ms, 3s);
    track.feed("mic1", 17s, 20s, 2000);
    auto weg = track.watch(track.weg, {8050ms, 8150ms, 9500ms, 14500ms, 16950ms, 17005ms});
    test::LogCapture log("tolmare_client_lib::audio");
    auto outcome = track.run(20s);
    ASSERT_TRUE(outcome.ok()) << outcome.error().full();

    const std::map<nanoseconds, bool> expected = {{8050ms, false}, {8150ms, true},   {9500ms, true},
                                                  {14500ms, true}, {16950ms, true}, {17005ms, false}};
    EXPECT_EQ(*weg, expected);
    const auto warnings = log.warnings();
    EXPECT_EQ(count_of(log.texts(spdlog::level::err), "spoor mic is weggevallen: geen geluid meer ontvangen"), 1u);
    EXPECT_EQ(count_of(warnings, "spoor mic: geen geluid meer ontvangen; Tolmare probeert de bron opnieuw"), 2u);
    EXPECT_EQ(count_of(log.infos(), "spoor mic: bron opnieuw opgebouwd (geen geluid meer ontvangen)"), 2u);
    EXPECT_EQ(count_of(warnings, "spoor mic hersteld na 14.0 s"), 1u) << testing::PrintToString(log.lines());

    // Real-time length, silent from the end of the last block at 3 s to the first, which
    // arrived at 17 s with the 10 ms before it.
    const WavFile wav = read_track(track.path());
    expect_complete_header(wav);
    EXPECT_NEAR(static_cast<double>(wav.samples.size()), 20.0 * 16000, 1600);
    EXPECT_NEAR(static_cast<double>(wav.zeros()), 14.01 * 16000, 1600);
    EXPECT_NE(wav.samples[samples_in(2980ms)], 0);
    EXPECT_EQ(wav.samples[samples_in(3010ms)], 0);
    EXPECT_EQ(wav.samples[samples_in(16985ms)], 0);
    EXPECT_NE(wav.samples[samples_in(16995ms)], 0);
}

TEST(TrackWriter, AFiveSecondGapIsALossOnTheMicrophoneOnly) {
    for (const bool microphone : {true, false}) {
        SCOPED_TRACE(microphone ? "microphone" : "loopback");
        Track track;
        const std::string device = microphone ? "mic1" : "spk1";
        if (microphone)
            track.microphone();
        else
            track.loopback();
        track.feed(device, 0ms, 2s);
        track.feed(device, 7500ms, 10s);
        test::LogCapture log("tolmare_client_lib::audio");
        auto outcome = track.run(10s);
        ASSERT_TRUE(outcome.ok()) << outcome.error().full();
        const std::string loss =
            "spoor " + track.spec->name + ": geen geluid meer ontvangen; Tolmare probeert de bron opnieuw";
        EXPECT_EQ(count_of(log.warnings(), loss), microphone ? 1u : 0u);
        EXPECT_EQ(track.weggevallen->load(), microphone);
        // Either way the gap is silence of its own length; the microphone's lasts until its
        // stream is open again at 8 s.
        const WavFile wav = read_track(track.path());
        EXPECT_NEAR(static_cast<double>(wav.samples.size()), 10.0 * 16000, 1600);
        EXPECT_NEAR(static_cast<double>(wav.zeros()), (microphone ? 6.0 : 5.5) * 16000, 1600);
    }
}

TEST(TrackWriter, MarksThreeSecondsOfZerosAsSilentOnceAndClearsItWithTheFirstSound) {
    Track track;
    track.microphone();
    track.feed("mic1", 0ms, 1s);
    track.feed("mic1", 1s, 5s, 0);
    track.feed("mic1", 5s, 6s);
    // The first zero block still carries the last sound sample: three seconds of zeros are
    // there with the block at 4.00 s.
    auto stil = track.watch(track.stil, {3995ms, 4005ms, 4995ms, 5005ms});
    test::LogCapture log("tolmare_client_lib::audio");
    auto outcome = track.run(6s);
    ASSERT_TRUE(outcome.ok()) << outcome.error().full();
    const std::map<nanoseconds, bool> expected = {{3995ms, false}, {4005ms, true}, {4995ms, true}, {5005ms, false}};
    EXPECT_EQ(*stil, expected);
    EXPECT_EQ(log.warnings(),
              std::vector<std::string>{"spoor mic: de microfoon levert alleen stilte (gedempt of geblokkeerd?)"});
    EXPECT_EQ(log.infos(), std::vector<std::string>{"spoor mic: de microfoon levert weer geluid"});
}

TEST(TrackWriter, SilenceIsCountedInSamplesNotInTheTimeTheyTookToCome) {
    Track track;
    track.audio->set_kept_unread(10s);
    track.microphone();
    // A second of zeros at the device's pace, then the machine holds everything up until
    // 4.5 s: the backlog brings 1.5 s more zeros and a second of sound at once. The last zeros
    // come 3.5 s after the first, but there are 2.5 s of them.
    track.feed("mic1", 0ms, 1s);
    track.feed("mic1", 1s, 2s, 0);
    track.time.at(4500ms, [&] {
        for (int i = 0; i < 250; ++i)
            track.audio->last_stream("mic1")->push_samples<std::int16_t>(
                std::vector<std::int16_t>(per_10ms, i < 150 ? 0 : 1000));
    });
    track.feed("mic1", 4510ms, 6s);
    auto stil = track.watch(track.stil, {4505ms, 5s});
    test::LogCapture log("tolmare_client_lib::audio");
    auto outcome = track.run(6s);
    ASSERT_TRUE(outcome.ok()) << outcome.error().full();
    const std::map<nanoseconds, bool> expected = {{4505ms, false}, {5s, false}};
    EXPECT_EQ(*stil, expected) << "2.5 s of zeros are no 3 s of silence";
    EXPECT_TRUE(log.warnings().empty()) << testing::PrintToString(log.lines());
}

TEST(TrackWriter, APauseAddsNeitherSamplesNorSilence) {
    for (const bool microphone : {true, false}) {
        SCOPED_TRACE(microphone ? "microphone fed throughout" : "loopback fed nothing");
        Track track;
        if (microphone) {
            track.microphone();
            track.feed("mic1", 0ms, 40s);
        } else {
            track.loopback();
        }
        track.set_at(5s, track.paused, true);
        track.set_at(35s, track.paused, false);
        auto outcome = track.run(40s);
        ASSERT_TRUE(outcome.ok()) << outcome.error().full();
        const WavFile wav = read_track(track.path());
        expect_complete_header(wav);
        if (microphone) {
            EXPECT_EQ(wav.samples.size(), 1000 * per_10ms - 1);  // the blocks outside the pause
            EXPECT_EQ(wav.zeros(), 0u);
        } else {
            // Running time less the pause, to within 100 ms.
            EXPECT_NEAR(static_cast<double>(wav.samples.size()), 10.0 * 16000, 1600);
        }
    }
}

// Stands in for the loopback mixer: every 20 ms it hands the writer the samples of the
// recording clock since its start, less 100 ms, each block stamped with the instant of its
// last sample, as the real one does when every device keeps pace.
struct SteadyMixer {
    explicit SteadyMixer(Timeline& t) : time(&t) {}

    Timeline* time;
    std::optional<MixerInputs> inputs;
    nanoseconds started{0};
    std::uint64_t produced = 0;

    MixerStart start() {
        return [this](MixerInputs in) -> Result<MixerThread> {
            inputs.emplace(std::move(in));
            started = time->now();
            produced = 0;
            return MixerThread();
        };
    }
    void tick() {
        if (!inputs || inputs->stop->load()) return;
        const std::uint64_t t = samples_in(time->now() - started);
        const std::uint64_t target = t > 1600 ? t - 1600 : 0;
        if (target <= produced) return;
        inputs->sender.send(TimedBlock{Block(target - produced, 1000),
                                       RecInstant(started + nanoseconds(target * 62500))});
        produced = target;
    }
};

TEST(TrackWriter, AMixersBlocksGoWhereTheirStampsSayAlsoAfterARebuild) {
    Track track;
    track.loopback(2);
    SteadyMixer mixer(track.time);
    track.spec->opener.start_mixer = mixer.start();
    track.time.every(20ms, 20ms, 10s, [&] { mixer.tick(); });
    // A third device: the change is seen at the device check at 4 s, the rebuild comes 100 ms later.
    track.time.at(3s, [&] { track.audio->add_speaker("spk3", "Luidspreker", Track::track_format); });
    test::LogCapture log("tolmare_client_lib::audio");
    auto outcome = track.run(6s);
    ASSERT_TRUE(outcome.ok()) << outcome.error().full();
    ASSERT_EQ(count_of(log.infos(), "spoor system: ander audioapparaat gekozen; de bron wordt opnieuw opgebouwd"), 1u);

    // What each mixer emitted in its place, its lag not turned into silence; silence only for
    // the time no mixer covered: the first one's last 100 ms, the 100 ms until the second, and
    // the second one's lag at the stop (this stand-in hands nothing over when stopped), so the
    // file ends at the stop. The stop at 6 s wakes the writer before the second's tick then.
    const WavFile wav = read_track(track.path());
    const std::uint64_t first = samples_in(4s) - 1600, second = samples_in(1880ms) - 1600, gap = 3200;
    const std::uint64_t end = samples_in(6s);
    EXPECT_EQ(wav.samples.size(), end);
    EXPECT_EQ(wav.zeros(), end - first - second);
    const auto zeros_in = [&](std::uint64_t from, std::uint64_t to) {
        return std::count(wav.samples.begin() + static_cast<std::ptrdiff_t>(from),
                          wav.samples.begin() + static_cast<std::ptrdiff_t>(to), 0);
    };
    EXPECT_EQ(zeros_in(0, first), 0);
    EXPECT_EQ(zeros_in(first + gap, first + gap + second), 0);
}

TEST(TrackWriter, SoundHeldUpOnTheWayIsLateNotMissing) {
    Track track;
    track.microphone();
    // A second in which nothing arrives (the machine held the stream back), then that second
    // at once, then on at the device's pace.
    track.feed("mic1", 0ms, 3s, 1000);
    track.time.at(4s, [&] {
        for (int i = 0; i < 100; ++i)
            track.audio->last_stream("mic1")->push_samples<std::int16_t>(std::vector<std::int16_t>(per_10ms, 2000));
    });
    track.feed("mic1", 4010ms, 8s, 3000);
    test::LogCapture log("tolmare_client_lib::audio");
    auto outcome = track.run(8s);
    ASSERT_TRUE(outcome.ok()) << outcome.error().full();

    const WavFile wav = read_track(track.path());
    expect_complete_header(wav);
    EXPECT_EQ(wav.samples.size(), 799 * per_10ms - 1) << "every packet, nothing added";
    EXPECT_EQ(wav.zeros(), 0u);
    // Each value as the conversion gives it back (n / 32768 × 32767, truncated).
    EXPECT_EQ(wav.samples[samples_in(2s)], 999);
    EXPECT_EQ(wav.samples[samples_in(3500ms)], 1999) << "the held-up second where it was recorded";
    EXPECT_EQ(wav.samples[samples_in(6s)], 2999);
    EXPECT_TRUE(log.warnings().empty()) << testing::PrintToString(log.lines());
    EXPECT_FALSE(track.verlies->load());
}

TEST(TrackWriter, AStreamThatCountsItsSamplesKeepsSoundThatStaysLateAndLosesOnlyWhatItsServerDropped) {
    {
        SCOPED_TRACE("a busy machine: from 2 s on every packet comes 150 ms late");
        Track track;
        track.audio->set_kept_unread(10s);
        track.microphone();
        track.feed("mic1", 0ms, 2s, 1000);
        track.feed("mic1", 2150ms, 9150ms, 2000);
        test::LogCapture log("tolmare_client_lib::audio");
        auto outcome = track.run(8s);
        ASSERT_TRUE(outcome.ok()) << outcome.error().full();
        const WavFile wav = read_track(track.path());
        expect_complete_header(wav);
        EXPECT_EQ(wav.zeros(), 0u) << "late is not lost";
        // Up to the stop, less what is still on its way when the track is within a tenth of a
        // second of it.
        EXPECT_GE(wav.samples.size(), samples_in(7900ms));
        EXPECT_LE(wav.samples.size(), samples_in(8s));
        EXPECT_EQ(wav.samples[samples_in(2s) - 2], 999);
        EXPECT_EQ(wav.samples[samples_in(2s) + 1], 1999) << "the late sound right after the sound before it";
        EXPECT_TRUE(log.warnings().empty()) << testing::PrintToString(log.lines());
        EXPECT_FALSE(track.verlies->load());
    }
    {
        SCOPED_TRACE("a client held up two seconds whose server keeps one: what it dropped is silence");
        Track track;
        track.audio->set_kept_unread(1s);
        track.microphone();
        track.feed("mic1", 0ms, 2s, 1000);
        // The server kept the oldest second (2 to 3 s) and hands it over at once at 4 s; it
        // dropped the rest up to the next packet, which holds the sound from 4.01 s on.
        track.time.at(4s, [&] {
            for (int i = 0; i < 100; ++i)
                track.audio->last_stream("mic1")->push_samples<std::int16_t>(std::vector<std::int16_t>(per_10ms, 2000));
        });
        track.feed("mic1", 4010ms, 9s, 3000);
        test::LogCapture log("tolmare_client_lib::audio");
        auto outcome = track.run(8s);
        ASSERT_TRUE(outcome.ok()) << outcome.error().full();
        const WavFile wav = read_track(track.path());
        expect_complete_header(wav);
        EXPECT_EQ(wav.samples.size(), samples_in(8s) - 1);
        EXPECT_EQ(wav.samples[samples_in(2500ms)], 1999) << "what the server kept, where it was recorded";
        EXPECT_EQ(wav.samples[samples_in(3500ms)], 0);
        EXPECT_EQ(wav.samples[samples_in(4500ms)], 2999);
        std::size_t first_zero = 0;
        while (first_zero < wav.samples.size() && wav.samples[first_zero] != 0) ++first_zero;
        EXPECT_EQ(wav.zeros(), samples_in(1010ms)) << "the zeros begin at " << first_zero;
        EXPECT_EQ(first_zero, samples_in(3s) - 1) << "after what the server kept (less the sample the resampler keeps back)";
        EXPECT_EQ(log.warnings(),
                  std::vector<std::string>{"spoor mic: 1.0 s geluid kwam niet aan en is door stilte vervangen"});
    }
}

TEST(TrackWriter, AStretchTheSourceSkippedIsSilenceInItsPlaceLoggedOncePerEpisode) {
    Track track;
    track.microphone();
    // Packets the server dropped: half a second at 5 s, 0.3 s at 8 s, 0.2 s at 12 s (one
    // episode, three losses within 30 s), and 0.4 s at 50 s (an episode of its own).
    const std::vector<std::pair<nanoseconds, nanoseconds>> dropped = {
        {5s, 5500ms}, {8s, 8300ms}, {12s, 12200ms}, {50s, 50400ms}};
    track.time.every(0ms, 10ms, 60s, [&] {
        const nanoseconds t = track.time.now();
        for (const auto& [from, to] : dropped)
            if (t >= from && t < to) return;
        track.audio->last_stream("mic1")->push_samples<std::int16_t>(std::vector<std::int16_t>(per_10ms, 1000));
    });
    // Each loss is known a second after the packets behind it came (the hold): the third at 13.2 s.
    auto verlies = track.watch(track.verlies, {12500ms, 13300ms, 43100ms, 43300ms, 55s});
    test::LogCapture log("tolmare_client_lib::audio");
    auto outcome = track.run(60s);
    ASSERT_TRUE(outcome.ok()) << outcome.error().full();

    const WavFile wav = read_track(track.path());
    expect_complete_header(wav);
    EXPECT_EQ(wav.samples.size(), samples_in(60s) - 1) << "the track keeps its real-time length";
    EXPECT_EQ(wav.zeros(), samples_in(1400ms)) << "silence for exactly what was lost";
    for (const auto& [from, to] : dropped) {
        EXPECT_EQ(wav.samples[samples_in(from) + 1], 0);
        EXPECT_EQ(wav.samples[samples_in(to) - 2], 0);
        EXPECT_NE(wav.samples[samples_in(to) + 1], 0);
    }
    EXPECT_EQ(log.warnings(), (std::vector<std::string>{
                                  "spoor mic: 1.0 s geluid kwam niet aan en is door stilte vervangen",
                                  "spoor mic: 0.4 s geluid kwam niet aan en is door stilte vervangen"}));
    const std::map<nanoseconds, bool> expected = {
        {12500ms, false}, {13300ms, true}, {43100ms, true}, {43300ms, false}, {55s, false}};
    EXPECT_EQ(*verlies, expected);
    EXPECT_FALSE(track.weggevallen->load()) << "the source itself was never lost";
}

TEST(TrackWriter, ASourceAheadOfTheClockNeverPutsTheFutureIntoTheFile) {
    Track track;
    track.microphone();
    // Two seconds at once every two seconds, each ahead of its time, as a tone generator does.
    for (int i = 0; i <= 4; ++i) track.push_at("mic1", i * 2s, 2 * 16000);
    track.times = std::make_shared<TrackTimes>();
    track.time.at(9s, [&] { track.times->set_stopped_at(RecInstant(9s)); });
    auto outcome = track.run(9s);
    ASSERT_TRUE(outcome.ok()) << outcome.error().full();
    const WavFile wav = read_track(track.path());
    expect_complete_header(wav);
    EXPECT_EQ(wav.samples.size(), samples_in(9s)) << "up to the stop, though ten seconds came";
    EXPECT_EQ(wav.zeros(), 0u);
}

TEST(TrackWriter, TheStopWaitsForTheSoundOnItsWayAtMostASecondAndNotForAnIdleDevice) {
    struct Case {
        const char* name;
        std::vector<nanoseconds> packets;  // a second each, arriving at its end
        nanoseconds zeros;                 // at the end of the file
        nanoseconds finished_at;
    };
    const std::vector<Case> cases = {
        {"the packet with the stop comes", {1s, 2s, 3s, 4s, 5s}, 0s, 5s},
        {"it comes too late", {1s, 2s, 3s, 4s, 6s}, 500ms, 5500ms},
        {"an idle device", {1s, 2s}, 2500ms, 4500ms},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Track track;
        track.loopback();
        for (const auto t : c.packets) track.push_at("spk1", t, 16000);
        auto outcome = track.run(4500ms);
        ASSERT_TRUE(outcome.ok()) << outcome.error().full();
        EXPECT_EQ(track.time.now(), c.finished_at);
        // The file ends at the stop either way, with the sound up to it where it came: silence
        // only at the end, and for the sample the resampler keeps back at the start.
        const WavFile wav = read_track(track.path());
        expect_complete_header(wav);
        ASSERT_EQ(wav.samples.size(), samples_in(4500ms));
        const auto sound_end = wav.samples.end() - static_cast<std::ptrdiff_t>(samples_in(c.zeros));
        EXPECT_EQ(std::count(wav.samples.begin() + 1, sound_end, 0), 0);
        EXPECT_EQ(std::count(sound_end, wav.samples.end(), 0), static_cast<std::ptrdiff_t>(samples_in(c.zeros)));
    }
}

TEST(TrackWriter, TracksThatShareTimesBeginAtTheMicrophonesFirstSampleAndEndAtTheStop) {
    {
        SCOPED_TRACE("the microphone sets the origin with its first block");
        Track track;
        track.microphone();
        track.times = std::make_shared<TrackTimes>();
        track.feed("mic1", 700ms, 2s);
        auto outcome = track.run(2s);
        ASSERT_TRUE(outcome.ok()) << outcome.error().full();
        // The first packet arrived at 0.7 s with its 10 ms, less the sample the resampler keeps.
        EXPECT_EQ(track.times->origin(), static_cast<std::int64_t>(samples_in(700ms) - (per_10ms - 1)));
        EXPECT_EQ(read_track(track.path()).zeros(), 0u);
    }
    {
        SCOPED_TRACE("another track begins there and ends where the stop was asked");
        Track track;
        track.loopback();
        track.times = std::make_shared<TrackTimes>();
        track.feed("spk1", 0ms, 6s);
        track.time.at(1500ms, [&] { track.times->set_origin(static_cast<std::int64_t>(samples_in(1500ms))); });
        // Asked at 4.995 s; the writer sees `stop` at its next look, at 5 s.
        track.time.at(4995ms, [&] { track.times->set_stopped_at(RecInstant(4995ms)); });
        auto outcome = track.run(5s);
        ASSERT_TRUE(outcome.ok()) << outcome.error().full();
        const WavFile wav = read_track(track.path());
        expect_complete_header(wav);
        EXPECT_EQ(wav.samples.size(), samples_in(4995ms) - samples_in(1500ms));
        EXPECT_EQ(wav.zeros(), 0u);
    }
}

TEST(TrackWriter, AMicrophonesBacklogReadABlockAtATimeBeginsTheRecordingWhereItsSoundDid) {
    // A client held up at the start: 800 ms of sound waits, and comes as eight blocks at once.
    Track track;
    track.microphone();
    track.times = std::make_shared<TrackTimes>();
    for (int i = 0; i < 8; ++i) track.push_at("mic1", 800ms, 1600);
    track.feed("mic1", 810ms, 2s);
    auto outcome = track.run(2s);
    ASSERT_TRUE(outcome.ok()) << outcome.error().full();
    // All of it had come by 0.8 s, less the sample the resampler keeps; placed by its first
    // block alone, the recording would begin at 0.7 s.
    const auto origin = static_cast<std::int64_t>(samples_in(800ms) - (8 * 1600 - 1));
    EXPECT_EQ(track.times->origin(), origin);
    const WavFile wav = read_track(track.path());
    // Up to the last block, at 1.99 s: the stop at 2 s is within a tenth of a second of it.
    EXPECT_EQ(wav.samples.size(), samples_in(1990ms) - static_cast<std::uint64_t>(origin));
    EXPECT_EQ(wav.zeros(), 0u);
    ASSERT_EQ(track.reports.size(), 1u);
    EXPECT_EQ(track.reports[0].first, 810ms);
}

TEST(TrackWriter, RewritesTheHeaderEveryTenSecondsAndSyncsEveryMinute) {
    Track track;
    track.microphone();
    track.feed("mic1", 0ms, 130s);
    std::vector<nanoseconds> syncs;
    track.hooks.fault = [&](files::Step step, const std::filesystem::path&) {
        if (step == files::Step::sync) syncs.push_back(track.time.now());
        return 0;
    };
    std::map<nanoseconds, std::uint32_t> declared;
    for (auto t : {9995ms, 10005ms, 25000ms})
        track.time.at(t, [&, t] { declared[t] = read_track(track.path()).data_size; });
    auto outcome = track.run(130s);
    ASSERT_TRUE(outcome.ok()) << outcome.error().full();

    // Every sample up to the rewrite: the rest of the block that arrived then is not due yet.
    auto bytes_at = [](nanoseconds t) { return static_cast<std::uint32_t>(samples_in(t) * 2); };
    const std::map<nanoseconds, std::uint32_t> expected = {
        {9995ms, 0}, {10005ms, bytes_at(10s)}, {25000ms, bytes_at(20s)}};
    EXPECT_EQ(declared, expected);
    // The stop rings the writer awake: the file is finished at once.
    EXPECT_EQ(syncs, (std::vector<nanoseconds>{60s, 120s, 130s}));
}

TEST(TrackWriter, AStopDuringAnOutageFillsTheGapAndFinishesTheFile) {
    Track track;
    track.microphone();
    track.feed("mic1", 0ms, 2s);
    track.fail_stream_at("mic1", 2s);
    track.time.at(2s, [&] { track.audio->fail_build("mic1", "kapot"); });
    auto outcome = track.run(4s);
    ASSERT_TRUE(outcome.ok()) << outcome.error().full();
    EXPECT_EQ(*outcome, track.path());
    const WavFile wav = read_track(track.path());
    expect_complete_header(wav);
    // Every block up to the failing one at 2 s, then silence up to the stop.
    EXPECT_EQ(wav.samples.size() - wav.zeros(), 201 * per_10ms - 1);
    EXPECT_NEAR(static_cast<double>(wav.zeros()), 2.0 * 16000, 1600);
}

TEST(TrackWriter, AFailedWriteEndsTheTrackWithAHeaderForWhatIsInTheFile) {
    struct Case {
        const char* name;
        bool disk_full;  // else the size limit is lowered to one second
        std::string error;
    };
    const std::vector<Case> cases = {
        {"disk full", true, "WAV-sample schrijven: No space left on device (os error 28)"},
        {"size limit", false,
         "WAV-sample schrijven: een WAV-spoor houdt hoogstens 32000 bytes aan samples; meer past niet in de kop"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Track track;
        track.microphone();
        track.feed("mic1", 0ms, 10s);
        bool full = false;
        if (c.disk_full) {
            // One write fails; the header's own small writes in place still go through.
            track.hooks.fault = [&](files::Step step, const std::filesystem::path&) {
                return step == files::Step::write && std::exchange(full, false) ? ENOSPC : 0;
            };
            track.time.at(3s, [&] { full = true; });
        } else {
            track.max_data_bytes = 32000;
        }
        auto outcome = track.run(10s);
        ASSERT_FALSE(outcome.ok());
        EXPECT_EQ(outcome.error().full(), c.error);
        const WavFile wav = read_track(track.path());
        expect_complete_header(wav);
        EXPECT_GT(wav.samples.size(), 0u);
        EXPECT_LE(wav.samples.size(), c.disk_full ? samples_in(3100ms) : 16000u);
        EXPECT_EQ(wav.zeros(), 0u);
    }
}

}  // namespace
}  // namespace tolmare::audio
