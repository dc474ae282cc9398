#pragma once
// The user's secret store: the login keyring of the Secret Service (libsecret) on this system.
// A secret is addressed by service, user name and target name; one item per target name.
// There is never a fallback to a file: when the keyring cannot be reached, is locked or refuses,
// that is an error of its own kind, never "nothing stored".

#include <memory>
#include <string>
#include <string_view>

#include "common/error.h"

namespace tolmare::platform {

// Error kinds of the secret store, as markers on tolmare::Error. Only NoEntry means that the
// store answered and holds nothing at the address.
struct NoEntry {};
struct PlatformFailure {};
struct NoStorageAccess {};
struct BadEncoding {};
struct TooLong {};
struct Invalid {};

// The errors of each kind, with their fixed texts as cause.
Error no_entry_error();                                                       // "No matching entry found in secure storage"
Error platform_failure_error(std::string_view detail);                        // "Platform secure storage failure: {}"
Error no_storage_access_error(std::string_view detail);                       // "Couldn't access platform secure storage: {}"
Error bad_encoding_error();                                                   // "Data is not UTF-8 encoded"
Error too_long_error(std::string_view attribute, std::size_t limit);          // "Attribute '{}' is longer than platform limit of {} chars"
Error invalid_error(std::string_view attribute, std::string_view reason);     // "Attribute {} is invalid: {}"

struct SecretAddress {
    std::string service;
    std::string user;
    std::string target;
    bool operator==(const SecretAddress&) const = default;
};

class SecretStore {
public:
    virtual ~SecretStore() = default;
    // The secret as UTF-8 text; NoEntry when nothing is stored at the address.
    virtual Result<std::string> read(const SecretAddress& address) = 0;
    // Creates or replaces the item of the address.
    virtual Status write(const SecretAddress& address, std::string_view secret) = 0;
    // Deletes the item of the address; NoEntry when there was none.
    virtual Status remove(const SecretAddress& address) = 0;
};

// The login keyring over the session bus. Calls block on D-Bus; never call them from the UI
// thread.
std::shared_ptr<SecretStore> make_keyring_store();

// The process-wide store every credential operation uses: the keyring, unless a test has
// installed another.
std::shared_ptr<SecretStore> secret_store();
// Replaces the process-wide store and answers the one it replaced; null puts the keyring back.
std::shared_ptr<SecretStore> install_secret_store(std::shared_ptr<SecretStore> store);

}  // namespace tolmare::platform
