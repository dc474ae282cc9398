#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <map>
#include <numeric>
#include <optional>

#include "audio/mixer.h"
#include "audio/placement.h"
#include "support/fake_clock.h"

namespace tolmare::audio {
namespace {

using namespace std::chrono_literals;

constexpr std::int64_t per_tick = 320;  // samples in the 20 ms tick most cases run at

// Runs the mixer on the test's thread: each of its 20 ms sleeps advances the fake clock, then
// the script delivers what the streams sent meanwhile, stamped with that instant. What the
// mixer emits is kept as a line of samples by the places its stamps give.
struct MixerRun {
    std::uint64_t sources = 2;
    int max_ticks = 200;
    std::chrono::nanoseconds lag = 2500ms;
    std::chrono::nanoseconds tick = 20ms;
    std::function<void(int tick, MixerRun&)> script;

    test::FakeClock clock;
    Sender<TaggedBlock> to_mixer;
    std::optional<Receiver<TimedBlock>> from_mixer;
    std::shared_ptr<std::atomic<bool>> stop = std::make_shared<std::atomic<bool>>(false);
    std::int64_t first = -1;         // the place of the first sample emitted
    std::vector<std::int16_t> line;  // every sample emitted, from `first` on
    std::map<int, std::size_t> emitted_in;  // samples emitted per tick
    int ticks = 0;

    // A block of `n` samples of `value` that arrived now.
    void deliver(std::uint64_t source, std::size_t n, std::int16_t value) {
        to_mixer.send(TaggedBlock{source, Block(n, value), clock.monotonic_now()});
    }
    std::int64_t now() const { return sample_at(RecInstant(clock.mono), 16000); }

    void run() {
        auto [ttx, trx] = make_channel<TaggedBlock>();
        auto [btx, brx] = make_channel<TimedBlock>();
        to_mixer = ttx;
        from_mixer.emplace(std::move(brx));
        clock.on_sleep = [this] {
            collect();
            ++ticks;
            if (script) script(ticks, *this);
            if (ticks >= max_ticks) stop->store(true);
        };
        audio_mixer_loop(MixerInputs{std::move(trx), std::move(btx), stop, sources, 16000, lag, &clock, tick}, clock);
        collect();
    }

