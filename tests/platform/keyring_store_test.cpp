// The secret store against a real gnome-keyring-daemon on a private session bus.

#include <gtest/gtest.h>

#include "platform/secret_store.h"
#include "support/keyring_session.h"

namespace tolmare::platform {
namespace {

const SecretAddress token{"nl.dravoli.tolmare", "device-token", "device-token.nl.dravoli.tolmare@0123abcd"};
// The same address as the item in the keyring carries it. The second attribute is called
// "username", not "user". With these the tests reach the item through another tool, past the
// store.
const std::map<std::string, std::string> token_attributes = {
    {"service", token.service}, {"username", token.user}, {"target", token.target}};

// The first mark that matches decides. "unmarked" matches none of the kinds that the tests expect,
// so an error without a mark shows up by name in a failure.
std::string kind_of(const Error& e) {
    if (e.is<NoEntry>()) return "no entry";
    if (e.is<NoStorageAccess>()) return "no storage access";
    if (e.is<PlatformFailure>()) return "platform failure";
    if (e.is<BadEncoding>()) return "bad encoding";
    return "unmarked";
}

class KeyringStore : public ::testing::Test {
protected:
    // The order of these members matters: the session is started in the home, and the store is
    // made when the session exists. They go in the reverse order, so the home is removed last.
    test::TempHome home;
    test::KeyringSession session{home};
    std::shared_ptr<SecretStore> store = make_keyring_store();

    void SetUp() override { ASSERT_TRUE(session.ready()); }
};

// The two addresses share service and user and differ only in target, so a store that left the
// target out would mix up their items.
TEST_F(KeyringStore, StoresReplacesReadsAndDeletesOneItemPerAddress) {
    const SecretAddress other{token.service, token.user, "device-token.nl.dravoli.tolmare"};
    ASSERT_TRUE(store->write(token, "eerste"));
    // Replaces the first value, and with characters outside ASCII shows that the bytes come back
    // unchanged.
    ASSERT_TRUE(store->write(token, "tweede – ü"));
    ASSERT_TRUE(store->write(other, "oud"));

    auto read = store->read(token);
    ASSERT_TRUE(read) << read.error().full();
    EXPECT_EQ(*read, "tweede – ü");
    // The item carries the three attributes, so other tools find it by them.
    EXPECT_EQ(session.tool_lookup(token_attributes), "tweede – ü");
    EXPECT_EQ(*store->read(other), "oud");

    ASSERT_TRUE(store->remove(token));
    const auto gone = store->read(token);
    ASSERT_FALSE(gone);
    EXPECT_EQ(kind_of(gone.error()), "no entry");
    EXPECT_EQ(gone.error().full(), "No matching entry found in secure storage");
    // Removing what is not there is an error of its own kind, not a silent success.
    const auto removed_again = store->remove(token);
    ASSERT_FALSE(removed_again);
    EXPECT_EQ(kind_of(removed_again.error()), "no entry");
    EXPECT_EQ(*store->read(other), "oud");
}

TEST_F(KeyringStore, ReadsASecretThatIsNotUtf8AsBadEncoding) {
    // Written past the store with the other tool. The bytes FF and FE occur nowhere in valid
    // UTF-8.
    ASSERT_TRUE(session.tool_store(token_attributes, "\xff\xfe"));
    const auto read = store->read(token);
    ASSERT_FALSE(read);
    EXPECT_EQ(kind_of(read.error()), "bad encoding");
    EXPECT_EQ(read.error().full(), "Data is not UTF-8 encoded");
}

// Nothing that keeps the keyring from answering may look like "nothing stored".
TEST_F(KeyringStore, ALockedCollectionIsNeverNoEntry) {
    ASSERT_TRUE(store->write(token, "geheim"));
    ASSERT_TRUE(session.lock_login());
    // Never written. Under the lock it must give the same answer as the item that does exist,
    // since a caller that reads "no entry" could take the secret for gone and make a new one.
    const SecretAddress missing{token.service, "vault-identity", "vault-identity.nl.dravoli.tolmare@0123abcd"};

    const auto stored = store->read(token);
    ASSERT_FALSE(stored);
    EXPECT_EQ(kind_of(stored.error()), "no storage access") << stored.error().full();
    const auto absent = store->read(missing);
    ASSERT_FALSE(absent);
    EXPECT_EQ(kind_of(absent.error()), "no storage access") << absent.error().full();
    const auto written = store->write(missing, "nieuw");
    ASSERT_FALSE(written);
    // Writing and removing are held to less than reading: any kind will do except "no entry".
    EXPECT_NE(kind_of(written.error()), "no entry") << written.error().full();
    const auto removed = store->remove(missing);
    ASSERT_FALSE(removed);
    EXPECT_NE(kind_of(removed.error()), "no entry") << removed.error().full();
}

TEST_F(KeyringStore, AStoppedDaemonIsNoStorageAccess) {
    ASSERT_TRUE(store->write(token, "geheim"));
    session.stop_keyring();
    const auto read = store->read(token);
    ASSERT_FALSE(read);
    EXPECT_EQ(kind_of(read.error()), "no storage access") << read.error().full();
    // rfind with position 0 tests only the beginning; the detail after the colon is left open.
    EXPECT_EQ(read.error().full().rfind("Couldn't access platform secure storage: ", 0), 0u) << read.error().full();
    const auto written = store->write(token, "x");
    ASSERT_FALSE(written);
    EXPECT_EQ(kind_of(written.error()), "no storage access");
    const auto removed = store->remove(token);
    ASSERT_FALSE(removed);
    EXPECT_EQ(kind_of(removed.error()), "no storage access");
}

TEST(KeyringStoreWithoutBus, IsNoStorageAccess) {
    test::TempHome home;
    const char* old = std::getenv("DBUS_SESSION_BUS_ADDRESS");
    // Copied, because setenv may invalidate the pointer that getenv returned.
    const std::optional<std::string> saved = old ? std::optional<std::string>(old) : std::nullopt;
    // A path in the fresh home where no socket exists, so connecting must fail.
    setenv("DBUS_SESSION_BUS_ADDRESS", ("unix:path=" + (home.home() / "geen-bus").string()).c_str(), 1);
    const auto read = make_keyring_store()->read(token);
    // Put back before the first ASSERT, which returns from the test when it fails and would leave
    // later tests with a dead bus.
    if (saved)
        setenv("DBUS_SESSION_BUS_ADDRESS", saved->c_str(), 1);
    else
        unsetenv("DBUS_SESSION_BUS_ADDRESS");
    ASSERT_FALSE(read);
    EXPECT_EQ(kind_of(read.error()), "no storage access") << read.error().full();
}

}  // namespace
}  // namespace tolmare::platform
