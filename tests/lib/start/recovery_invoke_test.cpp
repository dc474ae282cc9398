// Crash recovery at start-up, through tolmare-invoke as a real process with a real keyring:
// the primary instance recovers and announces the count; a secondary instance leaves the data
// folder alone.

#include <gtest/gtest.h>

#include <string>

#include "support/keyring_session.h"
#include "support/process.h"
#include "support/temp_home.h"
#include "vault/manifest.h"

namespace tolmare::lib {
namespace {

namespace fs = std::filesystem;
using json = nlohmann::json;

// A track cut off by a crash: a 16 kHz mono 16-bit header whose sizes are still 0.
std::string interrupted_track() {
    std::string wav("RIFF\0\0\0\0WAVEfmt \x10\0\0\0\x01\0\x01\0\x80\x3e\0\0\0\x7d\0\0\x02\0\x10\0data\0\0\0\0", 44);
    wav.append(3200, '\x11');
    return wav;
}

class RecoveryAtStart : public ::testing::Test {
protected:
    test::TempHome home;
    test::KeyringSession keyring{home};

    void SetUp() override { ASSERT_TRUE(keyring.ready()); }
    void interrupted(const std::string& local_id) {
        const fs::path folder = home.data_dir() / "recordings" / local_id;
        fs::create_directories(folder);
        test::write_file(folder / "mic.wav", interrupted_track());
    }
    static const json& recovered_event() {
        static const json e = {{"event", "tolmare://recovered-recordings"}, {"payload", 2}};
        return e;
    }
};

TEST_F(RecoveryAtStart, TwoInterruptedRecordingsAreAnnouncedOnceWithTheirCount) {
    interrupted("1712345600001");
    interrupted("1712345600002");

    const auto run = test::run_invoke({{{"id", 1}, {"cmd", "app_versie"}}});

    EXPECT_EQ(run.exit_code, 0);
    EXPECT_EQ(run.events(), std::vector<json>{recovered_event()});
    EXPECT_EQ(run.answer(1), (json{{"id", 1}, {"ok", "1.2.4"}}));
    for (const char* id : {"1712345600001", "1712345600002"}) {
        SCOPED_TRACE(id);
        EXPECT_TRUE(fs::exists(home.data_dir() / "vault" / id / "mic.wav.age"));
        EXPECT_FALSE(fs::exists(home.data_dir() / "recordings" / id));
    }
    const std::string log = test::read_file(home.log_file());
    EXPECT_NE(log.find("[tolmare_client_lib][info] 2 opname(s) hersteld na crash"), std::string::npos) << log;

    // Nothing left to recover: the next start neither logs nor announces.
    const auto again = test::run_invoke({{{"id", 1}, {"cmd", "app_versie"}}});
    EXPECT_TRUE(again.events().empty());
    EXPECT_EQ(test::read_file(home.log_file()).find("opname(s) hersteld", log.size()), std::string::npos);
}

// What a kill within a moment of a start leaves: an empty system track (the microphone's maybe
// with a little audio) and the plain meta.json. Only audio that comes into the vault is
// announced; a folder without any goes, also beside a recording already in the vault.
TEST_F(RecoveryAtStart, AFolderWithoutAudioGoesAndOnlyRecoveredAudioIsAnnounced) {
    auto plant = [&](const std::string& local_id, bool with_audio) {
        const fs::path folder = home.data_dir() / "recordings" / local_id;
        fs::create_directories(folder);
        test::write_file(folder / "system.wav", "");
        if (with_audio) test::write_file(folder / "mic.wav", interrupted_track());
        vault::OpnameMeta meta;
        meta.meta.ctype = "intake";
        meta.started_at = local_id;
        test::write_file(folder / "meta.json", vault::opname_meta_text(meta));
    };
    const std::string silent = "1712345600001", recovered = "1712345600002";
    plant(silent, false);
    plant(recovered, true);

    const auto first = test::run_invoke({{{"id", 1}, {"cmd", "app_versie"}}});
    EXPECT_EQ(first.exit_code, 0);
    EXPECT_EQ(first.events(), (std::vector<json>{{{"event", "tolmare://recovered-recordings"}, {"payload", 1}}}));
    for (const auto& id : {silent, recovered}) EXPECT_FALSE(fs::exists(home.data_dir() / "recordings" / id)) << id;
    EXPECT_FALSE(fs::exists(home.data_dir() / "vault" / silent));
    EXPECT_TRUE(fs::exists(home.data_dir() / "vault" / recovered / "mic.wav.age"));
    EXPECT_FALSE(fs::exists(home.data_dir() / "vault" / recovered / "system.wav.age"));
    const std::string log = test::read_file(home.log_file());
    EXPECT_NE(log.find("1 opname(s) hersteld na crash"), std::string::npos) << log;
    EXPECT_NE(log.find("opnamemap " + silent + " zonder audio verwijderd"), std::string::npos) << log;

    // The same leftovers beside the recording that is in the vault now: they go unannounced,
    // this start and every one after it.
    plant(recovered, false);
    for (int start = 0; start < 2; ++start) {
        SCOPED_TRACE(start);
        const auto again = test::run_invoke({{{"id", 1}, {"cmd", "app_versie"}}});
        EXPECT_EQ(again.exit_code, 0);
        EXPECT_TRUE(again.events().empty());
        EXPECT_FALSE(fs::exists(home.data_dir() / "recordings" / recovered));
    }
    EXPECT_EQ(test::read_file(home.log_file()).find("opname(s) hersteld", log.size()), std::string::npos);
    EXPECT_TRUE(fs::exists(home.data_dir() / "vault" / recovered / "mic.wav.age"));
}

TEST_F(RecoveryAtStart, ASecondaryInstanceRecoversNothing) {
    test::Process first(TOLMARE_INVOKE_PATH, {});
    first.write("{\"id\": 1, \"cmd\": \"app_versie\"}\n");
    ASSERT_TRUE(first.read_line().has_value()) << "the first instance holds the lock once it answers";
    interrupted("1712345600001");

    const auto second = test::run_invoke({{{"id", 1}, {"cmd", "app_versie"}}});

    EXPECT_TRUE(second.events().empty());
    EXPECT_TRUE(fs::exists(home.data_dir() / "recordings" / "1712345600001" / "mic.wav"));
    EXPECT_FALSE(fs::exists(home.data_dir() / "vault"));
    first.close_stdin();
    EXPECT_EQ(first.wait(), 0);
}

}  // namespace
}  // namespace tolmare::lib
