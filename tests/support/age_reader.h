#pragma once
// Reading a vault file the way a user could: the age tool with the device's vault identity,
// taken from the keyring on the test's private bus.

#include <filesystem>
#include <optional>
#include <string>

#include "support/keyring_session.h"
#include "support/temp_home.h"

namespace tolmare::test {

// The plain content of `file`; nullopt when the identity is missing or age refuses the file.
std::optional<std::string> age_decrypt(KeyringSession& keyring, const TempHome& home, const std::filesystem::path& file);

}  // namespace tolmare::test
