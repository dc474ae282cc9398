// The cut-off and watchdog loops on a fake clock, driven look by look on the test's thread:
// each sleep of the loop moves the clock and then runs the test's script for the next look.

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <stdexcept>
#include <string>
#include <vector>

#include "lib/app/app.h"
#include "lib/app/app_state.h"
#include "lib/app/runtime.h"
#include "lib/recording/watch.h"
#include "recorder/recording_limits.h"
#include "support/fake_clock.h"
#include "support/fake_notifier.h"
#include "support/log_capture.h"

namespace tolmare::lib {
namespace {

using namespace std::chrono_literals;
using json = nlohmann::json;

// SetUp stores the recording in the slot under this id and the loops are started with it; a look
// that finds a different id there ends the loop.
constexpr const char* own_id = "1712345600000";

// One event with its time and the warning count at that moment, so a single equality also checks
// when it came and whether the log line preceded it.
struct Emitted {
    std::string name;
    json payload;
    std::chrono::nanoseconds at;  // on the ordinary clock
    std::size_t warnings_before;  // lib warnings logged when it was emitted

    bool operator==(const Emitted&) const = default;
};

// The loops run synchronously: a sleep of the loop calls on_sleep, which counts the look and runs
// the script, and the script changes the slot or the track flags that the loop reads next. A loop
// returns once the slot no longer holds own_id, so a script has to bring that about, or the look
// limit throws.
class WatchLoops : public ::testing::Test {
public:
    test::FakeClock clock;
    test::LogCapture log{"tolmare_client_lib"};
    Runtime runtime{1, 1};
    test::FakeNotifier notifier;
    std::vector<Emitted> emitted;
    // Members are initialised in declaration order, so app stays below runtime and notifier, which
    // it is built from, and below the clock, log and list its callback uses.
    App app{runtime, notifier, [this](std::string_view name, const json& payload) {
                emitted.push_back({std::string(name), payload, clock.ordinary, log.warnings().size()});
            }};
    std::shared_ptr<audio::ActiveRecording> recording = std::make_shared<audio::ActiveRecording>();
    int looks = 0;

