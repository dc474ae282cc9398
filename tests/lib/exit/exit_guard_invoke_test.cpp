// The exit and session-end guards of a real tolmare-invoke while it records: a private
// PulseAudio daemon with a pipe microphone, a real keyring, a mock logind on a private system
// bus and a mock notification service on the keyring's session bus. Every wait ends on its
// condition; the recording runs as long as the test takes to get there.

#include <gtest/gtest.h>

#include <csignal>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "lib/exit/exit_guard.h"
#include "lib/recording/indicators.h"
#include "support/bus_mocks.h"
#include "support/keyring_session.h"
#include "support/process.h"
#include "support/pulse_daemon.h"
#include "support/temp_home.h"
#include "support/vault_state.h"

namespace tolmare::lib {
namespace {

namespace fs = std::filesystem;
using json = nlohmann::json;

// Both patterns stop before the closing parenthesis: they are searched for as part of the mock's
// list of inhibitors, so whatever follows the mode does not matter. Quotes and commas must match
// that list character for character.
const std::string delay_lock = "('shutdown', 'Tolmare', 'Tolmare rondt eerst een lopende opname af.', 'delay'";
const std::string block_lock = std::string("('shutdown', 'Tolmare', '") + shutdown_block_text + "', 'block'";

// Member order counts: `keyring` is built from `home`, and `notifications` needs the address of
// the keyring's bus, so each has to come after what it uses. Destruction runs the other way round.
class GuardsWhileRecording : public ::testing::Test {
protected:
    test::TempHome home;
    test::KeyringSession keyring{home};
    test::Notifications notifications{{{"DBUS_SESSION_BUS_ADDRESS", keyring.bus_address()}},
                                      home.home() / "notify.log"};
    test::MockLogind logind;
    test::PulseDaemon pulse;
    std::unique_ptr<test::PipeSource> mic;

    void SetUp() override {
        ASSERT_TRUE(keyring.ready());
        ASSERT_TRUE(notifications.ready());
        ASSERT_TRUE(logind.ready());
        ASSERT_TRUE(pulse.ready()) << pulse.log();
        mic = pulse.add_pipe_source("mic1", "Microfoon", {"s16le", 16000, 1});
        ASSERT_TRUE(mic) << pulse.log();
        // The start in these tests names no device, so mic1 is made the default source.
        ASSERT_TRUE(pulse.pactl({"set-default-source", "mic1"}));
        // A minute of sound, more than any test here records.
        mic->feed(test::s16le_bytes(std::vector<std::int16_t>(60 * 16000, 700)));
    }

    std::map<std::string, std::optional<std::string>> env() const {
        auto e = pulse.env();
        e["DBUS_SESSION_BUS_ADDRESS"] = keyring.bus_address();
        e.insert(logind.env().begin(), logind.env().end());
        return e;
    }
    fs::path data() const { return home.data_dir(); }

    // A microphone-only recording once it runs; its local id.
    std::string start(test::InvokeSession& invoke) {
        const auto answer = invoke.call("start_recording", {{"meta", {{"capture_system", false}}}});
        // EXPECT and not ASSERT, which needs a function returning void. A refused start therefore
        // goes on and gives an empty id, and callers have to assert on that before they use it.
        EXPECT_TRUE(answer.contains("ok")) << answer << pulse.log();
        return answer.contains("ok") ? answer["ok"]["local_id"].get<std::string>() : "";
    }

