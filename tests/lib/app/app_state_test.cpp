/*
 * Checks the state an App carries and the guards and small commands that read it. The fixture
 * starts with an App that has no state; registered() adds one, after which is_busy answers from
 * the recording slot and the finalizing flag. The tests move these by hand, and one throws while
 * it holds the slot's lock.
 */
#include <gtest/gtest.h>
#include <string>
#include <vector>

#include "lib/app/app.h"
#include "lib/app/app_state.h"
#include "lib/app/runtime.h"
#include "lib/commands/desktop_commands.h"
#include "lib/recording/busy.h"
#include "support/fake_notifier.h"

namespace tolmare::lib {
namespace {

// A running recording; its content does not matter to these guards.
std::shared_ptr<audio::ActiveRecording> placeholder_recording() { return std::make_shared<audio::ActiveRecording>(); }

struct AppStateTest : ::testing::Test {
    Runtime runtime{1, 1};
    test::FakeNotifier notifier;
    // Declared last because it is built from the runtime and the notifier, which therefore also
    // outlive it.
    App app{runtime, notifier, nullptr};

    AppState& registered() {
        app.manage(std::make_unique<AppState>());
        return *app.state();
    }
};

TEST_F(AppStateTest, SecondaryInstanceIsRefusedWithTheFixedText) {
    EXPECT_TRUE(ensure_primary_instance(true).ok());
    auto refused = ensure_primary_instance(false);
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(refused.error().full(), secondary_instance_text);
    // The comparison above has the constant on its expected side, so the length is what notices a
    // changed text.
    EXPECT_EQ(std::string(secondary_instance_text).size(), 105u);
}

TEST_F(AppStateTest, IsBusyFollowsSlotAndFinalizingFlag) {
    EXPECT_FALSE(is_busy(app)) << "not registered yet";
    AppState& state = registered();
    EXPECT_FALSE(is_busy(app));

    // The lock is a temporary that is released at the end of this statement; held any longer, it
    // would still be taken when is_busy looks at the slot.
    state.slot.lock()->running = audio::Running{placeholder_recording(), {}, {}, {}};
    EXPECT_TRUE(is_busy(app));
    state.slot.lock()->running.reset();
    EXPECT_FALSE(is_busy(app));

    state.finalizing = true;
    EXPECT_TRUE(is_busy(app)) << "finalizing after the slot was emptied";
    state.finalizing = false;
    EXPECT_FALSE(is_busy(app));
}

TEST_F(AppStateTest, PoisonedRecordingMutexFallsBackToFinalizing) {
    AppState& state = registered();
    try {
        // Declared inside the try, so the exception destroys the guard while it unwinds, and that
        // poisons the mutex. The slot still holds a recording, yet from then on only the
        // finalizing flag counts.
        auto slot = state.slot.lock();
        slot->running = audio::Running{placeholder_recording(), {}, {}, {}};
        throw std::runtime_error("kapot");
    } catch (const std::runtime_error&) {
    }
    EXPECT_FALSE(is_busy(app)) << "the slot is not trusted once poisoned";
    state.finalizing = true;
    EXPECT_TRUE(is_busy(app));
}

TEST_F(AppStateTest, StateIsRegisteredOnce) {
    AppState& first = registered();
    // The second state is dropped and the first stays at its address, so references to it remain
    // good.
    app.manage(std::make_unique<AppState>());
    EXPECT_EQ(app.state(), &first);
}

TEST_F(AppStateTest, NotificationsCarryTheProductNameAndReportRefusal) {
    ASSERT_TRUE(notify_native(app, "").ok());
    ASSERT_EQ(notifier.shown.size(), 1u);
    EXPECT_EQ(notifier.shown[0].first, "Tolmare");
    EXPECT_EQ(notifier.shown[0].second, "");

    notifier.refusal = "dienst weigert";
    auto refused = notify_native(app, "hallo");
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(refused.error().full(), "dienst weigert");
}

TEST_F(AppStateTest, ErrorToTextRendersTheChainOrNothing) {
    EXPECT_FALSE(error_to_text(std::nullopt));
    EXPECT_EQ(error_to_text(Error("oorzaak").context("binnen").context("buiten")), "buiten: binnen: oorzaak");
}

TEST_F(AppStateTest, SmallCommandsAnswers) {
    EXPECT_EQ(app_versie(), "1.2.4");
    EXPECT_EQ(toggle_shortcut(), std::nullopt);
    shortcut_registered = true;
    EXPECT_EQ(toggle_shortcut(), "Ctrl+Alt+Shift+R");
    EXPECT_EQ(toggle_shortcut(), "Ctrl+Alt+Shift+R");
    // The flag lives outside the App, so a fresh fixture does not reset it.
    shortcut_registered = false;
}

}  // namespace
}  // namespace tolmare::lib
