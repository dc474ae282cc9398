// Where blocks go in time: on values, with the default limits (100 ms late, 1 s hold) at 16 kHz.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "audio/placement.h"

namespace tolmare::audio {
namespace {

using namespace std::chrono_literals;

// The scenarios count in samples throughout: a block of 1600 is 100 ms of sound, and the spacing
// of 8 used for backlogs is half a millisecond.
constexpr std::int64_t ms = 16;  // samples per millisecond

// One step of a scenario: a block of `n` samples that had arrived by `arrived`, or (n == 0) a
// look at `arrived` without a block.
struct Step {
    // A place on the sample line, not milliseconds; the tests build it with `at`, which adds the
    // open.
    std::int64_t arrived;
    std::int64_t n = 0;
};

// What a scenario is judged by. `lost` is in samples, so an expectation of 500 * ms means 8000 of
// them, and an expected outcome that leaves it out expects 0.
struct Outcome {
    std::vector<std::int64_t> starts;  // where each placed block begins, in order
    std::uint64_t lost = 0;
};

// Feeds the steps in the order given to a fresh Placement and keeps only where the runs begin. The
// samples are all 1, because only their places matter here. Loss can be reported by a block or by
// a mere look, so the returns of both `add` and `settle` are summed. A flush adds runs but nothing
// to `lost`.
Outcome place(std::int64_t earliest, const std::vector<Step>& steps, bool flush = false,
              PlacementLimits limits = {}) {
    Placement p(earliest, limits);
    std::vector<PlacedRun> runs;
    Outcome out;
    for (const auto& s : steps)
        out.lost += s.n ? p.add(s.arrived, Block(static_cast<std::size_t>(s.n), 1), runs) : p.settle(s.arrived, runs);
    if (flush) p.flush(runs);
    for (const auto& r : runs) out.starts.push_back(r.at);
    return out;
}

// Blocks of `n` every `period` from `from` (its first arrival) while before `to`.
std::vector<Step> paced(std::int64_t from, std::int64_t to, std::int64_t period, std::int64_t n) {
    std::vector<Step> out;
    // The end is exclusive: from 100 ms to 1000 ms every 100 ms gives nine blocks, the last at 900
    // ms. A backlog of 11 blocks is written the same way, with `to` at 11 * 8 samples after
    // `from`.
    for (std::int64_t t = from; t < to; t += period) out.push_back({t, n});
    return out;
}

// Joins two stretches of a scenario. Nothing is sorted, so the left one must hold the earlier
// arrivals.
std::vector<Step> operator+(std::vector<Step> a, const std::vector<Step>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// Where blocks of `n` go when they follow on from `first`.
std::vector<std::int64_t> contiguous(std::int64_t first, std::size_t count, std::int64_t n) {
    std::vector<std::int64_t> out;
    // With `first` 16000 and `n` 1600 the starts are 16000, 17600, 19200 and so on.
    for (std::size_t i = 0; i < count; ++i) out.push_back(first + static_cast<std::int64_t>(i) * n);
    return out;
}

std::vector<std::int64_t> operator+(std::vector<std::int64_t> a, const std::vector<std::int64_t>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// A scenario of a table: its steps, and where its blocks go.
struct Scenario {
    const char* name;
    std::vector<Step> steps;
    Outcome expected;
    bool flush = false;  // the source ends after the steps
};

// Each scenario gets a Placement of its own through `place`, so no case depends on the one before
// it, while all of them share the same open and limits.
void expect_cases(const std::vector<Scenario>& cases, std::int64_t open, PlacementLimits limits = {}) {
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const Outcome got = place(open, c.steps, c.flush, limits);
        EXPECT_EQ(got.starts, c.expected.starts);
        EXPECT_EQ(got.lost, c.expected.lost);
    }
}

// The arrivals are chosen so that the expected gap can be worked out by hand. In the dropped half
// second, ten blocks fill the line up to 1000 ms, and the block arriving at 1600 ms began at 1500
// ms, which leaves 500 ms lost. In the stall, 4 + 11 blocks make up exactly the 1500 ms that have
// passed, so nothing is missing.
TEST(Placement, SamplesFollowOnAndOnlyASkippedStretchCountsAsLost) {
    // The open is at sample 16000, not 0, which gives a block room to reach before it. The
    // generator's first block arrives at 16080 with 32000 samples and would begin at -15920, so it
    // is moved up to 16000.
    const std::int64_t open = 1000 * ms;
    const auto at = [&](std::int64_t t) { return open + t * ms; };
    const std::vector<Scenario> cases = {
        {"a device at its pace: each block ends where it arrived, the first one too",
         paced(at(100), at(1000), 100 * ms, 1600), {contiguous(open, 9, 1600)}},
        {"a generator two seconds ahead begins at the open, not before it",
         paced(at(5), at(6005), 2000 * ms, 32000), {contiguous(open, 3, 32000)}},
        {"a first block after a slow start begins where its sound did",
         paced(at(1400), at(1700), 100 * ms, 1600), {contiguous(at(1300), 3, 1600)}},
        {"a block 150 ms late and the next one on time: only late",
         {{at(100), 1600}, {at(350), 1600}, {at(355), 1600}, {at(400), 1600}}, {contiguous(open, 4, 1600)}},
        {"a second's stall: the backlog arrives at once and is only late",
         paced(at(100), at(500), 100 * ms, 1600) + paced(at(1500), at(1500) + 11 * 8, 8, 1600) +
             paced(at(1600), at(2000), 100 * ms, 1600),
         {contiguous(open, 4 + 11 + 4, 1600)}},
        {"half a second the server dropped: a gap of that length, known once the hold ran out",
         paced(at(100), at(1100), 100 * ms, 1600) + paced(at(1600), at(3000), 100 * ms, 1600),
         {contiguous(open, 10, 1600) + contiguous(at(1500), 14, 1600), 500 * ms}},
        {"the hold also runs out at a look without a block",
         paced(at(100), at(1100), 100 * ms, 1600) + std::vector<Step>{{at(1600), 1600}, {at(2599)}, {at(2600)}},
         {contiguous(open, 10, 1600) + contiguous(at(1500), 1, 1600), 500 * ms}},
        {"held blocks whose hold has not run out follow on when the source ends",
         paced(at(100), at(300), 100 * ms, 1600) + paced(at(800), at(1000), 100 * ms, 1600),
         {contiguous(open, 4, 1600)},
         true},
    };
    expect_cases(cases, open);
}

// Blocks of `n` whose lateness wanders as a busy machine makes it: `lateness(i)` ms for the i-th.
template <class Lateness>
std::vector<Step> wandering(std::int64_t open, std::size_t count, std::int64_t n, Lateness lateness) {
    std::vector<Step> out;
    // A block that is on time arrives when its last sample has been played, at open + (i + 1) * n.
    // For i = 4, n = 1600 and 150 ms of lateness that is 16000 + 8000 + 2400 = 26400. Lateness may
    // not fall by more than a block's length from one block to the next, or the arrivals would run
    // backwards.
    for (std::size_t i = 0; i < count; ++i)
        out.push_back({open + static_cast<std::int64_t>(i + 1) * n + lateness(i) * ms, n});
    return out;
}

// The third case has the same arrivals as the dropped half second in the test above, but with
// `kept` set nothing counts as lost. The last case shows where that ends: the 30 blocks up to the
// end of the backlog reach 3000 ms, the block arriving at 4100 ms begins at 4000 ms, and the
// second between them is lost.
TEST(Placement, ASourceThatCountsItsSamplesKeepsLateSoundAndLosesOnlyWhatItsServerDropped) {
    const std::int64_t open = 1000 * ms;
    const auto at = [&](std::int64_t t) { return open + t * ms; };
    // The server keeps two seconds unread.
    PlacementLimits limits;
    limits.kept = 2000 * ms;
    const std::vector<Scenario> cases = {
        {"a busy machine: 100 ms blocks 0 to 300 ms late, up and down every two seconds, none lost",
         wandering(open, 600, 1600,
                   [](std::size_t i) {
                       // A triangle with a period of 20 blocks, or two seconds: 0 at t = 0, 300 at
                       // t = 10, back to 30 at t = 19. It changes by 30 ms per block of 100 ms, so
                       // arrivals stay in order.
                       const auto t = static_cast<std::int64_t>(i % 20);
                       return 30 * (t <= 10 ? t : 20 - t);
                   }),
         {contiguous(open, 600, 1600)}},
        {"a client that stays 150 ms behind from its fifth block on: late, not lost",
         wandering(open, 100, 1600, [](std::size_t i) { return i < 4 ? 0 : 150; }), {contiguous(open, 100, 1600)}},
        {"a stretch the source skipped without a hole in its count: its own count says nothing is missing",
         paced(at(100), at(1100), 100 * ms, 1600) + paced(at(1600), at(3000), 100 * ms, 1600),
         {contiguous(open, 24, 1600)}},
        {"a client held up for three seconds: the server kept two, the third is lost after them",
         paced(at(100), at(1100), 100 * ms, 1600) + paced(at(4000), at(4000) + 20 * 8, 8, 1600) +
             paced(at(4100), at(6000), 100 * ms, 1600),
         {contiguous(open, 30, 1600) + contiguous(at(4000), 19, 1600), 1000 * ms}},
    };
    expect_cases(cases, open, limits);
}

// Each block of a first delivery gives a guess at the beginning: its arrival minus all samples up
// to its end. In the first case the first block says 700 ms, while the eighth, arriving 56 samples
// after 800 ms with 800 ms of sound behind it, says open + 56. The earliest guess wins, but never
// one before the open.
TEST(Placement, ADevicesFirstDeliveryBeginsWhereTheEarliestCountOfItsBlocksPutsIt) {
    const std::int64_t open = 1000 * ms;
    const auto at = [&](std::int64_t t) { return open + t * ms; };
    PlacementLimits limits;
    limits.gather = 100 * ms;
    const std::vector<Scenario> cases = {
        // Placed by its first block alone, the recording would begin at 700 ms.
        {"a client held up 800 ms at the start reads its backlog a block at a time: it begins at the open",
         paced(at(800), at(800) + 8 * 8, 8, 1600) + paced(at(900), at(1300), 100 * ms, 1600),
         {contiguous(open + 56, 12, 1600)}},
        {"at the device's pace the first block is placed alone, where it ended",
         paced(at(100), at(500), 100 * ms, 1600), {contiguous(open, 4, 1600)}},
        {"a backlog never reaches before the open",
         paced(at(300), at(300) + 5 * 8, 8, 1600) + paced(at(400), at(600), 100 * ms, 1600),
         {contiguous(open, 7, 1600)}},
        {"a look once a block at once would have come places the first block",
         {{at(800), 1600}, {at(800) + 1}, {at(800) + 400}, {at(800) + 401, 1600}},
         {contiguous(at(700), 2, 1600)}},
        {"a first delivery still gathered when the source ends is placed",
         {{at(800), 1600}, {at(800) + 8, 1600}},
         {contiguous(at(800) + 8 - 3200, 2, 1600)},
         true},
    };
    expect_cases(cases, open, limits);

    // Nothing is placed while a block at once may still come.
    Placement p(open, limits);
    // The same first block as in the look scenario, checked step by step, since a table row shows
    // only the final places and not when they were settled.
    std::vector<PlacedRun> runs;
    p.add(at(800), Block(1600, 1), runs);
    p.settle(at(800) + 1, runs);
    EXPECT_TRUE(runs.empty());
    EXPECT_TRUE(p.gathering());
    // While the block is still gathered, `end` already answers as if it were placed alone, ending
    // at its arrival.
    EXPECT_EQ(p.end(), at(800));
    // 400 samples, or 25 ms, after the block arrived the wait is over. It goes to 700 ms, its
    // arrival less its own 100 ms, and a later block can no longer move it.
    p.settle(at(800) + 400, runs);
    ASSERT_EQ(runs.size(), 1u);
    EXPECT_EQ(runs[0].at, at(700));
    EXPECT_FALSE(p.gathering());
}

TEST(Placement, TheSampleLineCountsTheRecordingClockInSamples) {
    struct Case {
        std::chrono::nanoseconds t;
        std::int64_t sample;
    };
    // One sample lasts 62500 ns, so 62499 ns still belongs to sample 0. Times before zero round
    // down and not towards zero, which is why -1 ns is sample -1. The last row is a hundred years:
    // its nanoseconds fit in 64 bits, but multiplied by the rate they would not.
    const std::vector<Case> cases = {
        {0ns, 0}, {62499ns, 0}, {62500ns, 1}, {1s, 16000}, {-1ns, -1}, {-1s, -16000}, {24h * 36500, 50'457'600'000'000},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(sample_at(RecInstant(c.t), 16000), c.sample) << c.t.count();
        EXPECT_EQ(sample_at(instant_of(c.sample, 16000), 16000), c.sample) << c.sample;
    }
    // A rate that does not divide a second: the instant rounds up, so its sample is the same.
    for (const std::int64_t s : {1, 2, 44099, 44100, 123456789})
        EXPECT_EQ(sample_at(instant_of(s, 44100), 44100), s) << s;
}

}  // namespace
}  // namespace tolmare::audio
