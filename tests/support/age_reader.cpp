/*
 * Decrypts a vault file by writing the identity found in the keyring to a key file in the test's
 * home, running the age tool on it and reading back its output.
 */
#include "support/age_reader.h"

#include <system_error>

#include "support/process.h"

namespace tolmare::test {

namespace fs = std::filesystem;

std::optional<std::string> age_decrypt(KeyringSession& keyring, const TempHome& home, const fs::path& file) {
    const auto identity = keyring.tool_lookup({{"service", "nl.dravoli.tolmare"}, {"username", "vault-identity"}});
    if (!identity) return std::nullopt;
    const fs::path key = home.home() / "age-key.txt";
    const fs::path out = home.home() / "age-uit";
    write_file(key, *identity + "\n");
    std::error_code ec;
    // An earlier call's output goes first, so the content returned is this run's.
    fs::remove(out, ec);
    Process age("/usr/bin/age", {"-d", "-i", key.string(), "-o", out.string(), file.string()});
    age.close_stdin();
    if (age.wait() != 0) return std::nullopt;
    return read_file(out);
}

}  // namespace tolmare::test
