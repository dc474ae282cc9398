// The exit and session-end finishers with a fake finalizer on the test clock, and the handlers
// of the tray menu, the tray icon and the shortcut, without a desktop.

#include <condition_variable>
#include <csignal>
#include <gtest/gtest.h>
#include <mutex>

#include "lib/app/app.h"
#include "lib/app/app_state.h"
#include "lib/app/runtime.h"
#include "lib/desktop/tray.h"
#include "lib/exit/exit_guard.h"
#include "lib/recording/indicators.h"
#include "support/fake_clock.h"
#include "support/fake_notifier.h"
#include "support/log_capture.h"
#include "support/process.h"
#include "support/temp_home.h"

namespace tolmare::lib {
namespace {

using namespace std::chrono_literals;

// What happened, in order, from any thread: events, finalizer calls and exits.
class Journal {
public:
    void add(std::string entry) {
        std::lock_guard lock(m_);
        entries_.push_back(std::move(entry));
        cv_.notify_all();
    }
    // Waits (generously, threads of a loaded machine) until `n` entries are there.
    std::vector<std::string> wait_for(std::size_t n) {
        std::unique_lock lock(m_);
        // A timeout is not reported here: the entries present so far are returned, and the
        // caller's comparison fails on them. More than `n` can come back too.
        cv_.wait_for(lock, 60s, [&] { return entries_.size() >= n; });
        return entries_;
    }
    // Does not wait, so it suits what happens on the calling thread; entries from another thread
    // need `wait_for`.
    std::vector<std::string> now() {
        std::lock_guard lock(m_);
        return entries_;
    }

private:
    std::mutex m_;
    std::condition_variable cv_;
    std::vector<std::string> entries_;
};

// A finalizer that answers `outcome`, optionally only once the test opens its gate.
struct FakeFinalizer {
    explicit FakeFinalizer(Journal& j) : journal(j) {}
    Journal& journal;
    Result<Finalized> outcome = Finalized::saved;
    bool gated = false;
    std::mutex m;
    std::condition_variable cv;
    bool open = false;

    // The callback keeps `this` and the result keeps the clock's address, so both must outlive a
    // finisher that still runs on its own thread.
    ExitFinishing finishing(audio::Clock& clock) {
        return {[this](App&, AppState&) -> Result<Finalized> {
                    journal.add("finalize");
                    // Written before the gate is waited for, so a test can tell that a finisher is
                    // inside the finalizer while it is still held there.
                    std::unique_lock lock(m);
                    cv.wait(lock, [&] { return !gated || open; });
                    return outcome;
                },
                &clock, 299s};
    }
    void open_gate() {
        std::lock_guard lock(m);
        open = true;
        cv.notify_all();
    }
};

// `app` is handed the runtime and the notifier and its callback writes to `journal`, so these are
// declared before it and destroyed after it.
struct ExitGuardTest : ::testing::Test {
    Runtime runtime{1, 1};
    test::FakeNotifier notifier;
    Journal journal;
    App app{runtime, notifier, [this](std::string_view name, const nlohmann::json& payload) {
                journal.add(std::string(name) + (payload.is_null() ? "" : " " + payload.dump()));
            }};
    test::FakeClock clock;
    FakeFinalizer finalizer{journal};

