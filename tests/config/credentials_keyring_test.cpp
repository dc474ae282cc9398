// The credential entries on a real login keyring: what lands where, and the takeover of an
// entry that an older client stored without the machine identity.

#include <gtest/gtest.h>

#include "config/credentials.h"
#include "platform/secret_store.h"
#include "support/fake_secret_store.h"
#include "support/keyring_session.h"

namespace tolmare::config {
namespace {

// This form has 32 hex digits without hyphens. The fixture adds a line feed to it, which must be
// trimmed off before the identity becomes part of an address.
constexpr const char* guid = "0f1e2d3c4b5a69788796a5b4c3d2e1f0";

// The three attributes an entry is found by in the keyring. Service and username are the same for
// the old and the new address; only the target tells them apart.
std::map<std::string, std::string> attributes(const std::string& name, const std::string& target) {
    return {{"service", "nl.dravoli.tolmare"}, {"username", name}, {"target", target}};
}

// Members are built in the order they are declared: the home first, since the session needs it,
// then the keyring session and the machine identity, and the store last. All of this is done
// before SetUp runs.
class CredentialsOnKeyring : public ::testing::Test {
protected:
    test::TempHome home;
    test::KeyringSession session{home};
    test::MachineIdScope id{std::string(guid) + "\n"};
    // Installing a store hands back the one it replaces. It is kept so that TearDown can put it
    // back for the tests that follow.
    std::shared_ptr<platform::SecretStore> previous = platform::install_secret_store(platform::make_keyring_store());

    void SetUp() override {
        ASSERT_TRUE(session.ready());
        // The token cache outlives a single test, and a token left in it would be answered without
        // the keyring being asked.
        set_cached_device_token(std::nullopt);
    }
    void TearDown() override {
        platform::install_secret_store(previous);
        set_cached_device_token(std::nullopt);
    }
};

TEST_F(CredentialsOnKeyring, StoresTheDeviceTokenAtTheMachineAddress) {
    ASSERT_TRUE(store_device_token("tok-123"));
    EXPECT_EQ(session.tool_lookup(attributes("device-token", std::string("device-token.nl.dravoli.tolmare@") + guid)),
              "tok-123");
    // Nothing may land at the address without the machine identity.
    EXPECT_EQ(session.tool_lookup(attributes("device-token", "device-token.nl.dravoli.tolmare")), std::nullopt);
    // Storing also fills the cache, so it is emptied to make the next read come from the keyring
    // itself.
    set_cached_device_token(std::nullopt);
    EXPECT_EQ(*read_device_token(), "tok-123");
}

TEST_F(CredentialsOnKeyring, TakesOverAnOlderEntryAndKeepsIt) {
    const auto legacy = attributes("vault-identity", "vault-identity.nl.dravoli.tolmare");
    const auto current = attributes("vault-identity", std::string("vault-identity.nl.dravoli.tolmare@") + guid);
    // The old entry is stored by the session's tool and not by the code under test, as if another
    // client had left it.
    ASSERT_TRUE(session.tool_store(legacy, "AGE-SECRET-KEY-1OUD"));

    const auto read = credential_get_migrating("vault-identity");
    ASSERT_TRUE(read) << read.error().full();
    EXPECT_EQ(*read, "AGE-SECRET-KEY-1OUD");
    EXPECT_EQ(session.tool_lookup(current), "AGE-SECRET-KEY-1OUD");
    // The takeover is a copy: the old address still holds its value, so a client that knows only
    // that address keeps working.
    EXPECT_EQ(session.tool_lookup(legacy), "AGE-SECRET-KEY-1OUD");

    // Deleting both addresses leaves nothing to read.
    ASSERT_TRUE(delete_credential(*credential_entry("vault-identity")));
    // Both have to go. With only the current entry deleted, the next read would find the old one
    // and copy it over again.
    ASSERT_TRUE(delete_credential(*legacy_credential_entry("vault-identity")));
    const auto gone = credential_get_migrating("vault-identity");
    ASSERT_FALSE(gone);
    EXPECT_TRUE(gone.error().is<NoEntry>());
}

TEST_F(CredentialsOnKeyring, ALockedOrStoppedKeyringIsNoMissingEntry) {
    ASSERT_TRUE(session.tool_store(attributes("vault-identity", "vault-identity.nl.dravoli.tolmare"), "oud"));
    ASSERT_TRUE(session.lock_login());
    // Only vault-identity was stored. For device-token there is no entry at all, and even then a
    // locked keyring must not answer that it is missing, because it cannot know.
    for (const char* name : {"vault-identity", "device-token"}) {
        const auto read = credential_get_migrating(name);
        ASSERT_FALSE(read) << name;
        EXPECT_FALSE(read.error().is<NoEntry>()) << name << ": " << read.error().full();
    }
    const auto token = read_device_token();
    ASSERT_FALSE(token);
    EXPECT_FALSE(token.error().is<NoEntry>()) << token.error().full();

    session.stop_keyring();
    // With the service gone the error must say that the storage is out of reach, a different kind
    // from a missing entry.
    const auto stopped = credential_get_migrating("vault-identity");
    ASSERT_FALSE(stopped);
    EXPECT_TRUE(stopped.error().is<NoStorageAccess>()) << stopped.error().full();
}

}  // namespace
}  // namespace tolmare::config