    bool in_vault(const std::string& id) const { return test::finished_in_vault(data(), id); }
    bool holds(const std::string& lock) const { return logind.inhibitors().find(lock) != std::string::npos; }
};

TEST_F(GuardsWhileRecording, TerminationExitsOnlyOnceTheRecordingIsInTheVault) {
    test::InvokeSession invoke(env());
    const std::string id = start(invoke);
    ASSERT_FALSE(id.empty());

    EXPECT_EQ(invoke.kill(SIGTERM), 0);
    // Looked at once, without `eventually`: a recording stored after the exit would be too late.
    EXPECT_TRUE(in_vault(id)) << "the process ended before the recording was stored";
    EXPECT_TRUE(test::eventually([&] { return notifications.count(saved_at_exit_text) == 1; }));
    EXPECT_EQ(notifications.count(recover_at_exit_text), 0u);

    // The next start finds nothing to recover.
    const auto again = test::run_invoke({{{"id", 1}, {"cmd", "recording_status"}}}, env());
    // A recording left unfinished would show here as a recovered-recordings event, as in the next
    // test. The stored one counts as pending.
    EXPECT_TRUE(again.events().empty()) << testing::PrintToString(again.lines);
    EXPECT_EQ(again.answer(1)["ok"]["pending"], 1);
}

TEST_F(GuardsWhileRecording, AFinishAtExitThatFailsIsLoggedAndTheNextStartRecoversTheRecording) {
    // Declared outside the block because it is needed after the session in there is gone, when a
    // second process works on the same data directory.
    std::string id;
    {
        test::InvokeSession invoke(env());
        id = start(invoke);
        ASSERT_FALSE(id.empty());
        // Where the vault should be, there is a file.
        fs::remove_all(data() / "vault");
        // This comes after the start, so that the recording runs normally and the finish is what
        // meets a vault directory it cannot make.
        test::write_file(data() / "vault", "");

        // A failed finish does not change the exit code; the notification and the log tell of it.
        EXPECT_EQ(invoke.kill(SIGTERM), 0);
    }
    EXPECT_TRUE(test::eventually([&] { return notifications.count(recover_at_exit_text) == 1; }));
    EXPECT_EQ(notifications.count(saved_at_exit_text), 0u);
    const std::string log = test::read_file(home.log_file());
    EXPECT_NE(log.find("[error] opname afronden bij afsluiten mislukte: "), std::string::npos) << log;
    // The next start recovers from this sound file, so the failed finish must leave it.
    ASSERT_TRUE(fs::exists(data() / "recordings" / id / "mic.wav"));

    // With the file still in the way, the recovery would meet the same obstacle.
    fs::remove(data() / "vault");
    const auto again = test::run_invoke({{{"id", 1}, {"cmd", "recording_status"}}}, env());
    EXPECT_EQ(again.events(), (std::vector<json>{{{"event", "tolmare://recovered-recordings"}, {"payload", 1}}}));
    EXPECT_EQ(again.answer(1)["ok"]["pending"], 1);
    EXPECT_TRUE(fs::exists(data() / "vault" / id / "mic.wav.age"));
    EXPECT_FALSE(fs::exists(data() / "recordings" / id));
}

TEST_F(GuardsWhileRecording, ShutdownIsBlockedOnlyWhileARecordingRuns) {
    test::InvokeSession invoke(env());
    // Waiting for the delay first gives the next check its meaning: before the guard has taken its
    // lock, a missing block lock would prove nothing.
    ASSERT_TRUE(test::eventually([&] { return holds(delay_lock); })) << logind.inhibitors();
    EXPECT_FALSE(holds(block_lock));

    ASSERT_FALSE(start(invoke).empty());
    EXPECT_TRUE(test::eventually([&] { return holds(block_lock); })) << logind.inhibitors();

    ASSERT_TRUE(invoke.call("stop_recording").contains("ok"));
    EXPECT_TRUE(test::eventually([&] { return !holds(block_lock); })) << logind.inhibitors();
    EXPECT_TRUE(holds(delay_lock)) << "the delay stays for the next recording";
    EXPECT_EQ(invoke.finish(), 0);
}

TEST_F(GuardsWhileRecording, AShutdownAnnouncedTwiceFinishesTheRecordingOnceBeforeItLetsGo) {
    test::InvokeSession invoke(env());
    ASSERT_TRUE(test::eventually([&] { return holds(delay_lock); })) << logind.inhibitors();
    const std::string id = start(invoke);
    ASSERT_FALSE(id.empty());

    // Both announcements go out before anything is awaited, so the second can arrive while the
    // first is still being handled.
    logind.prepare_for_shutdown(true);
    logind.prepare_for_shutdown(true);
    // A delay lock holds the shutdown back, so its release is the moment by which the recording
    // must be stored.
    ASSERT_TRUE(test::eventually([&] { return !holds(delay_lock); })) << logind.inhibitors();
    EXPECT_TRUE(in_vault(id)) << "the delay went before the recording was stored";
    EXPECT_FALSE(holds(block_lock));
    EXPECT_TRUE(test::eventually([&] { return notifications.count(saved_at_exit_text) == 1; }));

    // The process lives on, at rest, until the shutdown ends it; one notification was shown.
    EXPECT_EQ(invoke.call("recording_status")["ok"]["recording"], false);
    EXPECT_EQ(invoke.finish(), 0);
    // Counted again after the process has ended: the wait above stops at the first notification,
    // and a second could have come later.
    EXPECT_EQ(notifications.count(saved_at_exit_text), 1u);
    const std::string log = test::read_file(home.log_file());
    EXPECT_EQ(log.find("[error]"), std::string::npos) << log;
}

}  // namespace
}  // namespace tolmare::lib
