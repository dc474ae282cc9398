// The three-hour limit on a fake clock (three hours run in a moment), the watchdog's edge rule
// and the stop's duration after a cut-off.

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "recorder/recording_limits.h"
#include "support/fake_clock.h"
#include "support/log_capture.h"

namespace tolmare::audio {
namespace {

using namespace std::chrono_literals;

std::chrono::nanoseconds ordinary_of(const test::FakeClock& clock) { return clock.ordinary; }

TEST(MaxDurationLoop, CutsOffAtThreeHoursOnTheOrdinaryClockUnlessStoppedFirst) {
    struct Case {
        const char* name;
        // Runs after every sleep of the loop, with the time slept so far.
        std::function<void(test::FakeClock&, ActiveRecording&)> each_second;
        bool afgekapt;
        std::chrono::nanoseconds ends_at;  // on the ordinary clock
        double elapsed;                    // recording_elapsed at the end
    };
    const std::vector<Case> cases = {
        {"runs untouched", nullptr, true, 10800s, 10800.0},
        {"paused for an hour",
         [](test::FakeClock& c, ActiveRecording& r) {
             if (c.ordinary == 3600s) open_pause(r, c);
             if (c.ordinary == 7200s) close_pause(r, c);
         },
         true, 10800s, 7200.0},
        {"the machine sleeps for two hours",
         [](test::FakeClock& c, ActiveRecording&) {
             if (c.ordinary == 1800s) c.suspend(2h);
         },
         true, 10800s, 3600.0},
        {"stopped after one hour",
         [](test::FakeClock& c, ActiveRecording& r) {
             if (c.ordinary == 3600s) r.stop->store(true);
         },
         false, 3600s, 3600.0},
        {"stopped just at the deadline",
         [](test::FakeClock& c, ActiveRecording& r) {
             if (c.ordinary == 10800s) r.stop->store(true);
         },
         false, 10800s, 10800.0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        test::FakeClock clock;
        ActiveRecording recording;
        recording.started_mono = clock.monotonic_now();
        clock.on_sleep = [&] {
            if (c.each_second) c.each_second(clock, recording);
        };
        test::LogCapture log("tolmare_client_lib::audio");

        int stopped = 0;
        max_duration_loop(recording.stop, recording.afgekapt, clock, {}, [&] {
            EXPECT_TRUE(recording.stop->load());
            ++stopped;
        });

        EXPECT_EQ(recording.afgekapt->load(), c.afgekapt);
        EXPECT_EQ(stopped, c.afgekapt ? 1 : 0) << "the writers are told of a cut-off, and only of one";
        EXPECT_TRUE(recording.stop->load());
        EXPECT_EQ(ordinary_of(clock), c.ends_at);
        EXPECT_DOUBLE_EQ(recording_elapsed(recording, clock), c.elapsed);
        const auto expected_log = c.afgekapt
                                      ? std::vector<std::string>{"opname bereikte de bovengrens van 3 uur en is afgerond"}
                                      : std::vector<std::string>{};
        EXPECT_EQ(log.warnings(), expected_log);
    }
}

TEST(WatchSignals, EachEdgeOnceWithItsNotification) {
    const std::string mic_gone = "De microfoon is weggevallen tijdens de opname. Tolmare probeert het opnieuw — "
                                 "controleer je headset.";
    const std::string system_gone = "Het computergeluid is weggevallen tijdens de opname. Tolmare probeert het "
                                    "opnieuw — controleer je headset.";
    const std::string mic_silent = "De microfoon levert alleen stilte. Staat hij gedempt, of blokkeren de privacy- "
                                   "of geluidsinstellingen van de computer de microfoon?";
    struct Case {
        const char* name;
        std::vector<TrackLook> before, now;
        std::vector<WatchSignal> expected;
    };
    const std::vector<Case> cases = {
        {"already lost at the first look", {}, {{"mic", false, false}, {"system", true, false}},
         {{event_spoor_weg, "system", system_gone}}},
        {"nothing changed", {{"mic", true, true}}, {{"mic", true, true}}, {}},
        {"lost and silent at once",
         {{"mic", false, false}},
         {{"mic", true, true}},
         {{event_spoor_weg, "mic", mic_gone}, {event_spoor_stil, "mic", mic_silent}}},
        {"back, and sound again without a notification",
         {{"mic", true, true}, {"system", true, false}},
         {{"mic", false, false}, {"system", false, false}},
         {{event_spoor_terug, "mic", std::string("De microfoon is terug; de opname loopt door.")},
          {event_spoor_geluid, "mic", std::nullopt},
          {event_spoor_terug, "system", std::string("Het computergeluid is terug; de opname loopt door.")}}},
        {"tracks are matched by name, not by place",
         {{"system", true, false}, {"mic", false, false}},
         {{"mic", false, false}, {"system", true, false}},
         {}},
        {"a track that vanished from the look says nothing", {{"system", true, true}}, {{"mic", false, false}}, {}},
        {"losing sound again and again is reported as silence, and its end as sound",
         {{"mic", false, false}, {"system", false, false}},
         {{"mic", false, false, true}, {"system", false, false, true}},
         {{event_spoor_stil, "mic", mic_silent},
          {event_spoor_stil, "system",
           std::string("Het computergeluid levert alleen stilte. Staat hij gedempt, of blokkeren de privacy- of "
                       "geluidsinstellingen van de computer de microfoon?")}}},
        {"silent and losing sound at once is one edge, and it ends when both have",
         {{"mic", false, true, false}},
         {{"mic", false, false, true}},
         {}},
        {"the loss over", {{"mic", false, false, true}}, {{"mic", false, false, false}},
         {{event_spoor_geluid, "mic", std::nullopt}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(watch_signals(c.before, c.now), c.expected);
    }
    EXPECT_EQ(track_label("mic"), "De microfoon");
    EXPECT_EQ(track_label("system"), "Het computergeluid");
    EXPECT_EQ(track_label("Mic"), "Het computergeluid");
}

TEST(StoppedDuration, AfterACutOffTheLongestTrackBoundsTheTime) {
    struct Case {
        double elapsed;
        bool afgekapt;
        std::optional<std::uint64_t> longest;
        double expected;
    };
    const std::vector<Case> cases = {
        {14000.0, true, 10800ull * 32000, 10800.0},  // stopped an hour after the cut-off
        {14000.0, false, 10800ull * 32000, 14000.0},
        {100.0, true, 200ull * 32000, 100.0},  // a track never runs ahead of the recording's time
        {100.0, true, std::nullopt, 100.0},
        {100.0, true, 16000, 0.5},
    };
    for (const auto& c : cases) EXPECT_DOUBLE_EQ(stopped_duration(c.elapsed, c.afgekapt, c.longest), c.expected);
}

}  // namespace
}  // namespace tolmare::audio
