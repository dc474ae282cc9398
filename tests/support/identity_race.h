#pragma once
// Several threads of this process asking for the vault identity at the same moment.

#include <string>
#include <vector>

namespace tolmare::test {

// Starts `threads` threads that wait for each other and then each call
// load_or_create_vault_identity(true); answers each one's identity text, or its error.
std::vector<std::string> identities_asked_at_once(int threads);

}  // namespace tolmare::test
