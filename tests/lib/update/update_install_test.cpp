// The install command against zolk-dev through the real gateway: every refusal and failure
// leaves the flag free and the gateway running and runs nothing; the one success hands over to
// the installer after the gateway's port has closed and ends the client with exit code 0.

#include <gtest/gtest.h>

#include <algorithm>
#include <future>
#include <iterator>
#include <set>
#include <thread>

#include "lib/update/check.h"
#include "lib/update/install.h"
#include "platform/updater/minisign.h"
#include "platform/updater/release_comment.h"
#include "platform/updater/updater.h"
#include <tolmare/version.h>
#include "support/process.h"
#include "support/temp_dir.h"
#include "support/update_peer.h"

namespace tolmare::lib {
namespace {

using json = nlohmann::json;
namespace fs = std::filesystem;
using namespace std::chrono_literals;

// An installer that writes its arguments, one a line, and then "open" or "closed" for `port`.
std::string recording_installer(const fs::path& out, int port) {
    // The script needs bash, since /dev/tcp is a bash feature. The connection is tried in a
    // subshell, so descriptor 3 closes with it. Output goes to a .tmp file that is then renamed,
    // so a test that waits for the file to exist never reads half of it.
    return "#!/bin/bash\n{ printf '%s\\n' \"$@\"; if (exec 3<>/dev/tcp/127.0.0.1/" + std::to_string(port) +
           ") 2>/dev/null; then echo open; else echo closed; fi; } >'" + out.string() + ".tmp'\nmv '" +
           out.string() + ".tmp' '" + out.string() + "'\n";
}

int port_of(const std::string& base) { return std::stoi(base.substr(std::string("http://127.0.0.1:").size())); }

// Each test gets its own client, installer and record file, while the server, the second key pair
// and update_in_progress outlive a test. The record file is the evidence: it exists only once the
// offered installer has run.
class UpdateInstall : public test::ZolkDevSuite<UpdateInstall> {
protected:
    static void SetUpTestSuite() {
        test::ZolkDevSuite<UpdateInstall>::SetUpTestSuite();
        keys_ = new test::TempDir("tolmare-other-key");
        // -G makes a key pair and -W leaves it without a password, so minisign does not stop to
        // ask for one. The client does not know this key, which makes it fit for the case signed
        // with another key.
        ASSERT_EQ(test::run("/usr/bin/minisign", {"-G", "-W", "-p", (keys_->path() / "other.pub").string(), "-s",
                                                  (keys_->path() / "other.key").string()}),
                  0);
    }
    static void TearDownTestSuite() {
        delete keys_;
        test::ZolkDevSuite<UpdateInstall>::TearDownTestSuite();
    }
    void SetUp() override {
        // The flag is global to the process, so a value left by an earlier test would make every
        // install here be refused.
        update_in_progress = false;
        // Port 1 only fills the argument: the tests that keep this script expect it not to run,
        // and the one that reads the port's state writes the script again with the gateway's port.
        test::write_file(installer, recording_installer(ran, 1));
    }
    void TearDown() override {
        test::ZolkDevSuite<UpdateInstall>::TearDown();
        test::offer_update(server(), nullptr);
        update_in_progress = false;
    }
    json release(json extra = json::object()) const {
        json r = {{"version", "1.3.0"}, {"installer", installer.string()}};
        // Keys in extra replace the defaults or are added to them: {"version", "1.0.0"} takes the
        // place of 1.3.0, while {"tamper", true} comes on top.
        r.update(extra);
        return r;
    }
    std::string install_error() {
        auto r = update_installeren(client.app);
        // The message is evaluated only when the expectation fails, which is just when r holds an
        // answer to dump.
        EXPECT_FALSE(r.ok()) << "answered " << r->dump();
        // An unexpected success gives an empty text, which then also fails the caller's comparison
        // instead of reading an error that is not there.
        return r.ok() ? std::string() : r.error().full();
    }

