// The vault identity in a real gnome-keyring on a private session bus: made once, whether
// several threads or several processes of the user ask for it at the same moment.

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "platform/secret_store.h"
#include "support/fake_secret_store.h"
#include "support/identity_race.h"
#include "support/keyring_session.h"
#include "support/process.h"
#include "support/temp_home.h"
#include "vault/vault_file.h"
#include "vault/vault_identity.h"

namespace tolmare::vault {
namespace {

using test::read_file;
using test::run;
using test::write_file;

// Set for a child process started by the test below: where it writes what it got.
constexpr const char* child_dir_variable = "TOLMARE_VAULT_CHILD_DIR";

const std::map<std::string, std::string> identity_attributes = {{"service", "nl.dravoli.tolmare"},
                                                                {"username", "vault-identity"}};

class VaultKeyring : public ::testing::Test {
protected:
    test::TempHome home;
    test::KeyringSession keyring{home};
    test::FreshVaultScope fresh_vault{test::FreshVaultScope::keyring_store};

    void SetUp() override {
        ASSERT_TRUE(keyring.ready());
        fs::create_directories(home.data_dir());
    }
};

TEST_F(VaultKeyring, ThreadsOfOneProcessShareOneNewIdentity) {
    EXPECT_FALSE(load_or_create_vault_identity(false).ok());
    EXPECT_EQ(keyring.tool_lookup(identity_attributes), std::nullopt);

    const auto texts = test::identities_asked_at_once(4);

    const auto stored = keyring.tool_lookup(identity_attributes);
    ASSERT_TRUE(stored.has_value());
    for (const auto& t : texts) EXPECT_EQ(t, *stored);
}

TEST_F(VaultKeyring, ProcessesThatStartAtOnceShareOneNewIdentity) {
    // Each child encrypts a file of its own and reports the recipient it encrypted to.
    std::vector<std::unique_ptr<test::Process>> children;
    for (const char* name : {"a", "b", "c"}) {
        const fs::path dir = home.home() / name;
        fs::create_directories(dir);
        children.push_back(std::make_unique<test::Process>(
            "/proc/self/exe", std::vector<std::string>{"--gtest_filter=VaultKeyringChild.EncryptsAndReports"},
            std::map<std::string, std::optional<std::string>>{{child_dir_variable, dir.string()}}));
    }
    for (auto& c : children) {
        c->close_stdin();
        c->read_lines();
        EXPECT_EQ(c->wait(), 0);
    }

    const auto stored = keyring.tool_lookup(identity_attributes);
    ASSERT_TRUE(stored.has_value());
    const fs::path key = home.home() / "key.txt";
    write_file(key, *stored + "\n");
    const std::string recipient =
        age::recipient_text(age::Identity::parse(*stored).value().recipient().value());
    for (const char* name : {"a", "b", "c"}) {
        SCOPED_TRACE(name);
        const fs::path dir = home.home() / name;
        EXPECT_EQ(read_file(dir / "recipient"), recipient);
        // The age tool, given the identity from the keyring, reads every child's file.
        ASSERT_EQ(run("/usr/bin/age", {"-d", "-i", key.string(), "-o", (dir / "plain").string(),
                                       (dir / "file.age").string()}),
                  0);
        EXPECT_EQ(read_file(dir / "plain"), std::string("van ") + dir.string());
    }

    // A later start reads the same identity back.
    EXPECT_EQ(load_or_create_vault_identity(false).value().text(), *stored);
}

// Runs only as a child of the test above.
TEST(VaultKeyringChild, EncryptsAndReports) {
    const char* dir_text = std::getenv(child_dir_variable);
    if (!dir_text) GTEST_SKIP() << "only as a child process";
    const fs::path dir = dir_text;
    platform::install_secret_store(nullptr);
    const std::string content = "van " + dir.string();
    const auto written = encrypt_to_vault_file(
        std::span(reinterpret_cast<const std::uint8_t*>(content.data()), content.size()), dir / "file.age");
    ASSERT_TRUE(written.ok()) << written.error().full();
    const auto id = load_or_create_vault_identity(false);
    ASSERT_TRUE(id.ok()) << id.error().full();
    write_file(dir / "recipient", age::recipient_text(id.value().recipient().value()));
}

}  // namespace
}  // namespace tolmare::vault
