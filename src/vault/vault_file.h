#pragma once
// Encrypted files in the vault: age v1 files whose one recipient is the vault identity.
//
// A file is written through a temporary file of its own beside the target,
// "<target>.<pid>-<n>.tmp", forced to disk and renamed into place, so the target is either
// untouched or completely replaced. Tracks are encrypted and decrypted chunk by chunk: memory
// stays bounded whatever a track's length.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "common/atomic_file.h"
#include "common/error.h"
#include "vault/age/age.h"

namespace tolmare::vault {

namespace fs = std::filesystem;

// Encrypts `data` into `target` (an existing file is replaced), creating the identity when
// there is none yet. Errors: the identity's, "vault-bestand maken: <tmp>: …", "age-writer
// openen: …", "versleutelde data schrijven: …", "age-writer afronden: …", "vault-bestand naar
// schijf: …", "vault-bestand plaatsen: <target>: …".
Status encrypt_to_vault_file(std::span<const std::uint8_t> data, const fs::path& target,
                             const files::Hooks& hooks = files::default_hooks());

// Encrypts the plain file `source` into `target`, then deletes `source`. Errors: "bron lezen:
// <source>: …", those of encrypt_to_vault_file (the source stays), "platte bron wissen:
// <source>: …" (the encrypted target stays).
Status encrypt_file_into_vault(const fs::path& source, const fs::path& target,
                               const files::Hooks& hooks = files::default_hooks());

// The target that a temporary file of an encryption is written for: "<target>.<pid>-<n>.tmp"
// gives "<target>" (pid and n decimal, the target not empty); none for any other name.
std::optional<std::string> encryption_target(std::string_view file_name);

// Reads a vault file chunk by chunk. Data handed out is authenticated per chunk; an error at
// any point means the file is damaged and what was read before must not be kept.
class VaultFileReader {
public:
    // The next chunk of plain data, empty at the end; valid until the next call.
    // Errors: "ontsleutelde data lezen: …".
    Result<std::span<const std::uint8_t>> read_chunk();
    // Fills `out` as far as the data goes (less only at the end).
    Result<std::size_t> read(std::span<std::uint8_t> out);
    // The plain length that the file's size announces, before anything is read; reading tells
    // whether the content agrees. Errors: "ontsleutelde data lezen: …".
    Result<std::uint64_t> plain_size() const;

private:
    friend Result<VaultFileReader> open_vault_file(const fs::path& path);
    VaultFileReader(age::Decryptor decryptor, std::uint64_t file_size, std::shared_ptr<files::Fd> file)
        : decryptor_(std::move(decryptor)), file_size_(file_size), file_(std::move(file)) {}
    age::Decryptor decryptor_;
    std::uint64_t file_size_;
    std::shared_ptr<files::Fd> file_;
};

// Opens a vault file for reading, never creating an identity. Errors: the identity's,
// "vault-bestand openen: <path>: …", "age-decryptor openen: …", "onverwacht
// passphrase-versleuteld vault-bestand", "ontsleutelen (verkeerde sleutel?): …".
Result<VaultFileReader> open_vault_file(const fs::path& path);

// The whole plain content (for small files such as notes); the errors of open_vault_file and
// VaultFileReader.
Result<std::vector<std::uint8_t>> decrypt_vault_file(const fs::path& path);

}  // namespace tolmare::vault
