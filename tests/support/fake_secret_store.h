#pragma once
// An in-process secret store for the tests of modules that keep secrets, and scopes that
// install it (and a machine identity, and a fresh vault identity) for the whole process while a
// test runs.

#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <tuple>

#include "platform/secret_store.h"

namespace tolmare::test {

class FakeSecretStore final : public platform::SecretStore {
public:
    Result<std::string> read(const platform::SecretAddress& address) override;
    Status write(const platform::SecretAddress& address, std::string_view secret) override;
    Status remove(const platform::SecretAddress& address) override;

    // Direct access that bypasses the counters and the refusals.
    void put(const platform::SecretAddress& address, std::string secret);
    std::optional<std::string> find(const platform::SecretAddress& address) const;
    std::size_t size() const;

    // When set, every such call fails with a copy of this error (e.g. platform::platform_failure_error("…")).
    void refuse_reads(std::optional<Error> error);
    void refuse_writes(std::optional<Error> error);
    void refuse_removes(std::optional<Error> error);

    int reads() const;
    int writes() const;
    int removes() const;

private:
    using Key = std::tuple<std::string, std::string, std::string>;
    static Key key(const platform::SecretAddress& a) { return {a.service, a.user, a.target}; }

    mutable std::mutex mutex_;
    std::map<Key, std::string> items_;
    std::optional<Error> read_error_, write_error_, remove_error_;
    int reads_ = 0, writes_ = 0, removes_ = 0;
};

// Installs a fresh FakeSecretStore process-wide and empties the device-token cache; the
// destructor puts the previous store back and empties the cache again.
class FakeSecretStoreScope {
public:
    FakeSecretStoreScope();
    ~FakeSecretStoreScope();
    FakeSecretStoreScope(const FakeSecretStoreScope&) = delete;
    FakeSecretStoreScope& operator=(const FakeSecretStoreScope&) = delete;

    FakeSecretStore& store() { return *store_; }
    FakeSecretStore* operator->() { return store_.get(); }

private:
    std::shared_ptr<FakeSecretStore> store_;
    std::shared_ptr<platform::SecretStore> previous_;
};

// A fresh vault: the process's cached vault identity is forgotten now and again at the end, so
// a test reads or creates its own in the secret store it brings. With keyring_store it also
// puts the keyring's store back in place of a fake one (for a test on a KeyringSession). Declare
// it after the scope or session whose store it uses.
class FreshVaultScope {
public:
    enum Store { installed_store, keyring_store };
    explicit FreshVaultScope(Store store = installed_store);
    ~FreshVaultScope();
    FreshVaultScope(const FreshVaultScope&) = delete;
    FreshVaultScope& operator=(const FreshVaultScope&) = delete;
};

// Makes platform::machine_id() answer `raw` (none: no machine identity) while it lives.
class MachineIdScope {
public:
    explicit MachineIdScope(std::optional<std::string> raw);
    ~MachineIdScope();
    MachineIdScope(const MachineIdScope&) = delete;
    MachineIdScope& operator=(const MachineIdScope&) = delete;
};

}  // namespace tolmare::test
