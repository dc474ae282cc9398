// The sync commands beside the background loop of the application, against zolk-dev over TLS
// with a real keyring: the loop's wait is injected, the pass it starts is real.

#include "lib/commands/sync_commands.h"

#include <gtest/gtest.h>

#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "lib/app/app.h"
#include "lib/app/app_state.h"
#include "lib/app/runtime.h"
#include "support/fake_notifier.h"
#include "sync/sync_fixture.h"

namespace tolmare::lib {
namespace {

using json = nlohmann::json;
using strings = std::vector<std::string>;

class SyncBesideTheLoop : public test::PairedDevice {
protected:
    Runtime runtime{1, 1};
    test::FakeNotifier notifier;
    std::mutex events_mutex;
    strings events;
    App app{runtime, notifier, [this](std::string_view name, const json&) {
                std::lock_guard lock(events_mutex);
                events.emplace_back(name);
            }};

    void SetUp() override {
        test::PairedDevice::SetUp();
        auto state = std::make_unique<AppState>();
        state->data_dir = data();
        app.manage(std::move(state));
    }
};

TEST_F(SyncBesideTheLoop, SyncNowDuringAHeldBackgroundPassRunsAfterIt) {
    pair();
    recording("1712345678901");
    // The background pass is held at its create request until the faults are cleared.
    zolk.add_fault({{"route", "/api/v1/recordings"}, {"method", "POST"}, {"delay_ms", 60000}});
    std::promise<void> loop_ended;
    int waits = 0;
    sync::LoopHooks hooks;
    hooks.pass.sleep = [](std::chrono::milliseconds) {};
    hooks.wait = [&] {
        if (++waits == 1) return true;
        loop_ended.set_value();
        return false;
    };
    start_sync_loop(app, data(), hooks);
    const bool held = test::eventually([&] { return !zolk.requests().empty(); });

    // Listed by no pass so far: only the one the command starts can send it.
    recording("1712345678902");
    auto now = std::async(std::launch::async, [this] { return sync_now(app); });
    zolk.clear_faults();
    const auto answer = now.get();
    loop_ended.get_future().wait();
    ASSERT_TRUE(held);

    ASSERT_TRUE(answer.ok()) << answer.error().full();
    EXPECT_EQ(answer.value().dump(), R"({"geblokkeerd":0,"uploaded":1,"remaining":0,"errors":[],"reauth_required":false})");
    // Each recording created once, the command's only after the background pass had finished.
    strings creates_and_completions;
    for (const auto& line : request_lines())
        if (line == "POST /api/v1/recordings" || line.ends_with("/complete")) creates_and_completions.push_back(line);
    EXPECT_EQ(creates_and_completions, (strings{"POST /api/v1/recordings", "POST /api/v1/recordings/1/complete",
                                                "POST /api/v1/recordings", "POST /api/v1/recordings/2/complete"}));
    EXPECT_EQ(zolk.recordings().size(), 2u);
    EXPECT_TRUE(events.empty());
}

}  // namespace
}  // namespace tolmare::lib
