#pragma once
// The cryptographic primitives the vault format and the update signatures are built from,
// over the system's crypto library. Keys and secrets are plain byte arrays here; callers wipe
// their own copies.

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

#include "common/error.h"

namespace tolmare::platform::crypto {

using Bytes32 = std::array<std::uint8_t, 32>;
using Bytes64 = std::array<std::uint8_t, 64>;
inline constexpr std::size_t aead_tag_size = 16;
inline constexpr std::size_t aead_nonce_size = 12;

// Overwrites the memory so the compiler cannot drop the stores.
void wipe(void* data, std::size_t size);
template <class T, std::size_t N>
void wipe(std::array<T, N>& a) {
    wipe(a.data(), sizeof(T) * N);
}
// Compares in time independent of the content.
bool equal_constant_time(std::span<const std::uint8_t> a, std::span<const std::uint8_t> b);

// The X25519 public key of a secret scalar.
Result<Bytes32> x25519_public(std::span<const std::uint8_t, 32> secret);
// The X25519 shared secret; an all-zero result (a low-order peer key) is an error.
Result<Bytes32> x25519(std::span<const std::uint8_t, 32> secret, std::span<const std::uint8_t, 32> peer);

// HKDF with SHA-256 (extract and expand) into `out`.
Status hkdf_sha256(std::span<const std::uint8_t> ikm, std::span<const std::uint8_t> salt, std::string_view info,
                   std::span<std::uint8_t> out);
Result<Bytes32> hmac_sha256(std::span<const std::uint8_t> key, std::span<const std::uint8_t> data);
// SHA-256 of the bytes of `data`.
Result<Bytes32> sha256(std::string_view data);

// BLAKE2b with its full 64-byte output (RFC 7693), unkeyed.
Result<Bytes64> blake2b512(std::span<const std::uint8_t> data);
// Whether `signature` is a valid Ed25519 signature (RFC 8032) of `message` by `public_key`.
// A key that is no curve point verifies nothing.
bool ed25519_verify(std::span<const std::uint8_t, 32> public_key, std::span<const std::uint8_t> message,
                    std::span<const std::uint8_t, 64> signature);

// ChaCha20-Poly1305 under one key, reused for many messages (one per nonce). Not for sharing
// between threads; each thread takes its own. Move-only.
class Aead {
public:
    static Result<Aead> create(std::span<const std::uint8_t, 32> key);
    Aead(Aead&& other) noexcept;
    Aead& operator=(Aead&& other) noexcept;
    Aead(const Aead&) = delete;
    Aead& operator=(const Aead&) = delete;
    ~Aead();

    // Writes plain.size() + 16 bytes (ciphertext, then tag) to `out`.
    Status seal(std::span<const std::uint8_t, aead_nonce_size> nonce, std::span<const std::uint8_t> plain,
                std::uint8_t* out);
    // Writes sealed.size() - 16 bytes to `out`; false when the tag does not verify (what was
    // written then must not be used).
    bool open(std::span<const std::uint8_t, aead_nonce_size> nonce, std::span<const std::uint8_t> sealed,
              std::uint8_t* out);

private:
    Aead(void* encrypt, void* decrypt) : encrypt_(encrypt), decrypt_(decrypt) {}
    void release();
    void* encrypt_ = nullptr;  // EVP_CIPHER_CTX, keyed
    void* decrypt_ = nullptr;
};

}  // namespace tolmare::platform::crypto
