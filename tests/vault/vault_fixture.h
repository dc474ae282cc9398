#pragma once
// A data folder with a real keyring for the tests that move tracks into the vault: WAV
// fixtures, the age tool with the identity from the keyring as the reader of every encrypted
// track and a fault seam for the file steps.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "common/atomic_file.h"
#include "platform/secret_store.h"
#include "support/age_reader.h"
#include "support/fake_secret_store.h"
#include "support/file_faults.h"
#include "support/keyring_session.h"
#include "support/log_capture.h"
#include "support/process.h"
#include "support/temp_home.h"
#include "vault/vault_identity.h"

namespace tolmare::vault::test_vault {

namespace fs = std::filesystem;

// The log target of the vault's warnings and infos.
inline constexpr const char* sync_log = "tolmare_client_lib::sync";

inline void put_le(std::string& s, std::size_t at, std::uint64_t v, int bytes) {
    for (int i = 0; i < bytes; ++i) s[at + static_cast<std::size_t>(i)] = static_cast<char>((v >> (8 * i)) & 0xFF);
}

// A canonical 44-byte PCM header whose two sizes are stale (as the writer left them before a
// crash), followed by `data_bytes` of sample data that differ per `seed`.
inline std::string wav_bytes(std::size_t data_bytes, std::uint32_t rate = 16000, std::uint16_t channels = 1,
                             std::uint16_t bits = 16, char seed = 'a') {
    std::string s(44, '\0');
    s.replace(0, 4, "RIFF");
    put_le(s, 4, 36, 4);
    s.replace(8, 8, "WAVEfmt ");
    put_le(s, 16, 16, 4);
    put_le(s, 20, 1, 2);
    put_le(s, 22, channels, 2);
    put_le(s, 24, rate, 4);
    put_le(s, 28, static_cast<std::uint64_t>(rate) * channels * (bits / 8), 4);
    put_le(s, 32, static_cast<std::uint64_t>(channels) * (bits / 8), 2);
    put_le(s, 34, bits, 2);
    s.replace(36, 4, "data");
    put_le(s, 40, 0, 4);
    for (std::size_t i = 0; i < data_bytes; ++i) s.push_back(static_cast<char>(seed + static_cast<char>(i % 23)));
    return s;
}

// The same bytes with both sizes set from the length, as the repair writes them.
inline std::string repaired(std::string wav) {
    put_le(wav, 4, wav.size() - 8, 4);
    put_le(wav, 40, wav.size() - 44, 4);
    return wav;
}

// A fresh data folder, a real keyring on a private bus and an empty identity cache.
class VaultFolders : public ::testing::Test {
protected:
    tolmare::test::TempHome home;
    tolmare::test::KeyringSession keyring{home};
    tolmare::test::FreshVaultScope fresh_vault{tolmare::test::FreshVaultScope::keyring_store};
    fs::path data = home.data_dir();

    void SetUp() override {
        ASSERT_TRUE(keyring.ready());
        fs::create_directories(data);
    }

    fs::path plain(const std::string& id) const { return data / "recordings" / id; }
    fs::path vault(const std::string& id) const { return data / "vault" / id; }

    // The plain content of an encrypted file as the age tool reads it with the identity from
    // the keyring; nullopt when it cannot.
    std::optional<std::string> age_decrypt(const fs::path& file) { return tolmare::test::age_decrypt(keyring, home, file); }

    // The names in a folder, sorted; empty when it does not exist.
    static std::vector<std::string> names_in(const fs::path& dir) { return tolmare::test::names_in(dir); }
};

}  // namespace tolmare::vault::test_vault
