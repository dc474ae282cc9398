#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <map>
#include <numeric>
#include <optional>

#include "audio/mixer.h"
#include "support/fake_clock.h"

namespace tolmare::audio {
namespace {

using namespace std::chrono_literals;

Block filled(std::size_t n, std::int16_t v) { return Block(n, v); }

// Runs the mixer on the test's thread: each of its 20 ms sleeps advances the fake clock, then
// the script delivers what the streams sent meanwhile. Blocks are filed under the tick that
// emitted them (tick k ends at k * 20 ms).
struct MixerRun {
    std::uint64_t sources = 2;
    int max_ticks = 40;
    std::function<void(int tick, MixerRun&)> script;

    test::FakeClock clock;
    Sender<TaggedBlock> to_mixer;
    std::optional<Receiver<Block>> from_mixer;
    std::shared_ptr<std::atomic<bool>> stop = std::make_shared<std::atomic<bool>>(false);
    std::map<int, Block> emitted;
    int ticks = 0;

    void deliver(std::uint64_t source, Block block) { to_mixer.send(TaggedBlock{source, std::move(block)}); }

    void run() {
        auto [ttx, trx] = make_channel<TaggedBlock>();
        auto [btx, brx] = make_channel<Block>();
        to_mixer = ttx;
        from_mixer.emplace(std::move(brx));
        clock.on_sleep = [this] {
            collect();
            ++ticks;
            if (script) script(ticks, *this);
            if (ticks >= max_ticks) stop->store(true);
        };
        audio_mixer_loop(MixerInputs{std::move(trx), std::move(btx), stop, sources, 16000}, clock);
        collect();
    }

    void collect() {
        if (!from_mixer) return;
        while (auto b = from_mixer->try_recv()) {
            EXPECT_FALSE(emitted.count(ticks)) << "two blocks in tick " << ticks;
            emitted[ticks] = std::move(*b);
        }
    }

    // Every tick from `first` to the last one emitted one block of 320 samples.
    void expect_paced_from(int first) {
        for (int k = 1; k < first; ++k) EXPECT_FALSE(emitted.count(k)) << "tick " << k;
        for (int k = first; k <= ticks; ++k) {
            ASSERT_TRUE(emitted.count(k)) << "tick " << k;
            EXPECT_EQ(emitted[k].size(), 320u) << "tick " << k;
        }
    }
};

TEST(LoopbackMixer, WithNothingPlayingEmitsSilenceInRealTime) {
    MixerRun run;
    run.max_ticks = 50;
    run.run();
    // Nothing before 120 ms (100 ms behind the clock), then 320 zeros every 20 ms: one
    // second yields 16000 - 1600 samples.
    run.expect_paced_from(6);
    std::size_t total = 0;
    for (const auto& [k, block] : run.emitted) {
        total += block.size();
        EXPECT_EQ(block, filled(320, 0)) << k;
    }
    EXPECT_EQ(total, 14400u);
}

TEST(LoopbackMixer, OneSteadySourcePassesUnchangedAndDelayed) {
    MixerRun run;
    std::int16_t counter = 0;
    Block sent;
    run.script = [&](int, MixerRun& r) {
        Block b(320);
        for (auto& s : b) s = counter++;
        sent.insert(sent.end(), b.begin(), b.end());
        r.deliver(0, b);
    };
    run.run();
    run.expect_paced_from(6);
    Block out;
    for (const auto& [k, block] : run.emitted) out.insert(out.end(), block.begin(), block.end());
    ASSERT_EQ(out.size(), sent.size() - 1600) << "100 ms stay in the buffer";
    EXPECT_TRUE(std::equal(out.begin(), out.end(), sent.begin()));
}

TEST(LoopbackMixer, SourcesThatStartLateStallAndEndAddOnlyWhatTheyDeliver) {
    MixerRun run;
    auto second = [](int k) -> std::int16_t {
        // Starts at tick 8, stalls from 13 to 17, delivers at 18 and 19, then ends.
        return (k >= 8 && k <= 12) || k == 18 || k == 19 ? static_cast<std::int16_t>(1000 + k) : 0;
    };
    run.script = [&](int k, MixerRun& r) {
        r.deliver(0, filled(320, 10));
        if (second(k)) r.deliver(1, filled(320, second(k)));
        if (k == 25) r.deliver(1, filled(200, 7));  // a short block: the rest of its positions is silence
    };
    run.run();
    run.expect_paced_from(6);
    for (int k = 6; k <= run.ticks; ++k) {
        Block expected = filled(320, static_cast<std::int16_t>(10 + second(k)));
        if (k == 25) std::fill(expected.begin(), expected.begin() + 200, 17);
        EXPECT_EQ(run.emitted[k], expected) << "tick " << k;
    }
}

TEST(LoopbackMixer, SumsAreLimitedToSixteenBits) {
    MixerRun run;
    run.max_ticks = 7;
    run.script = [](int k, MixerRun& r) {
        if (k == 6) {
            r.deliver(0, filled(320, 19660));
            r.deliver(1, filled(320, 19660));
        }
        if (k == 7) {
            r.deliver(0, filled(320, -19660));
            r.deliver(1, filled(320, -19660));
            r.deliver(2, filled(320, 5000));  // no such source: dropped
        }
    };
    run.run();
    EXPECT_EQ(run.emitted[6], filled(320, 32767));
    EXPECT_EQ(run.emitted[7], filled(320, -32768));
}

TEST(LoopbackMixer, ASourceThatRunsAheadKeepsItsNewest400Ms) {
    MixerRun run;
    run.max_ticks = 7;
    run.script = [](int k, MixerRun& r) {
        if (k != 6) return;
        Block burst(8000);
        std::iota(burst.begin(), burst.end(), std::int16_t{0});
        r.deliver(0, burst);
    };
    run.run();
    Block expected(320);
    std::iota(expected.begin(), expected.end(), std::int16_t{1600});
    EXPECT_EQ(run.emitted[6], expected);
    std::iota(expected.begin(), expected.end(), std::int16_t{1920});
    EXPECT_EQ(run.emitted[7], expected);
}

TEST(LoopbackMixer, MoreThanASecondBehindSkipsAheadWithoutEmitting) {
    MixerRun run;
    run.max_ticks = 8;
    run.script = [](int k, MixerRun& r) {
        r.deliver(0, filled(320, static_cast<std::int16_t>(k)));
        if (k == 7) r.clock.mono = 1200ms;  // the mixer stalled: 17600 wanted, 320 produced
    };
    run.run();
    EXPECT_EQ(run.emitted[6], filled(320, 1));
    EXPECT_EQ(run.emitted.count(7), 0u) << "the skipped time is left to the writer";
    // At 1.22 s: 320 more than the 17600 accounted for, taken from a buffer emptied at 1.2 s.
    EXPECT_EQ(run.emitted[8], filled(320, 8));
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
        run.max_ticks = 1000;
        run.script = [](int k, MixerRun& r) {
            if (k == 6) r.stop->store(true);
        };
        run.run();
        EXPECT_EQ(run.ticks, 6);
        EXPECT_EQ(run.emitted.count(6), 1u) << "the tick in which stop is seen still emits";
    }
    {
        MixerRun run;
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