    void collect() {
        if (!from_mixer) return;
        while (auto b = from_mixer->try_recv()) {
            const std::int64_t end = sample_at(b->at, 16000);
            const std::int64_t begin = end - static_cast<std::int64_t>(b->samples.size());
            if (first < 0) first = begin;
            EXPECT_EQ(begin, first + static_cast<std::int64_t>(line.size())) << "blocks follow on, tick " << ticks;
            line.insert(line.end(), b->samples.begin(), b->samples.end());
            emitted_in[ticks] += b->samples.size();
        }
    }
    // The emitted sample at place `p`.
    std::int16_t at(std::int64_t p) const { return line.at(static_cast<std::size_t>(p - first)); }
};

TEST(LoopbackMixer, WithNothingPlayingEmitsSilenceInRealTimeBehindItsLag) {
    MixerRun run;
    run.max_ticks = 250;
    run.run();
    // Nothing while the lag runs, then 320 zeros every 20 ms from the mixer's start on.
    for (int k = 1; k <= 125; ++k) EXPECT_EQ(run.emitted_in.count(k), 0u) << k;
    for (int k = 126; k <= 250; ++k) EXPECT_EQ(run.emitted_in[k], static_cast<std::size_t>(per_tick)) << k;
    EXPECT_EQ(run.first, 0);
    EXPECT_EQ(run.line.size(), 5u * 16000 - 40000);
    EXPECT_TRUE(std::all_of(run.line.begin(), run.line.end(), [](std::int16_t s) { return s == 0; }));
}

TEST(LoopbackMixer, OneSteadySourcePassesUnchangedAndAllOfItComesOutAtTheStop) {
    MixerRun run;
    run.max_ticks = 200;
    std::int16_t counter = 0;
    std::vector<std::int16_t> sent;
    run.script = [&](int, MixerRun& r) {
        Block b(per_tick);
        for (auto& s : b) s = counter++;
        sent.insert(sent.end(), b.begin(), b.end());
        r.to_mixer.send(TaggedBlock{0, b, r.clock.monotonic_now()});
    };
    run.run();
    EXPECT_EQ(run.line, sent) << "in place, and what was still in the lag at the stop too";
}

// The machine's tick: fifty wake-ups a second of recording, each emitting 20 ms once the lag
// has run, and a steady device's sound in place, every sample once.
TEST(LoopbackMixer, AtItsOwnTickWakesFiftyTimesASecondAndKeepsASteadySourceInPlace) {
    MixerRun run;
    run.tick = default_mixer_tick;
    run.max_ticks = 160;
    const std::int64_t per_wake = 320;
    std::int16_t counter = 0;
    std::vector<std::int16_t> sent;
    run.script = [&](int, MixerRun& r) {
        Block b(per_wake);
        for (auto& s : b) s = counter++;
        sent.insert(sent.end(), b.begin(), b.end());
        r.to_mixer.send(TaggedBlock{0, b, r.clock.monotonic_now()});
    };
    run.run();
    EXPECT_EQ(run.clock.mono, 160 * default_mixer_tick) << "one sleep per tick";
    EXPECT_EQ(run.line, sent);
    // The lag of 2.5 s is 125 ticks; the stop in tick 160 flushes the rest.
    for (int k = 1; k <= 125; ++k) EXPECT_EQ(run.emitted_in.count(k), 0u) << k;
    for (int k = 126; k < 160; ++k) EXPECT_EQ(run.emitted_in[k], static_cast<std::size_t>(per_wake)) << k;
}

TEST(LoopbackMixer, EachDeviceKeepsItsSoundWhereItBelongs) {
    MixerRun run;
    run.max_ticks = 400;
    run.script = [](int k, MixerRun& r) {
        // Device 0: 20 ms every tick. Device 1: from 1 s on, then nothing from 3 s to 4 s (a
        // stretch it skipped), then on again; its sound after the gap is where it was played.
        r.deliver(0, per_tick, 10);
        const bool second = k > 50 && (k <= 150 || k > 200);
        if (second) r.deliver(1, per_tick, static_cast<std::int16_t>(k > 200 ? 2000 : 1000));
        // A block for a device that is not there is dropped.
        r.deliver(2, per_tick, 5000);
    };
    run.run();
    ASSERT_EQ(run.first, 0);
    ASSERT_EQ(run.line.size(), 400u * per_tick);
    for (std::int64_t p = 0; p < 400 * per_tick; p += 160) {
        const std::int64_t tick = p / per_tick + 1;  // the tick whose block holds place p
        const std::int16_t second = tick > 50 && tick <= 150 ? 1000 : tick > 200 ? 2000 : 0;
        ASSERT_EQ(run.at(p), 10 + second) << "place " << p;
    }
}

TEST(LoopbackMixer, ADeviceThatDeliversSecondsAtOnceIsPlacedAndTheLagGrowsForIt) {
    MixerRun run;
    run.sources = 1;
    run.max_ticks = 600;
    run.script = [](int k, MixerRun& r) {
        // Every 3 s the last 3 s at once: later than the lag of 2.5 s.
        if (k % 150 == 0) {
            Block burst(3 * 16000);
            std::iota(burst.begin(), burst.end(), static_cast<std::int16_t>((k / 150 - 1) * 100));
            r.to_mixer.send(TaggedBlock{0, std::move(burst), r.clock.monotonic_now()});
        }
    };
    run.run();
    // Four bursts of three seconds in place: ramps starting at 0, 100, 200, 300. The first
    // came later than the lag allowed, so what was emitted by then stays silence; after it the
    // lag is longer than three seconds and the later bursts come out whole.
    ASSERT_EQ(run.line.size(), 12u * 16000);
    EXPECT_EQ(run.at(7679), 0);
    EXPECT_EQ(run.at(7680), 7680);
    for (int b = 1; b < 4; ++b) {
        EXPECT_EQ(run.at(b * 48000), b * 100) << b;
        EXPECT_EQ(run.at(b * 48000 + 47999), static_cast<std::int16_t>(b * 100 + 47999)) << b;
    }
}

TEST(LoopbackMixer, AtTheStopWaitsAtMostASecondForTheSoundUpToItFromADeviceThatDeliversSecondsAtOnce) {
    struct Case {
        const char* name;
        std::vector<int> packets;  // the ticks at which a second arrives
        int ticks;                 // until the mixer ends
        std::size_t emitted;       // samples in all: up to the stop, or what came (the writer adds silence)
    };
    const std::vector<Case> cases = {
        {"the packet with the stop comes half a second later", {50, 100, 150, 200, 250}, 250, 72000},
        {"it comes too late", {50, 100, 150, 200, 300}, 275, 64000},
        {"an idle device", {50, 100}, 225, 32000},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        MixerRun run;
        run.sources = 1;
        run.max_ticks = 1000;
        run.script = [&](int k, MixerRun& r) {
            if (std::find(c.packets.begin(), c.packets.end(), k) != c.packets.end()) r.deliver(0, 16000, 1000);
            if (k == 225) r.stop->store(true);  // at 4.5 s
        };
        run.run();
        EXPECT_EQ(run.ticks, c.ticks);
        ASSERT_EQ(run.first, 0);
        EXPECT_EQ(run.line.size(), c.emitted);
        // The sound where it came, and never past the stop.
        const auto heard = std::min<std::size_t>(run.line.size(), 16000 * c.packets.size());
        EXPECT_EQ(std::count(run.line.begin(), run.line.begin() + static_cast<std::ptrdiff_t>(heard), 1000),
                  static_cast<std::ptrdiff_t>(heard));
    }
}

TEST(LoopbackMixer, SumsAreLimitedToSixteenBits) {
    MixerRun run;
    run.lag = 100ms;
    run.max_ticks = 20;
    run.script = [](int k, MixerRun& r) {
        const std::int16_t v = k % 2 ? 19660 : -19660;
        r.deliver(0, per_tick, v);
        r.deliver(1, per_tick, v);
    };
    run.run();
    ASSERT_EQ(run.line.size(), 20u * per_tick);
    EXPECT_EQ(run.at(0), 32767);
    EXPECT_EQ(run.at(per_tick), -32768);
}

TEST(LoopbackMixer, AStalledMixerCatchesUpInBlocksOfAtMostASecond) {
    MixerRun run;
    run.sources = 1;
    run.lag = 100ms;
    run.max_ticks = 100;
    run.script = [](int k, MixerRun& r) {
        r.deliver(0, per_tick, static_cast<std::int16_t>(k));
        if (k == 10) {
            // The mixer's thread was held up for 2.5 s; the stream's blocks waited for it.
            for (int j = 1; j <= 125; ++j) {
                r.clock.mono += 20ms;
                r.deliver(0, per_tick, 7);
            }
        }
    };
    run.run();
    EXPECT_EQ(run.line.size(), (100u + 125u) * per_tick) << "nothing skipped";
    EXPECT_EQ(run.at(10 * per_tick), 7);
    std::size_t largest = 0;
    for (const auto& [k, n] : run.emitted_in) largest = std::max(largest, n);
    EXPECT_GT(largest, 16000u);  // more than one block in that tick
}

TEST(LoopbackMixer, EndsOnStopOrWhenTheWriterIsGone) {
    {
        MixerRun run;
        run.stop->store(true);
        run.run();
        EXPECT_EQ(run.ticks, 0) << "a stop set before the start ends it without a tick";
    }
    {
        MixerRun run;
        run.lag = 100ms;
        run.max_ticks = 1000;
        run.script = [](int k, MixerRun& r) {
            if (k == 6) r.stop->store(true);
        };
        run.run();
        EXPECT_EQ(run.ticks, 6);
        EXPECT_EQ(run.emitted_in.count(6), 1u) << "the tick in which stop is seen still emits";
    }
    {
        MixerRun run;
        run.lag = 100ms;
        run.max_ticks = 1000;
        run.script = [](int k, MixerRun& r) {
            if (k == 8) r.from_mixer.reset();
        };
        run.run();
        EXPECT_EQ(run.ticks, 8) << "the first failed send ends the mixer";
        EXPECT_FALSE(run.stop->load());
    }
}

}  // namespace
}  // namespace tolmare::audio
