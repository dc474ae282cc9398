/*
 * Stores secrets under an address built from the entry name and, where there is one, the machine
 * identity, and keeps the device token in memory after the first read. Reading tries the current
 * address and then the older one; writing uses the current address alone. The cache is shared by
 * the whole process and is filled only after a successful store read or write, or by a direct call
 * to set_cached_device_token. The NoEntry marker steers the fallback, so it must survive whenever
 * an error is wrapped.
 */
#include "config/credentials.h"

#include "common/log.h"
#include "common/poisonable.h"
#include "common/text.h"
#include "platform/system_values.h"

namespace tolmare::config {

namespace {

// The limits of the Windows credential store, kept so that an entry works on every platform.
constexpr std::size_t max_user_name_chars = 513;
constexpr std::size_t max_secret_bytes = 2560;  // counted as UTF-16

std::size_t utf16_units(std::string_view s) {
    std::size_t units = 0;
    // Code points from 0x10000 up take a surrogate pair. The four UTF-8 bytes of an emoji count as
    // 2, the two of "é" as 1, and an invalid byte as 1 because it decodes to U+FFFD.
    for (char32_t cp : text::decode_utf8(s)) units += cp >= 0x10000 ? 2 : 1;
    return units;
}

Result<CredentialEntry> build_entry(std::string target, std::string_view name) {
    if (utf16_units(name) > max_user_name_chars) return platform::too_long_error("user", max_user_name_chars);
    if (target.empty()) return platform::invalid_error("target", "cannot be empty");
    return CredentialEntry{std::string(credential_service), std::string(name), std::move(target)};
}

std::string legacy_target(std::string_view name) {
    return std::string(name) + "." + std::string(credential_service);
}

Poisonable<std::optional<std::string>>& token_cache() {
    // Created on the first call and shared by all threads. An empty optional means that no token
    // is cached, not that the store has none.
    static Poisonable<std::optional<std::string>> cache;
    return cache;
}

}  // namespace

std::optional<std::string> machine_guid() {
    const auto raw = platform::machine_id();
    if (!raw) return std::nullopt;
    // The result becomes part of the entry's address, so this normalisation must stay stable: a
    // different form would look for stored secrets in another place.
    std::string guid(text::trim(*raw));
    for (char& c : guid) c = text::ascii_lower(c);
    if (guid.empty() || guid.size() > 64) return std::nullopt;
    for (char c : guid)
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || c == '-')) return std::nullopt;
    return guid;
}

Result<CredentialEntry> credential_entry(std::string_view name) {
    const auto guid = machine_guid();
    std::string target = guid ? legacy_target(name) + "@" + *guid : legacy_target(name);
    return build_entry(std::move(target), name).context("sleutelbos-item openen");
}

std::optional<CredentialEntry> legacy_credential_entry(std::string_view name) {
    if (!machine_guid()) return std::nullopt;
    auto entry = build_entry(legacy_target(name), name);
    if (!entry) return std::nullopt;
    return std::move(entry).value();
}

Result<std::string> get_secret(const CredentialEntry& entry) { return platform::secret_store()->read(entry); }

Status set_secret(const CredentialEntry& entry, std::string_view secret) {
    // Each UTF-16 unit takes two bytes, so 1280 ASCII characters just fit and 1281 are refused
    // before the store is called.
    if (utf16_units(secret) * 2 > max_secret_bytes) return platform::too_long_error("secret", max_secret_bytes);
    return platform::secret_store()->write(entry, secret);
}

Status delete_credential(const CredentialEntry& entry) { return platform::secret_store()->remove(entry); }

Result<std::string> credential_get_migrating(std::string_view name) {
    auto entry = credential_entry(name);
    // An address that cannot be built is a failure of its own kind here, so that it is not taken
    // for a missing secret.
    if (!entry) return platform::platform_failure_error(entry.error().full());
    auto secret = get_secret(*entry);
    // Only a missing entry leads on to the older address. After any other failure, such as a
    // refused read, a newer secret may still exist, and the old one must not stand in for it.
    if (secret || !secret.error().is<NoEntry>()) return secret;
    const auto legacy = legacy_credential_entry(name);
    if (!legacy) return secret;
    auto old = get_secret(*legacy);
    if (!old) return old;
    // Taken over to this machine's address; the old entry stays for older clients.
    if (auto copied = set_secret(*entry, *old); !copied)
        log::warn(log::Target::config, "sleutelbos-item {} niet overgenomen naar de apparaatnaam: {}", name,
                  copied.error().full());
    return old;
}

Result<std::string> read_device_token() {
    {
        // The lock is held only inside this block. It has to be free before
        // set_cached_device_token takes it again, and a slow store does not hold up other threads.
        auto cache = token_cache().lock();
        // A poisoned cache is passed over, and the token then comes from the store on every call.
        if (!cache.poisoned() && *cache) return **cache;
    }
    auto token = credential_get_migrating(device_token_name);
    if (!token) {
        Error e("device-token uit sleutelbos lezen: " + token.error().full());
        // The new error takes over only the text, so the marker is set again; without it callers
        // could not tell a missing token from a failing store.
        if (token.error().is<NoEntry>()) e.mark<NoEntry>();
        return e;
    }
    set_cached_device_token(*token);
    return token;
}

Status store_device_token(std::string_view token) {
    auto entry = credential_entry(device_token_name);
    if (!entry) return std::move(entry).error();
    if (auto written = set_secret(*entry, token); !written)
        return std::move(written).context("device-token in sleutelbos opslaan");
    // Cached only after the write succeeded; a failed write leaves the earlier cached token in
    // place.
    set_cached_device_token(std::string(token));
    return {};
}

Status check_store_takes_secrets() {
    auto entry = credential_entry(store_probe_name);
    if (!entry) return std::move(entry).error();
    const std::string probe = "tolmare";
    if (auto written = set_secret(*entry, probe); !written) return std::move(written).context("sleutelbos-proef opslaan");
    auto back = get_secret(*entry);
    if (!back) return std::move(back).error().context("sleutelbos-proef lezen");
    // A store can accept a write and still give back something else, so success of both calls is
    // not enough.
    if (*back != probe) return Error("de sleutelbos gaf een ander geheim terug");
    // An entry that is already gone counts as removed.
    if (auto removed = delete_credential(*entry); !removed && !removed.error().is<NoEntry>())
        log::warn(log::Target::config, "sleutelbos-proef niet gewist: {}", removed.error().full());
    return {};
}

void set_cached_device_token(std::optional<std::string> value) {
    auto cache = token_cache().lock();
    // The value is dropped without an error, which costs no more than the cache: read_device_token
    // goes to the store in that state.
    if (cache.poisoned()) return;
    *cache = std::move(value);
}

}  // namespace tolmare::config