    // The AppState is handed over first because state() dereferences app.state(). The slot shares
    // ownership of the recording with the fixture, so flags set through track() are the ones the
    // loops see, and the recording outlives an emptied slot.
    void SetUp() override {
        app.manage(std::make_unique<AppState>());
        recording->started = clock.ordinary_now();
        for (const char* name : {"mic", "system"}) recording->tracks.push_back(audio::TrackHandle{name, {}});
        auto slot = state().slot.lock();
        slot->running = audio::Running{recording, {}, own_id, {}};
    }
    AppState& state() { return *app.state(); }
    // Relies on SetUp pushing mic before system; a name other than "mic" gives the system track.
    audio::TrackHandle& track(const char* name) { return recording->tracks[std::string(name) == "mic" ? 0 : 1]; }
    void end_recording() {
        auto slot = state().slot.lock();
        slot->running.reset();
    }
    // Runs `script` with the number of the look about to come after every sleep of the loop.
    void script(std::function<void(int look)> each_look) {
        clock.on_sleep = [this, each_look = std::move(each_look)] {
            // Turns a loop that misses its end into a failing test instead of a hanging one.
            if (++looks > 100000) throw std::runtime_error("the loop does not end");
            each_look(looks);
        };
    }
};

TEST_F(WatchLoops, TheCutOffAsksEveryThirtySecondsFromTheLimitAndWarnsOnceWithTheTenthAsk) {
    script([this](int) {
        // Runs after the sleep that follows the twelfth ask, so the next look finds the slot empty
        // and no thirteenth comes.
        if (emitted.size() == 12) end_recording();
    });
    cutoff_ui_loop(app, own_id, clock, {});

    ASSERT_EQ(emitted.size(), 12u);
    for (std::size_t i = 0; i < emitted.size(); ++i) {
        SCOPED_TRACE(i);
        // The first ask is due at 10800 s and the twelfth at 11130 s. The tenth (i = 9, at 11070
        // s) already counts one warning, so the warning is logged before that ask is emitted.
        const Emitted expected{"tolmare://opname-afgekapt", own_id, 10800s + 30s * static_cast<int>(i),
                               i + 1 >= 10 ? 1u : 0u};
        EXPECT_EQ(emitted[i], expected);
    }
    EXPECT_EQ(log.warnings(), std::vector<std::string>{"opname is afgekapt maar de UI rondt hem na 10 pogingen nog "
                                                       "niet af; de sporen staan nog in de opnamemap"});
}

TEST_F(WatchLoops, TheCutOffCountsPausesAndSleepOfTheMachine) {
    script([this](int look) {
        // The first sleep brings the clock to 30 s and the suspend adds three hours, so the very
        // next look is past the limit, at 3h + 30s.
        if (look == 1) clock.suspend(3h);  // sleep counts against the limit
        if (emitted.size() == 1) end_recording();
    });
    // Stays set for the whole run, so the ask comes although the recording was paused throughout.
    recording->paused->store(true);
    cutoff_ui_loop(app, own_id, clock, {});
    ASSERT_EQ(emitted.size(), 1u);
    EXPECT_EQ(emitted[0].at, 3h + 30s);
}

TEST_F(WatchLoops, TheWatchdogReportsEveryEdgeOnceInTrackOrder) {
    script([this](int look) {
        switch (look) {
        case 1:  // already lost at the first look
            track("system").weg->store(true);
            break;
        case 2:
            track("mic").stil->store(true);
            break;
        // Both tracks change before the same look, system first, yet the mic event is expected
        // first: the order is that of the tracks, not of the changes.
        case 3:
            track("system").weg->store(false);
            track("mic").stil->store(false);
            break;
        case 4:  // lost and back within one look: not seen
            track("mic").weg->store(true);
            track("mic").weg->store(false);
            // Sound lost again and again: reported as silence.
            track("system").verlies->store(true);
            break;
        case 5:
            end_recording();
            break;
        }
    });
    track_watchdog_loop(app, own_id, clock, {});

    const std::vector<std::pair<std::string, json>> expected = {
        {"tolmare://opname-spoor-weg", "system"},
        {"tolmare://opname-spoor-stil", "mic"},
        {"tolmare://opname-spoor-geluid", "mic"},
        {"tolmare://opname-spoor-terug", "system"},
        {"tolmare://opname-spoor-stil", "system"},
    };
    std::vector<std::pair<std::string, json>> seen;
    for (const auto& e : emitted) seen.emplace_back(e.name, e.payload);
    EXPECT_EQ(seen, expected);
    EXPECT_EQ(emitted.front().at, 2s);
    EXPECT_EQ(looks, 5);
    // Five events but four messages: the microphone's sound coming back is emitted without a
    // notification.
    const std::vector<std::pair<std::string, std::string>> shown = {
        {"Tolmare", "Het computergeluid is weggevallen tijdens de opname. Tolmare probeert het opnieuw — controleer "
                    "je headset."},
        {"Tolmare", "De microfoon levert alleen stilte. Staat hij gedempt, of blokkeren de privacy- of "
                    "geluidsinstellingen van de computer de microfoon?"},
        {"Tolmare", "Het computergeluid is terug; de opname loopt door."},
        {"Tolmare", "Het computergeluid levert alleen stilte. Staat hij gedempt, of blokkeren de privacy- of "
                    "geluidsinstellingen van de computer de microfoon?"},
    };
    EXPECT_EQ(notifier.shown, shown);
}

TEST_F(WatchLoops, BothLoopsEndAtTheirFirstLookAfterTheirRecordingIsGone) {
    struct Case {
        const char* name;
        std::function<void(WatchLoops&)> change;
    };
    const std::vector<Case> cases = {
        {"stopped", [](WatchLoops& t) { t.end_recording(); }},
        {"another recording in the slot", [](WatchLoops& t) { t.state().slot.lock()->running->local_id = "1712345699999"; }},
        {"no recording under the same id", [](WatchLoops& t) { t.state().slot.lock()->running.reset(); }},
    };
    using Loop = void (*)(App&, std::string, audio::Clock&, const audio::RecordingLimits&);
    for (Loop loop : {Loop(cutoff_ui_loop), Loop(track_watchdog_loop)}) {
        for (const auto& c : cases) {
            SCOPED_TRACE(c.name);
            // script() does not reset the counter, so it starts again here for each loop and case.
            looks = 0;
            script([&](int look) {
                if (look == 3) c.change(*this);
            });
            loop(app, own_id, clock, {});
            // The change falls in the third sleep, so a count of three means the loop returned at
            // the look right after it, without sleeping again.
            EXPECT_EQ(looks, 3);
            auto slot = state().slot.lock();
            // The case emptied the slot or changed its id; the next run needs the recording back
            // under own_id.
            slot->running = audio::Running{recording, {}, own_id, {}};
        }
    }
    // The clock runs on between cases, but the cut-off loop's nine sleeps of 30 s stay far below
    // the limit, and no track flag is set.
    EXPECT_TRUE(emitted.empty());
    EXPECT_TRUE(notifier.shown.empty());
}

TEST_F(WatchLoops, APoisonedRecordingMutexEndsBothLoops) {
    try {
        auto slot = state().slot.lock();
        // The guard is still held when the exception leaves the block, so it is released during
        // unwinding, which poisons the mutex.
        throw std::runtime_error("kapot");
    } catch (const std::runtime_error&) {
    }
    // The recording is still in the slot with a lost track, which a working watchdog would report;
    // silence therefore shows that the poisoned lock ended it.
    track("mic").weg->store(true);
    script([](int) {});
    cutoff_ui_loop(app, own_id, clock, {});
    track_watchdog_loop(app, own_id, clock, {});
    // One sleep for each loop: both give up at their first look.
    EXPECT_EQ(looks, 2);
    EXPECT_TRUE(emitted.empty());
}

}  // namespace
}  // namespace tolmare::lib