    void SetUp() override {
        app.manage(std::make_unique<AppState>());
        // An exit becomes a journal entry, so its code and its place in the order can be checked
        // while the test runs on.
        app.set_exit([this](int code) { journal.add("exit " + std::to_string(code)); });
    }
    // Usable once SetUp has handed the state to `app`; before that there is nothing to
    // dereference.
    AppState& state() { return *app.state(); }
    // A recording registered in the slot, as the start leaves it.
    void start_recording() {
        state().slot.lock()->running = audio::Running{std::make_shared<audio::ActiveRecording>(), {}, {}, {}};
        state().recording = true;
    }
    std::vector<std::string> notifications() {
        // The finisher can show its notification from another thread, so the list is read under
        // the notifier's own mutex.
        std::lock_guard lock(notifier.mutex);
        std::vector<std::string> bodies;
        for (const auto& [title, body] : notifier.shown) bodies.push_back(title + ": " + body);
        return bodies;
    }
};

TEST_F(ExitGuardTest, FinisherTellsHowTheRecordingEnded) {
    struct Case {
        std::string name;
        bool recording;
        Result<Finalized> outcome;
        std::vector<std::string> journal;
        std::vector<std::string> notifications;
        std::vector<std::string> errors;
    };
    const std::vector<Case> cases = {
        {"nothing runs", false, Finalized::saved, {}, {}, {}},
        {"saved", true, Finalized::saved, {"finalize"}, {std::string("Tolmare: ") + saved_at_exit_text}, {}},
        {"failed",
         true,
         Error("Not a directory").context("vault-map aanmaken"),
         {"finalize"},
         {std::string("Tolmare: ") + recover_at_exit_text},
         {"opname afronden bij afsluiten mislukte: vault-map aanmaken: Not a directory"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case gets its own application, notifier and journal, so nothing shown or called in
        // one case counts in the next.
        Runtime own_runtime{1, 1};
        test::FakeNotifier own_notifier;
        Journal own_journal;
        App own(own_runtime, own_notifier, nullptr);
        own.manage(std::make_unique<AppState>());
        if (c.recording)
            own.state()->slot.lock()->running = audio::Running{std::make_shared<audio::ActiveRecording>(), {}, {}, {}};
        FakeFinalizer fake{own_journal};
        fake.outcome = c.outcome;
        test::LogCapture log("tolmare_client_lib");

        // Runs to its end on this thread, which is why the journal and the notifications are read
        // below without waiting or locking.
        finalize_recording_at_exit(own, fake.finishing(clock));

        EXPECT_EQ(own_journal.now(), c.journal);
        std::vector<std::string> shown;
        for (const auto& [title, body] : own_notifier.shown) shown.push_back(title + ": " + body);
        EXPECT_EQ(shown, c.notifications);
        // The context goes in front of the cause: "Not a directory" with "vault-map aanmaken" is
        // logged as "vault-map aanmaken: Not a directory", after the finisher's own words.
        EXPECT_EQ(log.texts(spdlog::level::err), c.errors);
    }
}

TEST_F(ExitGuardTest, FinisherWaitsBoundedForAFinalizationAnotherCallerTook) {
    struct Case {
        std::string name;
        std::optional<int> cleared_after_sleeps;
        std::chrono::nanoseconds waited;
    };
    // Each look is followed by a sleep of 100 ms on the test clock: 5 sleeps make 500 ms, 3000
    // make 300 s.
    const std::vector<Case> cases = {
        {"the other one finishes", 5, 500ms},
        // More than 299 whole seconds: it gives up at 300 s, after 3000 looks.
        {"the other one hangs", std::nullopt, 300s},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A new clock starts its total of slept time afresh, so `waited` is compared with this
        // case alone.
        clock = test::FakeClock{};
        state().finalizing = true;
        finalizer.outcome = Finalized::taken_by_another;
        int sleeps = 0;
        clock.on_sleep = [&] {
            // An empty optional equals no number, so in the hanging case the flag is never cleared
            // and the bound has to end the wait.
            if (++sleeps == c.cleared_after_sleeps) state().finalizing = false;
        };
        test::LogCapture log("tolmare_client_lib");

        finalize_recording_at_exit(app, finalizer.finishing(clock));

        EXPECT_EQ(clock.ordinary, c.waited);
        // The finisher that came second stays silent in both cases, even when it gives up.
        EXPECT_TRUE(notifier.shown.empty());
        EXPECT_TRUE(log.lines().empty());
        state().finalizing = false;
    }
}

TEST_F(ExitGuardTest, TwoSessionEndQueriesStartOneFinisher) {
    EXPECT_FALSE(on_query_end_session(app, [] {}, finalizer.finishing(clock))) << "at rest the session may end";

    start_recording();
    // The gate keeps the first finisher busy, so the second query surely comes while it runs;
    // without it the finisher could be done before that.
    finalizer.gated = true;
    auto done = [this] { journal.add("done"); };
    EXPECT_TRUE(on_query_end_session(app, done, finalizer.finishing(clock)));
    journal.wait_for(1);
    EXPECT_TRUE(on_query_end_session(app, done, finalizer.finishing(clock))) << "refused again, no second thread";
    finalizer.open_gate();

    // `done` is called after the finalizer has returned, and one call answers both queries.
    EXPECT_EQ(journal.wait_for(2), (std::vector<std::string>{"finalize", "done"}));
    // Read right after `done` without a wait, so the flag has to be down before `done` is called.
    // It belongs to no fixture object: left set, it would reach later tests.
    EXPECT_FALSE(session_end_running.load());
    EXPECT_EQ(notifications(), std::vector<std::string>{std::string("Tolmare: ") + saved_at_exit_text});
}

TEST_F(ExitGuardTest, ExitRequestIsHeldBackOnlyWhileBusy) {
    on_exit_requested(app, finalizer.finishing(clock));
    // `now` suffices because the exit at rest happens within the call; the busy one below comes
    // from a finisher that has to be awaited.
    EXPECT_EQ(journal.now(), std::vector<std::string>{"exit 0"}) << "at rest it goes ahead at once";

    start_recording();
    on_exit_requested(app, finalizer.finishing(clock));
    EXPECT_EQ(journal.wait_for(3), (std::vector<std::string>{"exit 0", "finalize", "exit 0"}));
}

TEST_F(ExitGuardTest, TrayMenuIconAndShortcutReachTheirActions) {
    struct Case {
        std::string name;
        std::function<void()> act;
        std::vector<std::string> journal;
    };
    const std::vector<Case> cases = {
        {"toggle", [this] { on_tray_menu_event(app, "toggle"); }, {"tolmare://toggle-recording"}},
        {"show (no window here)", [this] { on_tray_menu_event(app, "show"); }, {}},
        {"an id of another case", [this] { on_tray_menu_event(app, "Toggle"); }, {}},
        {"an id with a blank", [this] { on_tray_menu_event(app, "quit "); }, {}},
        {"shortcut pressed", [this] { on_global_shortcut(app, platform::KeyState::pressed); },
         {"tolmare://toggle-recording"}},
        {"shortcut released", [this] { on_global_shortcut(app, platform::KeyState::released); }, {}},
        {"context menu", [this] { on_tray_icon_event(app, platform::TrayEvent::context_menu); }, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The journal grows over the cases, so only entries past this mark belong to the current
        // one.
        const std::size_t seen = journal.now().size();
        c.act();
        const auto all = journal.now();
        EXPECT_EQ(std::vector<std::string>(all.begin() + static_cast<std::ptrdiff_t>(seen), all.end()), c.journal);
    }
    // "Afsluiten" at rest: the shutdown thread finds nothing to finish and exits with 0.
    const std::size_t seen = journal.now().size();
    // Kept out of the table because its exit comes from another thread, and the table looks at the
    // journal straight after the act.
    on_tray_menu_event(app, "quit");
    EXPECT_EQ(journal.wait_for(seen + 1).back(), "exit 0");
}

TEST_F(ExitGuardTest, RecordingStateReachesThePageWithoutATray) {
    update_tray_recording_state(app, true);
    update_tray_recording_state(app, false);
    EXPECT_EQ(journal.now(),
              (std::vector<std::string>{"tolmare://recording-state true", "tolmare://recording-state false"}));
}

TEST(RecordingIcon, IsARedDiscWithASoftEdge) {
    const auto icon = recording_tray_icon();
    ASSERT_EQ(icon.size(), 32u * 32u * 4u);
    // Four bytes a pixel, row by row, alpha last: pixel (3, 15) has its alpha at (15 * 32 + 3) * 4
    // + 3 = 1935.
    const auto alpha = [&](int x, int y) { return icon[static_cast<std::size_t>((y * 32 + x) * 4 + 3)]; };
    struct Case {
        int x, y, alpha;
    };
    // The middle lies between pixels, at 15.5. Columns 3 and 28 are both 12.5 away and share the
    // edge value 168; column 2, one further out, is clear.
    for (const auto& c : std::vector<Case>{
             {15, 15, 255}, {16, 15, 255}, {15, 16, 255}, {16, 16, 255}, {0, 0, 0}, {2, 15, 0}, {3, 15, 168},
             {4, 15, 255}, {31, 31, 0}, {28, 15, 168}}) {
        SCOPED_TRACE(std::to_string(c.x) + "," + std::to_string(c.y));
        EXPECT_EQ(alpha(c.x, c.y), c.alpha);
    }
    int opaque = 0, edge = 0;
    for (std::size_t i = 0; i < icon.size(); i += 4) {
        // The colour is checked in transparent pixels too: alpha alone draws the shape.
        EXPECT_EQ(icon[i], 214);
        EXPECT_EQ(icon[i + 1], 40);
        EXPECT_EQ(icon[i + 2], 40);
        opaque += icon[i + 3] == 255;
        edge += icon[i + 3] > 0 && icon[i + 3] < 255;
    }
    // The totals catch a change of shape that the sampled pixels miss: 448 + 112 = 560 of the 1024
    // pixels are drawn, and the other 464 are clear.
    EXPECT_EQ(opaque, 448);
    EXPECT_EQ(edge, 112);
}

}  // namespace
}  // namespace tolmare::lib

namespace tolmare::lib {
namespace {

TEST(InvokeExit, TerminationSignalAtRestEndsItWithZeroOnceItHasAnswered) {
    test::TempHome home;
    test::Process invoke(TOLMARE_INVOKE_PATH, {});
    invoke.write("{\"id\": 1, \"cmd\": \"app_versie\"}\n");
    // Reading the answer first makes sure the process is up before the signal. If its output ends
    // instead, "null" is parsed and the comparison fails without an exception.
    EXPECT_EQ(nlohmann::json::parse(invoke.read_line().value_or("null")), (nlohmann::json{{"id", 1}, {"ok", "1.2.4"}}));
    // Its input stays open: only the signal ends it.
    invoke.kill(SIGTERM);
    // Zero shows that SIGTERM is handled: its default action ends a process without an exit code
    // of its own.
    EXPECT_EQ(invoke.wait(), 0);
}

}  // namespace
}  // namespace tolmare::lib
