#pragma once
// The vault identity: one age X25519 identity per user and device, kept in the keyring as the
// credential "vault-identity" and cached in the process after the first read or creation. It
// is made on the first encryption and never deleted, so recordings made before a new pairing
// can still be read.

#include "common/error.h"
#include "vault/age/age.h"

namespace tolmare::vault {

// The identity from the cache, else from the keyring; with `create` (encrypting) a keyring
// that answers "nothing stored" gets a new one. A keyring that cannot be reached is an error,
// never a reason to create. At most one identity is ever created, also when several threads
// or processes of the user ask at once.
Result<age::Identity> load_or_create_vault_identity(bool create);

// Empties the cache. Only for tests: the client keeps the identity for the life of the process.
void forget_cached_vault_identity();

}  // namespace tolmare::vault
