// The guards of the pairing commands: they answer before the pairing module is reached, so no
// server is needed and nothing is stored.

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>

#include "lib/app/app.h"
#include "lib/app/app_state.h"
#include "lib/app/runtime.h"
#include "lib/commands/pairing_commands.h"
#include "support/fake_notifier.h"
#include "support/temp_home.h"

namespace tolmare::lib {
namespace {

namespace fs = std::filesystem;

// Each row sets up one state, then calls the commands over a stored config and compares the error
// text, which tells which guard refused.
TEST(PairingCommands, GuardsRefuseBeforeThePairingIsTouched) {
    struct Case {
        const char* name;
        std::function<void(AppState&)> arrange;  // none: the state is not registered
        std::string pair_text;
        // Empty means that unpair is not called for the row, as with a recording being finalized.
        std::string unpair_text;
    };
    const std::vector<Case> cases = {
        {"not started yet", {}, state_unavailable_text, state_unavailable_text},
        {"secondary instance", [](AppState& s) { s.primary = false; }, secondary_instance_text,
         secondary_instance_text},
        {"recording being finalized", [](AppState& s) { s.finalizing = true; }, pairing::busy_text, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        test::TempHome home;
        const std::string config = R"({"base_url": "https://zolk.example:8443"})";
        test::write_file(home.data_dir() / "config.json", config);
        Runtime runtime{1, 1};
        test::FakeNotifier notifier;
        App app{runtime, notifier, nullptr};
        // Without an arrange function no AppState is handed to the app, which is what the first
        // row tests.
        if (c.arrange) {
            auto state = std::make_unique<AppState>();
            state->data_dir = home.data_dir();
            c.arrange(*state);
            app.manage(std::move(state));
        }

        const auto paired = pair(app, {"code", "Laptop", "http://127.0.0.1:1", {}, "0000"});
        ASSERT_FALSE(paired);
        EXPECT_EQ(paired.error().full(), c.pair_text);
        if (!c.unpair_text.empty()) {
            const auto unpaired = unpair(app);
            ASSERT_FALSE(unpaired);
            EXPECT_EQ(unpaired.error().full(), c.unpair_text);
        }
        // Compared byte for byte, so a refused pair that overwrote the config or a refused unpair
        // that removed it would show.
        EXPECT_EQ(test::read_file(home.data_dir() / "config.json"), config);
        // The same config gives false in the first row, where no state is registered, and true in
        // the other two: being secondary or finalizing does not hide a pairing.
        EXPECT_EQ(is_paired(app), c.arrange != nullptr);
    }
}

}  // namespace
}  // namespace tolmare::lib
