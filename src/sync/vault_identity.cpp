#include "sync/vault_identity.h"

#include <mutex>
#include <optional>
#include <string>

#include "config/credentials.h"
#include "platform/folders.h"
#include "platform/instance_lock.h"

namespace tolmare::sync {

namespace {

constexpr const char* missing_key_text =
    "de sleutel van de lokale opnamekluis ontbreekt in de sleutelbos van dit apparaat; opnames die al "
    "versleuteld wachtten kunnen niet meer worden ontsleuteld (nieuwe opnames werken wel)";
// Beside the keyring there is no create-if-absent: processes of the same user take this lock
// around looking again and creating, so a second process finds the first one's identity
// instead of replacing it.
constexpr const char* creation_lock_name = "vault-identity.lock";

struct Cache {
    std::mutex mutex;
    std::optional<std::string> text;
};

Cache& cache() {
    static Cache c;
    return c;
}

Result<age::Identity> parse(const std::string& text) {
    return age::Identity::parse(text).context("vault-identity parsen");
}

Result<platform::LockFile> take_creation_lock() {
    auto dir = platform::data_folder_location();
    if (!dir) return std::move(dir).error();
    auto file = platform::open_lock_file(dir.value() / creation_lock_name);
    if (!file) return std::move(file).error();
    if (auto locked = platform::lock_exclusive(file.value()); !locked) return std::move(locked).error();
    return file;
}

// Under the caller's cache lock: looks again under the creation lock, and creates only when
// the keyring still holds nothing.
Result<std::string> create_identity(const config::CredentialEntry& entry) {
    auto lock = take_creation_lock();
    if (!lock) return std::move(lock).error().context("vault-identity in sleutelbos opslaan");
    auto stored = config::credential_get_migrating(config::vault_identity_name);
    if (stored) return stored;
    if (!stored.error().is<config::NoEntry>())
        return std::move(stored).error().context("vault-identity uit sleutelbos lezen");

    auto fresh = age::Identity::generate();
    if (!fresh) return std::move(fresh).error().context("vault-identity in sleutelbos opslaan");
    std::string text = fresh.value().text();
    if (auto written = config::set_secret(entry, text); !written) {
        age::wipe(text);
        return std::move(written).error().context("vault-identity in sleutelbos opslaan");
    }
    return text;
}

}  // namespace

Result<age::Identity> load_or_create_vault_identity(bool create) {
    Cache& c = cache();
    // Reading the keyring and creating form one step under the lock, so every caller of the
    // process gets the same identity.
    std::lock_guard lock(c.mutex);
    if (c.text) return parse(*c.text);

    auto entry = config::credential_entry(config::vault_identity_name);
    if (!entry) return std::move(entry).error().context("sleutelbos-item (vault) openen");

    auto stored = config::credential_get_migrating(config::vault_identity_name);
    if (!stored) {
        if (!stored.error().is<config::NoEntry>())
            return std::move(stored).error().context("vault-identity uit sleutelbos lezen");
        if (!create) return Error(missing_key_text);
        stored = create_identity(entry.value());
        if (!stored) return std::move(stored).error();
    }
    c.text = std::move(stored).value();
    return parse(*c.text);
}

void forget_cached_vault_identity() {
    Cache& c = cache();
    std::lock_guard lock(c.mutex);
    if (c.text) age::wipe(*c.text);
    c.text.reset();
}

}  // namespace tolmare::sync