    static inline test::TempDir* keys_ = nullptr;
    test::UpdateClient client{server()};
    fs::path installer = client.home.home() / "installer";
    fs::path ran = client.home.home() / "ran";
};

// Each block sets up one reason to refuse and takes it away again, so that the next refusal can
// have no other cause. The client is not paired, so none of these calls can reach a server.
TEST_F(UpdateInstall, RefusalsComeBeforeTheFlagIsTaken) {
    client.app.state()->primary = false;
    EXPECT_EQ(install_error(), secondary_instance_text);
    EXPECT_FALSE(update_in_progress);
    client.app.state()->primary = true;

    client.app.state()->finalizing = true;
    EXPECT_EQ(install_error(), "Er loopt een opname — bijwerken kan zodra die is afgerond.");
    EXPECT_FALSE(update_in_progress);
    client.app.state()->finalizing = false;

    update_in_progress = true;
    EXPECT_EQ(install_error(), "Tolmare wordt al bijgewerkt.");
    EXPECT_TRUE(update_in_progress) << "the flag belongs to the other install";
    update_in_progress = false;

    // With every refusal out of the way the call gets as far as the missing gateway, and that
    // failure leaves the flag free as well.
    EXPECT_EQ(install_error(), "verbindingslaag nog niet actief");
    EXPECT_FALSE(update_in_progress);
}

TEST_F(UpdateInstall, ASecondCallWhileTheFirstWaitsOnTheServerIsRefused) {
    client.pair();
    server().clear_requests();
    // The server keeps the manifest request open, which holds the first install in the middle of
    // its work until the release below.
    server().add_fault({{"route", "/api/v1/updates/linux/latest.json"}, {"hold", true}});
    // launch::async is needed: under the default policy the call could be put off until get(), and
    // the request awaited below would never come.
    auto first = std::async(std::launch::async, [this] { return update_installeren(client.app); });
    // Once the request has arrived the first call is past its own refusals and holds the flag, so
    // the second call cannot overtake it.
    ASSERT_TRUE(test::eventually([] { return !server().requests().empty(); }));
    EXPECT_EQ(install_error(), "Tolmare wordt al bijgewerkt.");
    // Let go only after the second call has been refused; earlier, the first could have finished
    // and freed the flag.
    server().control("POST", "/__zolk/release", nullptr);
    const auto r = first.get();
    ASSERT_FALSE(r.ok());
    // No offer stands in this test, so the first call ends normally with no update, and its flag
    // is freed.
    EXPECT_EQ(r.error().full(), "Er staat geen update meer klaar.");
    EXPECT_FALSE(update_in_progress);
}

// Each failure: its text, nothing ran, the flag free, the gateway as it was.
TEST_F(UpdateInstall, FailuresLeaveNothingRunningAndTheClientAsItWas) {
    client.pair();
    // Starting the gateway again would change its address and stopping it would leave no string,
    // so an equal value after each case shows that it kept running.
    const json base = proxy_base(client.app);
    const std::string other_key = (keys_->path() / "other.key").string();
    struct Case {
        const char* name;
        std::function<void()> arrange;
        std::string error;  // the start of the text
    };
    // Apart from the first and third rows, each row offers a release that differs from the good
    // 1.3.0 in one respect. The rows with a wrong comment are properly signed and are refused on
    // what the comment says; the rows with another key or a changed file fail on the signature
    // itself. The limit in the last row, 536870912 bytes, is 512 MiB.
    const std::vector<Case> cases = {
        {"no update", [] { test::offer_update(server(), nullptr); }, "Er staat geen update meer klaar."},
        {"a version not newer", [this] { test::offer_update(server(), release({{"version", "1.2.4"}})); },
         "Er staat geen update meer klaar."},
        {"a manifest error",
         [] { server().add_fault({{"route", "/api/v1/updates/linux/latest.json"}, {"status", 500}}); },
         "update endpoint did not respond with a successful status code"},
        {"another key", [&, this] { test::offer_update(server(), release({{"signing_key", other_key}})); },
         "the update's signature is not valid: the signature was made with another key"},
        {"a file changed after signing", [this] { test::offer_update(server(), release({{"tamper", true}})); },
         "the update's signature is not valid: the signature does not match the file"},
        {"the flat Ed kind, changed", [this] { test::offer_update(server(), release({{"legacy", true}, {"tamper", true}})); },
         "the update's signature is not valid: the signature does not match the file"},
        {"another version's signed comment",
         [this] { test::offer_update(server(), release({{"comment", "product:tolmare-client version:1.0.0 platform:linux-x86_64"}})); },
         "Het installatieprogramma is geweigerd: het is ondertekend als versie 1.0.0, niet als 1.3.0."},
        {"another platform's signed comment",
         [this] { test::offer_update(server(), release({{"comment", "product:tolmare-client version:1.3.0 platform:linux-aarch64"}})); },
         "Het installatieprogramma is geweigerd: het is ondertekend voor linux-aarch64, niet voor linux-x86_64."},
        {"a comment that names no release", [this] { test::offer_update(server(), release({{"comment", "zolk-dev"}})); },
         "Het installatieprogramma is geweigerd: de handtekening noemt geen release van de Tolmare-client."},
        {"the right comment, but not the signed one",
         [this] {
             // The signed comment names 1.0.0 and is swapped for one naming 1.3.0. Comparing the
             // text alone would accept it, so this case depends on the comment's own signature
             // being checked.
             test::offer_update(server(), release({{"comment", "product:tolmare-client version:1.0.0 platform:linux-x86_64"},
                                                   {"forged_comment", "product:tolmare-client version:1.3.0 platform:linux-x86_64"}}));
         },
         "the update's signature is not valid: the trusted comment's signature does not match"},
        {"an older version, signed as such", [this] { test::offer_update(server(), release({{"version", "1.0.0"}})); },
         "Er staat geen update meer klaar."},
        {"a download that is not there",
         [this] {
             test::offer_update(server(), release({{"layout", "platforms"}}));
             // The manifest stays intact, so the check finds 1.3.0 and the failure comes from the
             // download alone.
             server().add_fault({{"route", "/api/v1/updates/download/tolmare-1.3.0-linux-x86_64"}, {"status", 404}});
         },
         "Download request failed with status: 404"},
        {"a download above the limit", [this] { test::offer_update(server(), release({{"oversize", true}})); },
         "the update is larger than 536870912 bytes"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        c.arrange();
        const std::string error = install_error();
        // Some errors carry details after the fixed part, so only the start is compared.
        EXPECT_TRUE(error.starts_with(c.error)) << error;
        EXPECT_FALSE(update_in_progress);
        EXPECT_EQ(proxy_base(client.app), base);
        EXPECT_FALSE(fs::exists(ran));
        // Offers are replaced by the next row, but a fault has to be taken away or it could hit
        // the requests of the rows after it.
        server().clear_faults();
    }
}

// A server that announces an old release as it was signed, bypassing the check's own version
// test: the download refuses it all the same, by its signed version.
TEST_F(UpdateInstall, ARightlySignedOlderReleaseIsRefusedAtTheDownload) {
    client.pair();
    test::offer_update(server(), release({{"version", "1.0.0"}}));
    // The manifest is fetched straight from the server to get the real url and signature of the
    // old release, which check() would not hand out because 1.0.0 is not newer than 1.2.4.
    const json manifest = server().control("GET", "/api/v1/updates/linux/latest.json", nullptr);
    ASSERT_EQ(manifest["version"], "1.0.0") << manifest.dump();
    auto updater = build_updater(client.app);
    ASSERT_TRUE(updater.ok()) << updater.error().full();
    // Filled in by hand in place of a result from check(), so that download() has to refuse by
    // itself.
    const platform::updater::Update old{"1.0.0", std::nullopt, std::nullopt, manifest["url"], manifest["signature"]};
    const auto r = updater->download(old);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().full(), "Het installatieprogramma is geweigerd: versie 1.0.0 is niet nieuwer dan deze.");
    // The error's type is checked besides its text, so code can tell a refused release from a
    // failed download without reading the message.
    EXPECT_TRUE(r.error().is<platform::updater::NotTheRelease>());
}

TEST_F(UpdateInstall, AnInstallerThatCannotStartGivesTheErrorAndTheGatewayBack) {
    client.pair();
    // Plain text without a #! line is no program the system can execute. It is signed and offered
    // like any other, so the install gets through download and verification and fails at the
    // start.
    test::write_file(installer, "kein programm\n");
    test::offer_update(server(), release());
    const fs::path temp = fs::temp_directory_path();
    const auto folders = [&] {
        std::set<std::string> out;
        for (const auto& e : fs::directory_iterator(temp))
            if (e.path().filename().string().starts_with("tolmare-update-")) out.insert(e.path().string());
        return out;
    };
    const auto before = folders();
    // A list rather than a single flag, so that the comparison with {true} also proves the hook
    // ran exactly once.
    std::vector<bool> gateway_up_in_hook;
    std::set<std::string> in_hook;  // the installer is written by then
    // The hook runs between writing the installer and stopping the gateway, the one moment when
    // both the new folder and the running gateway can be seen.
    auto r = update_installeren(client.app, [&](App& app) {
        gateway_up_in_hook.push_back(proxy_base(app).is_string());
        in_hook = folders();
    });
    ASSERT_FALSE(r.ok());
    EXPECT_TRUE(r.error().full().starts_with("failed to start the installer: ")) << r.error().full();
    EXPECT_EQ(gateway_up_in_hook, std::vector<bool>{true}) << "the hook finishes a recording before the gateway stops";
    EXPECT_FALSE(update_in_progress);
    // The gateway is stopped before the installer is started, so after the failed start the
    // install has to bring it up again.
    EXPECT_TRUE(proxy_base(client.app).is_string()) << "the gateway runs again";
    // Other tests write installers into the same temporary folder at the same time: of the
    // folders that came up during this install, this one's own must be gone, whatever theirs do.
    std::set<std::string> came_up;
    // set_difference needs both ranges sorted, which std::set provides.
    std::set_difference(in_hook.begin(), in_hook.end(), before.begin(), before.end(),
                        std::inserter(came_up, came_up.end()));
    ASSERT_FALSE(came_up.empty()) << "the installer was written into a folder of its own";
    const auto after = folders();
    EXPECT_TRUE(std::any_of(came_up.begin(), came_up.end(), [&](const std::string& f) { return !after.contains(f); }))
        << "the installer's folder is gone";
}

// The client as the shell runs it: the installer starts after the gateway's port has closed,
// gets the passive mode and the client's process id, and the client ends with exit code 0.
TEST_F(UpdateInstall, TheInstallerTakesOverAndTheClientEndsWithZero) {
    // The configuration and the CA certificate are written before the process starts, so that it
    // comes up already paired with the test server.
    ASSERT_TRUE(config::write_client_config(client.home.data_dir(), {server().base_url(), 7, "laptop", std::nullopt}));
    test::write_file(client.home.data_dir() / "ca-cert.pem", server().ca_pem());
    test::InvokeSession invoke({{"DBUS_SESSION_BUS_ADDRESS", std::nullopt}, {"DISPLAY", std::nullopt}});
    json base;
    // The gateway comes up some time after the process does, so its address is asked for until it
    // is a string.
    ASSERT_TRUE(test::eventually([&] {
        base = invoke.call("proxy_base")["ok"];
        return base.is_string();
    }));
    // The script can be written only now, because it has to contain the port this process's
    // gateway was given. It must be in place before the release is offered.
    test::write_file(installer, recording_installer(ran, port_of(base)));
    test::offer_update(server(), release({{"notes", "Nieuw"}}));

    EXPECT_EQ(invoke.call("update_installeren"), nullptr) << "no answer: the process ended";
    EXPECT_EQ(invoke.finish(), 0);
    // The installer is a process of its own that may still be running when the client has ended,
    // so its record is waited for.
    ASSERT_TRUE(test::eventually([&] { return fs::exists(ran); }));
    const std::string recorded = test::read_file(ran);
    // For process id 4242 the file holds four lines: --passive, --wait-pid, 4242 and closed. The
    // last shows that the port no longer took connections when the installer tried it.
    EXPECT_EQ(recorded, "--passive\n--wait-pid\n" + std::to_string(invoke.pid()) + "\nclosed\n");
}

// A real update: the installer that make-installer builds from this build, signed by zolk-dev,
// installs the client for this user and starts it from there.
TEST_F(UpdateInstall, TheBuiltInstallerInstallsAndStartsTheClient) {
    const fs::path built = client.home.home() / "tolmare-installer";
    ASSERT_EQ(test::run(TOLMARE_MAKE_INSTALLER_PATH,
                        {"--build", TOLMARE_BUILD_DIR, "--sign", test::update_test_key().string(), built.string()}),
              0);
    // The script's own signature names this build's release.
    const auto key = platform::updater::parse_public_key_file(
        test::read_file(test::update_test_key().parent_path() / "minisign.pub"));
    ASSERT_TRUE(key.ok()) << key.error().full();
    const std::string content = test::read_file(built);
    // verify takes the file as bytes and returns the trusted comment once the signatures match, so
    // the comparison below is made on signed text.
    const auto comment = platform::updater::verify(*key, test::read_file(built.string() + ".minisig"),
                                                   {reinterpret_cast<const std::uint8_t*>(content.data()), content.size()});
    ASSERT_TRUE(comment.ok()) << comment.error().full();
    EXPECT_EQ(*comment, platform::updater::release_comment(app_version, platform::updater::platform_key));
    ASSERT_TRUE(config::write_client_config(client.home.data_dir(), {server().base_url(), 7, "laptop", std::nullopt}));
    test::write_file(client.home.data_dir() / "ca-cert.pem", server().ca_pem());
    // The installer holds this build, 1.2.4, but is offered as 1.3.0, since the client would not
    // install a version that is not newer than its own. That is why the install log below names
    // 1.2.4.
    test::offer_update(server(), {{"version", "1.3.0"}, {"installer", built.string()}});

    // Without a display the started client ends at once, after its first log line.
    test::InvokeSession invoke({{"DBUS_SESSION_BUS_ADDRESS", std::nullopt}, {"DISPLAY", std::nullopt}});
    ASSERT_TRUE(test::eventually([&] { return invoke.call("proxy_base")["ok"].is_string(); }));
    EXPECT_EQ(invoke.call("update_installeren"), nullptr);
    EXPECT_EQ(invoke.finish(), 0);

    const fs::path target = client.home.data_home() / "tolmare-client";
    const fs::path log = client.home.log_file();
    // The line about failing to start is the last link of the chain: it shows that the installer
    // finished and that the client it started got as far as looking for a display. If it never
    // comes, the install log is printed to show where things stopped.
    ASSERT_TRUE(test::eventually([&] {
        return fs::exists(log) && test::read_file(log).find("kon de Tolmare-client niet starten") != std::string::npos;
    })) << (fs::exists(target / "installatie.log") ? test::read_file(target / "installatie.log") : "no install log");
    const std::string install_log = test::read_file(target / "installatie.log");
    EXPECT_NE(install_log.find("Tolmare-client 1.2.4 installeren in " + target.string()), std::string::npos) << install_log;
    EXPECT_NE(install_log.find("geïnstalleerd; Tolmare-client wordt gestart"), std::string::npos) << install_log;
    // Masking with owner_exec leaves that one bit, so the other permissions do not matter to the
    // comparison.
    EXPECT_EQ(fs::status(target / "tolmare-client").permissions() & fs::perms::owner_exec, fs::perms::owner_exec);
}

}  // namespace
}  // namespace tolmare::lib
