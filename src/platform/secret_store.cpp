/*
 * Builds the store's errors, each a text with a marker type that tells its kind, and holds the one
 * store the process shares. That store is made on first use, and install_secret_store() swaps it
 * under the same lock.
 */
#include "platform/secret_store.h"

#include <mutex>
#include <string>

namespace tolmare::platform {

Error no_entry_error() { return Error("No matching entry found in secure storage").mark<NoEntry>(); }

Error platform_failure_error(std::string_view detail) {
    return Error("Platform secure storage failure: " + std::string(detail)).mark<PlatformFailure>();
}

Error no_storage_access_error(std::string_view detail) {
    return Error("Couldn't access platform secure storage: " + std::string(detail)).mark<NoStorageAccess>();
}

Error bad_encoding_error() { return Error("Data is not UTF-8 encoded").mark<BadEncoding>(); }

Error too_long_error(std::string_view attribute, std::size_t limit) {
    return Error("Attribute '" + std::string(attribute) + "' is longer than platform limit of " +
                 std::to_string(limit) + " chars")
        .mark<TooLong>();
}

Error invalid_error(std::string_view attribute, std::string_view reason) {
    return Error("Attribute " + std::string(attribute) + " is invalid: " + std::string(reason)).mark<Invalid>();
}

namespace {

std::mutex store_mutex;
std::shared_ptr<SecretStore> installed_store;  // guarded by store_mutex

}  // namespace

std::shared_ptr<SecretStore> secret_store() {
    std::lock_guard lock(store_mutex);
    // Made under the lock, so two first callers cannot each make a store.
    if (!installed_store) installed_store = make_keyring_store();
    return installed_store;
}

std::shared_ptr<SecretStore> install_secret_store(std::shared_ptr<SecretStore> store) {
    std::lock_guard lock(store_mutex);
    // Null when no store was made or installed yet. A caller still holding the old store keeps it
    // alive through its own shared pointer.
    auto previous = std::move(installed_store);
    installed_store = std::move(store);
    return previous;
}

}  // namespace tolmare::platform
