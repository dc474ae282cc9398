// Credential addressing, the takeover of older entries and the device-token cache, against the
// in-process store.

#include <gtest/gtest.h>

#include "config/credentials.h"
#include "support/fake_secret_store.h"
#include "support/log_capture.h"

namespace tolmare::config {
namespace {

// The hyphenated form in lower case, which is how the identity must appear in an address.
constexpr const char* guid = "4c4c4544-0042-3510-8052-b4c04f4e3332";
// Service, username and target of the address bound to this machine.
const CredentialEntry current_token{"nl.dravoli.tolmare", "device-token",
                                    std::string("device-token.nl.dravoli.tolmare@") + guid};
// The same entry at its older address: only the "@" and the identity behind it are absent from the
// target.
const CredentialEntry legacy_token{"nl.dravoli.tolmare", "device-token", "device-token.nl.dravoli.tolmare"};

// The identity is trimmed and put in lower case, and then accepted only if it has 1 to 64
// characters, all of them hex digits or hyphens. Anything else, such as braces, a space inside or
// 65 digits, gives no identity instead of a repaired one.
TEST(MachineGuid, IsTrimmedLowercasedAndChecked) {
    const std::vector<std::pair<std::optional<std::string>, std::optional<std::string>>> cases = {
        {"4C4C4544-0042-3510-8052-B4C04F4E3332", "4c4c4544-0042-3510-8052-b4c04f4e3332"},
        {"0123456789abcdef0123456789abcdef\n", "0123456789abcdef0123456789abcdef"},
        {"  abc-def \t", "abc-def"},
        {std::string(64, 'a'), std::string(64, 'a')},
        {std::string(65, 'a'), std::nullopt},
        {"{4c4c4544-0042}", std::nullopt},
        {"4c4c4544 0042", std::nullopt},
        {"g123", std::nullopt},
        {"  \n", std::nullopt},
        {"", std::nullopt},
        {std::nullopt, std::nullopt},
    };
    for (const auto& [raw, expected] : cases) {
        // The scope sets the raw identity for this one case; an empty optional stands for a
        // machine that has none.
        test::MachineIdScope id(raw);
        EXPECT_EQ(machine_guid(), expected) << raw.value_or("(none)");
    }
}

// With an identity there are two addresses, the bound one and the older one. Without it the older
// address becomes the current one and there is no legacy entry left, so that a migrating read does
// not try the same place twice.
TEST(CredentialEntry, IsBoundToTheMachineWhenItHasAnIdentity) {
    {
        test::MachineIdScope id(std::string("4C4C4544-0042-3510-8052-B4C04F4E3332\n"));
        EXPECT_EQ(*credential_entry("device-token"), current_token);
        EXPECT_EQ(legacy_credential_entry("device-token"), legacy_token);
        EXPECT_EQ(credential_entry("vault-identity")->target,
                  std::string("vault-identity.nl.dravoli.tolmare@") + guid);
    }
    {
        test::MachineIdScope id(std::nullopt);
        EXPECT_EQ(*credential_entry("device-token"), legacy_token);
        EXPECT_EQ(legacy_credential_entry("device-token"), std::nullopt);
    }
}

// Both limits are tested on their edge: a name of 513 characters passes and one of 514 does not.
TEST(CredentialEntry, RefusesWhatTheStoreCannotHold) {
    test::FakeSecretStoreScope store;
    test::MachineIdScope id{std::string(guid)};
    const std::string long_name(514, 'n');
    const auto entry = credential_entry(long_name);
    ASSERT_FALSE(entry);
    EXPECT_TRUE(entry.error().is<TooLong>());
    EXPECT_EQ(entry.error().full(), "sleutelbos-item openen: Attribute 'user' is longer than platform limit of 513 chars");
    EXPECT_TRUE(credential_entry(std::string(513, 'n')));

    // The migrating read reports a failed build as a failure of the store.
    const auto read = credential_get_migrating(long_name);
    ASSERT_FALSE(read);
    EXPECT_TRUE(read.error().is<PlatformFailure>());
    EXPECT_EQ(read.error().full(), "Platform secure storage failure: sleutelbos-item openen: Attribute 'user' is "
                                   "longer than platform limit of 513 chars");

    // The limit of 2560 is reached by 1280 of these ASCII characters, so each of them counts as
    // two. At 1281 the size would be 2562 and the secret is refused.
    const auto too_big = set_secret(current_token, std::string(1281, 's'));
    ASSERT_FALSE(too_big);
    EXPECT_TRUE(too_big.error().is<TooLong>());
    EXPECT_EQ(too_big.error().full(), "Attribute 'secret' is longer than platform limit of 2560 chars");
    EXPECT_TRUE(set_secret(current_token, std::string(1280, 's')));
    // Only the secret that fits reached the store; the one that was too long was turned down
    // before any write.
    EXPECT_EQ(store->writes(), 1);
}

// One starting state of the two addresses and what must be left after a single migrating read.
struct MigrationCase {
    std::string name;
    std::optional<std::string> current;  // what the store holds at each address
    std::optional<std::string> legacy;
    // Makes the store turn down the copy to the current address while reads still work.
    bool refuse_writes;
    std::optional<std::string> result;  // none: no entry
    // None means that nothing may stand at the current address afterwards.
    std::optional<std::string> current_after;
    int warnings;
};

// The current address is asked first and wins when both hold a value: with "nieuw" and "oud" the
// answer is "nieuw" and neither entry changes. Only when it has no entry is the older value read,
// copied over and returned.
TEST(CredentialGetMigrating, TakesAnOlderEntryOverWithoutRemovingIt) {
    const std::vector<MigrationCase> cases = {
        {"current only", "nieuw", std::nullopt, false, "nieuw", "nieuw", 0},
        {"current wins over legacy", "nieuw", "oud", false, "nieuw", "nieuw", 0},
        {"legacy only", std::nullopt, "oud", false, "oud", "oud", 0},
        {"legacy only, copy refused", std::nullopt, "oud", true, "oud", std::nullopt, 1},
        {"neither", std::nullopt, std::nullopt, false, std::nullopt, std::nullopt, 0},
    };
    for (const auto& c : cases) {
        // Each case gets its own store, so no entry or refusal carries over from the case before.
        test::FakeSecretStoreScope store;
        test::MachineIdScope id{std::string(guid)};
        test::LogCapture log("tolmare_client_lib::config");
        if (c.current) store->put(current_token, *c.current);
        if (c.legacy) store->put(legacy_token, *c.legacy);
        if (c.refuse_writes) store->refuse_writes(platform::platform_failure_error("schrijven geweigerd"));

        const auto read = credential_get_migrating("device-token");
        if (c.result) {
            ASSERT_TRUE(read) << c.name << ": " << read.error().full();
            EXPECT_EQ(*read, *c.result) << c.name;
        } else {
            ASSERT_FALSE(read) << c.name;
            // NoEntry is the answer only when both addresses came up empty.
            EXPECT_TRUE(read.error().is<NoEntry>()) << c.name;
            EXPECT_EQ(read.error().full(), "No matching entry found in secure storage") << c.name;
        }
        EXPECT_EQ(store->find(current_token), c.current_after) << c.name;
        // The older entry must be the same after the read as before it in all of the cases.
        EXPECT_EQ(store->find(legacy_token), c.legacy) << c.name;
        EXPECT_EQ(log.warnings().size(), static_cast<std::size_t>(c.warnings)) << c.name;
        // A refused copy does not make the read fail: the caller still gets "oud" and the trouble
        // goes to the log as one warning. Since the current address stays empty, a later read can
        // try the copy again.
        if (c.warnings) {
            EXPECT_EQ(log.warnings()[0], "sleutelbos-item device-token niet overgenomen naar de apparaatnaam: "
                                         "Platform secure storage failure: schrijven geweigerd");
        }
    }
}

// The fallback to the older address is meant for an entry that is truly absent. If a failed read
// led there as well, an outdated value could be answered while the current one is only locked
// away.
TEST(CredentialGetMigrating, AFailureIsNeverTakenForAMissingEntry) {
    test::FakeSecretStoreScope store;
    test::MachineIdScope id{std::string(guid)};
    store->put(legacy_token, "oud");
    store->refuse_reads(platform::no_storage_access_error("de sleutelbos is vergrendeld"));
    // Nothing is stored under this name at either address, so the refused read is all that
    // separates this result from NoEntry.
    const auto read = credential_get_migrating("vault-identity");
    ASSERT_FALSE(read);
    EXPECT_FALSE(read.error().is<NoEntry>());
    EXPECT_TRUE(read.error().is<NoStorageAccess>());
    EXPECT_EQ(read.error().full(), "Couldn't access platform secure storage: de sleutelbos is vergrendeld");
    EXPECT_EQ(store->reads(), 1);  // the older address is not consulted
    EXPECT_EQ(store->writes(), 0);
}

// The single read shows that the older address is not tried a second time, and the absence of
// writes shows that there is nothing to copy when it is the only address.
TEST(CredentialGetMigrating, WithoutMachineIdentityUsesTheOlderAddressOnly) {
    test::FakeSecretStoreScope store;
    test::MachineIdScope id(std::nullopt);
    store->put(legacy_token, "oud");
    EXPECT_EQ(*credential_get_migrating("device-token"), "oud");
    EXPECT_EQ(store->reads(), 1);
    EXPECT_EQ(store->writes(), 0);
}

// The counters of the store show whether an answer came from the cache, since the value alone
// would look the same.
TEST(DeviceToken, IsCachedAfterTheFirstReadOrStore) {
    test::FakeSecretStoreScope store;
    test::MachineIdScope id{std::string(guid)};
    store->put(legacy_token, "token-oud");

    EXPECT_EQ(*read_device_token(), "token-oud");
    // The first read goes through the migrating path, so it also leaves a copy at the current
    // address.
    EXPECT_EQ(store->find(current_token), "token-oud");
    // The first read may have asked two addresses, so the count is taken here and later compared
    // with itself instead of with a fixed number.
    const int reads = store->reads();
    EXPECT_EQ(*read_device_token(), "token-oud");
    EXPECT_EQ(store->reads(), reads);

    ASSERT_TRUE(store_device_token("token-nieuw"));
    EXPECT_EQ(store->find(current_token), "token-nieuw");
    EXPECT_EQ(store->find(legacy_token), "token-oud");  // only the current address is written
    // Storing puts the new token in the cache too. A read that still gave "token-oud" would mean
    // that the cache was left behind.
    EXPECT_EQ(*read_device_token(), "token-nieuw");
    EXPECT_EQ(store->reads(), reads);

    set_cached_device_token(std::nullopt);
    // The value is changed in the store directly, past the cache. It becomes visible only because
    // the cache was emptied on the line before.
    store->put(current_token, "elders-gewijzigd");
    EXPECT_EQ(*read_device_token(), "elders-gewijzigd");
    EXPECT_GT(store->reads(), reads);
}

// The message gets the action in front of the store's own text, while the kind of error stays
// recognisable: a missing token still answers to NoEntry after the wrapping.
TEST(DeviceToken, FailuresAreOneTextAndLeaveTheCacheAlone) {
    test::FakeSecretStoreScope store;
    test::MachineIdScope id{std::string(guid)};

    const auto missing = read_device_token();
    ASSERT_FALSE(missing);
    EXPECT_TRUE(missing.error().is<NoEntry>());
    EXPECT_EQ(missing.error().full(), "device-token uit sleutelbos lezen: No matching entry found in secure storage");
    // The count before the second attempt; it must go up, because a missing entry may not be
    // remembered as an answer.
    const int reads = store->reads();
    EXPECT_FALSE(read_device_token());  // nothing was cached
    EXPECT_GT(store->reads(), reads);

    // The token is absent in this case too, but now the read itself fails, and that must not be
    // reported as NoEntry.
    store->refuse_reads(platform::platform_failure_error("kapot"));
    const auto failed = read_device_token();
    ASSERT_FALSE(failed);
    EXPECT_FALSE(failed.error().is<NoEntry>());
    EXPECT_EQ(failed.error().full(), "device-token uit sleutelbos lezen: Platform secure storage failure: kapot");
    // An empty value lifts the refusal, so that only writing fails in the part below.
    store->refuse_reads(std::nullopt);

    set_cached_device_token(std::string("in-cache"));
    store->refuse_writes(platform::platform_failure_error("vol"));
    const auto stored = store_device_token("nieuw");
    ASSERT_FALSE(stored);
    EXPECT_EQ(stored.error().full(), "device-token in sleutelbos opslaan: Platform secure storage failure: vol");
    // The cache may take a new token only after the store has accepted it. If it were filled
    // first, this read would give "nieuw", a token that is gone after a restart.
    EXPECT_EQ(*read_device_token(), "in-cache");
}

}  // namespace
}  // namespace tolmare::config
