#pragma once
// The client's two long-lived secrets in the user's secret store ("device-token",
// "vault-identity"), addressed per machine, with the takeover of an entry stored under the
// older, machine-independent address, and the device token with its process-wide cache.
//
// Error kinds are markers (see platform/secret_store.h); a caller that must tell "nothing
// stored" from a failure tests err.is<config::NoEntry>(), never the text.

#include <optional>
#include <string>
#include <string_view>

#include "common/error.h"
#include "platform/secret_store.h"

namespace tolmare::config {

using platform::BadEncoding;
using platform::Invalid;
using platform::NoEntry;
using platform::NoStorageAccess;
using platform::PlatformFailure;
using platform::TooLong;

inline constexpr std::string_view credential_service = "nl.dravoli.tolmare";
inline constexpr std::string_view device_token_name = "device-token";
inline constexpr std::string_view vault_identity_name = "vault-identity";
// Written, read back and removed again to find out whether the store takes secrets now.
inline constexpr std::string_view store_probe_name = "sleutelbos-proef";

// service, user name (the entry name) and target name of one secret.
using CredentialEntry = platform::SecretAddress;

// The machine identity, trimmed and lowercased, when it is 1 to 64 characters of 0-9 a-f "-".
std::optional<std::string> machine_guid();

// The entry at the current address: "{name}.nl.dravoli.tolmare@{guid}", or without "@{guid}"
// on a machine without a usable identity. Error: "sleutelbos-item openen" around the store error.
Result<CredentialEntry> credential_entry(std::string_view name);
// The entry at the older address "{name}.nl.dravoli.tolmare"; only when a machine identity
// exists (otherwise it is the current address).
std::optional<CredentialEntry> legacy_credential_entry(std::string_view name);

// Operations on one entry; the errors carry their kind's marker and text as cause.
Result<std::string> get_secret(const CredentialEntry& entry);
Status set_secret(const CredentialEntry& entry, std::string_view secret);
Status delete_credential(const CredentialEntry& entry);

// Reads the secret at the current address, else takes over the one at the older address: it
// is copied to the current address (a failed copy is logged, the secret still returned), and
// the older entry stays. NoEntry only when the store holds neither.
Result<std::string> credential_get_migrating(std::string_view name);

// The device token: from the cache, else from the store (cached then). Every failure, a
// missing token included, is "device-token uit sleutelbos lezen: <store text>"; a missing token
// also carries NoEntry.
Result<std::string> read_device_token();
// Writes the token at the current address only and caches it.
// Errors: "sleutelbos-item openen: …", "device-token in sleutelbos opslaan: …".
Status store_device_token(std::string_view token);

// Whether the store takes a secret now: the probe entry is written at the current address,
// read back and removed. A locked, refusing or absent keyring fails here, so that a caller
// can stop before it spends what it cannot get back. A probe that stays behind (the removal
// failed) is only logged. Errors: "sleutelbos-proef opslaan: …", "sleutelbos-proef lezen: …",
// "de sleutelbos gaf een ander geheim terug".
Status check_store_takes_secrets();
// Replaces the cache content; none empties it.
void set_cached_device_token(std::optional<std::string> value);

}  // namespace tolmare::config
