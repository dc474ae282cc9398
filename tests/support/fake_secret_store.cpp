/*
 * Keeps secrets in a map behind one mutex and swaps process-wide state for as long as a scope
 * lives. Reads, writes and removes first count the call, then answer a scripted refusal, and only
 * then touch the map; the direct accessors skip the first two steps. The scopes change globals
 * when built and undo or clear them when destroyed, so a test holds them as locals around the code
 * it runs.
 */
#include "support/fake_secret_store.h"

#include "config/credentials.h"
#include "platform/system_values.h"
#include "vault/vault_identity.h"

namespace tolmare::test {

Result<std::string> FakeSecretStore::read(const platform::SecretAddress& address) {
    std::lock_guard lock(mutex_);
    ++reads_;
    // The call is already counted, so a refused read still shows in reads().
    if (read_error_) return *read_error_;
    const auto it = items_.find(key(address));
    if (it == items_.end()) return platform::no_entry_error();
    return it->second;
}

Status FakeSecretStore::write(const platform::SecretAddress& address, std::string_view secret) {
    std::lock_guard lock(mutex_);
    ++writes_;
    if (write_error_) return *write_error_;
    // Replaces an earlier secret: two writes to one address leave one item holding the second
    // text.
    items_[key(address)] = std::string(secret);
    return {};
}

Status FakeSecretStore::remove(const platform::SecretAddress& address) {
    std::lock_guard lock(mutex_);
    ++removes_;
    if (remove_error_) return *remove_error_;
    // erase answers how many items went, so removing the same address twice gives the no-entry
    // error the second time.
    if (items_.erase(key(address)) == 0) return platform::no_entry_error();
    return {};
}

void FakeSecretStore::put(const platform::SecretAddress& address, std::string secret) {
    std::lock_guard lock(mutex_);
    items_[key(address)] = std::move(secret);
}

std::optional<std::string> FakeSecretStore::find(const platform::SecretAddress& address) const {
    std::lock_guard lock(mutex_);
    const auto it = items_.find(key(address));
    if (it == items_.end()) return std::nullopt;
    return it->second;
}

std::size_t FakeSecretStore::size() const {
    std::lock_guard lock(mutex_);
    return items_.size();
}

void FakeSecretStore::refuse_reads(std::optional<Error> error) {
    std::lock_guard lock(mutex_);
    read_error_ = std::move(error);
}
void FakeSecretStore::refuse_writes(std::optional<Error> error) {
    std::lock_guard lock(mutex_);
    write_error_ = std::move(error);
}
void FakeSecretStore::refuse_removes(std::optional<Error> error) {
    std::lock_guard lock(mutex_);
    remove_error_ = std::move(error);
}

int FakeSecretStore::reads() const {
    std::lock_guard lock(mutex_);
    return reads_;
}
int FakeSecretStore::writes() const {
    std::lock_guard lock(mutex_);
    return writes_;
}
int FakeSecretStore::removes() const {
    std::lock_guard lock(mutex_);
    return removes_;
}

// store_ is declared before previous_, so the fake exists by the time it is installed and the
// replaced store is handed back.
FakeSecretStoreScope::FakeSecretStoreScope()
    : store_(std::make_shared<FakeSecretStore>()), previous_(platform::install_secret_store(store_)) {
    config::set_cached_device_token(std::nullopt);
}

FakeSecretStoreScope::~FakeSecretStoreScope() {
    platform::install_secret_store(previous_);
    config::set_cached_device_token(std::nullopt);
}

FreshVaultScope::FreshVaultScope(Store store) {
    // The replaced store is not remembered here, and the destructor does not bring it back.
    if (store == keyring_store) platform::install_secret_store(nullptr);
    vault::forget_cached_vault_identity();
}

FreshVaultScope::~FreshVaultScope() { vault::forget_cached_vault_identity(); }

MachineIdScope::MachineIdScope(std::optional<std::string> raw) {
    // The lambda owns its copy of raw, so it can still answer after this constructor has returned.
    platform::override_machine_id([raw] { return raw; });
}

// Passes an empty function and not an earlier override, so these scopes do not nest.
MachineIdScope::~MachineIdScope() { platform::override_machine_id({}); }

}  // namespace tolmare::test
