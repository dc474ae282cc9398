/*
 * Puts OpenSSL's EVP interface behind small calls for key agreement, key derivation, message
 * authentication, hashing, signature checks and authenticated encryption. The free functions build
 * what they need per call and release it before returning, apart from algorithm objects that are
 * fetched once and kept. Aead is the part with state: create() loads the key into one context for
 * sealing and one for opening, and each message then only sets a new nonce. Failures come back as
 * an error with the library's reason, while ed25519_verify and Aead::open answer a plain false.
 */
#include "platform/crypto.h"

#include <openssl/core_names.h>
#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/kdf.h>
#include <openssl/params.h>

#include <memory>
#include <string>

namespace tolmare::platform::crypto {

namespace {

// The library's own reason for the last failure, or `what` when it left none.
Error ssl_error(const char* what) {
    const unsigned long code = ERR_get_error();
    // The error queue belongs to the thread and can hold several entries; emptying it keeps a
    // leftover from being reported as the reason of a later, unrelated failure.
    ERR_clear_error();
    if (code == 0) return Error(what);
    char buf[256];
    ERR_error_string_n(code, buf, sizeof buf);
    return Error(std::string(what) + " (" + buf + ")");
}

struct PkeyFree {
    void operator()(EVP_PKEY* p) const { EVP_PKEY_free(p); }
};
struct PkeyCtxFree {
    void operator()(EVP_PKEY_CTX* p) const { EVP_PKEY_CTX_free(p); }
};
using Pkey = std::unique_ptr<EVP_PKEY, PkeyFree>;
using PkeyCtx = std::unique_ptr<EVP_PKEY_CTX, PkeyCtxFree>;

// Null when the library refuses the key or cannot allocate it; callers test for that before use.
Pkey x25519_private(std::span<const std::uint8_t, 32> secret) {
    return Pkey(EVP_PKEY_new_raw_private_key(EVP_PKEY_X25519, nullptr, secret.data(), secret.size()));
}

const EVP_CIPHER* chacha_poly() {
    // Fetched once; the library keeps it for the life of the process.
    static EVP_CIPHER* cipher = EVP_CIPHER_fetch(nullptr, "ChaCha20-Poly1305", nullptr);
    return cipher;
}

EVP_CIPHER_CTX* ctx_of(void* p) { return static_cast<EVP_CIPHER_CTX*>(p); }

}  // namespace

void wipe(void* data, std::size_t size) { OPENSSL_cleanse(data, size); }

// Unequal lengths answer at once, so the length is not hidden. For equal lengths the time does not
// depend on where the first difference sits, which keeps a compared tag or secret from being
// guessed byte by byte.
bool equal_constant_time(std::span<const std::uint8_t> a, std::span<const std::uint8_t> b) {
    return a.size() == b.size() && CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

Result<Bytes32> x25519_public(std::span<const std::uint8_t, 32> secret) {
    const Pkey key = x25519_private(secret);
    if (!key) return ssl_error("X25519-sleutel maken mislukt");
    Bytes32 pub{};
    std::size_t len = pub.size();
    // len goes in as the room available and comes back as the bytes written, so anything but a
    // full 32-byte key counts as a failure.
    if (EVP_PKEY_get_raw_public_key(key.get(), pub.data(), &len) != 1 || len != pub.size())
        return ssl_error("X25519-publieke sleutel afleiden mislukt");
    return pub;
}

// Both sides reach the same 32 bytes, each from its own secret and the other's public key. The
// result is raw key agreement output, to be run through a derivation such as hkdf_sha256 before it
// serves as a key.
Result<Bytes32> x25519(std::span<const std::uint8_t, 32> secret, std::span<const std::uint8_t, 32> peer) {
    const Pkey own = x25519_private(secret);
    const Pkey other(EVP_PKEY_new_raw_public_key(EVP_PKEY_X25519, nullptr, peer.data(), peer.size()));
    if (!own || !other) return ssl_error("X25519-sleutel maken mislukt");
    const PkeyCtx ctx(EVP_PKEY_CTX_new(own.get(), nullptr));
    Bytes32 shared{};
    std::size_t len = shared.size();
    // The library refuses an all-zero shared secret itself.
    if (!ctx || EVP_PKEY_derive_init(ctx.get()) != 1 || EVP_PKEY_derive_set_peer(ctx.get(), other.get()) != 1 ||
        EVP_PKEY_derive(ctx.get(), shared.data(), &len) != 1 || len != shared.size()) {
        // A derivation that fails may already have written to the buffer, so it is cleared before
        // leaving.
        wipe(shared);
        return ssl_error("X25519-uitwisseling mislukt");
    }
    return shared;
}

// Fills the whole of `out`, whose size sets how much key material is derived. HKDF with SHA-256
// yields at most 255 blocks of 32 bytes, so a request above 8160 bytes fails.
Status hkdf_sha256(std::span<const std::uint8_t> ikm, std::span<const std::uint8_t> salt, std::string_view info,
                   std::span<std::uint8_t> out) {
    static EVP_KDF* kdf = EVP_KDF_fetch(nullptr, "HKDF", nullptr);
    if (!kdf) return ssl_error("HKDF niet beschikbaar");
    EVP_KDF_CTX* ctx = EVP_KDF_CTX_new(kdf);
    if (!ctx) return ssl_error("HKDF niet beschikbaar");
    char digest[] = "SHA256";
    // The library only reads these buffers; its interface is not const-correct.
    auto* key = const_cast<std::uint8_t*>(ikm.data());
    auto* salt_p = const_cast<std::uint8_t*>(salt.data());
    auto* info_p = const_cast<char*>(info.data());
    // An empty salt is left out: the library then uses the hash-length zero salt, which gives the
    // same key (HMAC pads its key with zeros).
    OSSL_PARAM params[5];
    std::size_t n = 0;
    // The parameters point at the caller's buffers and at `digest` rather than copying them, so
    // all of these must outlive the derive call. A size of 0 lets the library measure the string
    // itself.
    params[n++] = OSSL_PARAM_construct_utf8_string(OSSL_KDF_PARAM_DIGEST, digest, 0);
    params[n++] = OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_KEY, key, ikm.size());
    if (!salt.empty()) params[n++] = OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_SALT, salt_p, salt.size());
    params[n++] = OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_INFO, info_p, info.size());
    // The end marker must follow the last entry used: index 4 with a salt, index 3 without one.
    params[n] = OSSL_PARAM_construct_end();
    const int ok = EVP_KDF_derive(ctx, out.data(), out.size(), params);
    // Freed before the result is looked at, so success and failure both release the context.
    EVP_KDF_CTX_free(ctx);
    if (ok != 1) return ssl_error("HKDF mislukt");
    return {};
}

Result<Bytes32> hmac_sha256(std::span<const std::uint8_t> key, std::span<const std::uint8_t> data) {
    static EVP_MAC* mac = EVP_MAC_fetch(nullptr, "HMAC", nullptr);
    if (!mac) return ssl_error("HMAC niet beschikbaar");
    EVP_MAC_CTX* ctx = EVP_MAC_CTX_new(mac);
    if (!ctx) return ssl_error("HMAC niet beschikbaar");
    char digest[] = "SHA256";
    const OSSL_PARAM params[] = {
        OSSL_PARAM_construct_utf8_string(OSSL_MAC_PARAM_DIGEST, digest, 0),
        OSSL_PARAM_construct_end(),
    };
    Bytes32 out{};
    std::size_t len = 0;
    // The chain stops at the first step that fails; the context is still freed below, and a partly
    // filled `out` is never returned.
    const bool ok = EVP_MAC_init(ctx, key.data(), key.size(), params) == 1 &&
                    EVP_MAC_update(ctx, data.data(), data.size()) == 1 &&
                    EVP_MAC_final(ctx, out.data(), &len, out.size()) == 1 && len == out.size();
    EVP_MAC_CTX_free(ctx);
    if (!ok) return ssl_error("HMAC mislukt");
    return out;
}

Result<Bytes32> sha256(std::string_view data) {
    Bytes32 out{};
    unsigned int len = 0;
    if (EVP_Digest(data.data(), data.size(), out.data(), &len, EVP_sha256(), nullptr) != 1 || len != out.size())
        return ssl_error("SHA-256 mislukt");
    return out;
}

Result<Bytes64> blake2b512(std::span<const std::uint8_t> data) {
    Bytes64 out{};
    unsigned int len = 0;
    if (EVP_Digest(data.data(), data.size(), out.data(), &len, EVP_blake2b512(), nullptr) != 1 || len != out.size())
        return ssl_error("BLAKE2b-512 mislukt");
    return out;
}

// A malformed key, a failed allocation and a wrong signature all give false; the caller cannot
// tell them apart.
bool ed25519_verify(std::span<const std::uint8_t, 32> public_key, std::span<const std::uint8_t> message,
                    std::span<const std::uint8_t, 64> signature) {
    const Pkey key(EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, public_key.data(), public_key.size()));
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
    // Ed25519 hashes the message itself: no digest is named, and the whole message goes in at once.
    const bool ok = key && ctx && EVP_DigestVerifyInit(ctx.get(), nullptr, nullptr, nullptr, key.get()) == 1 &&
                    EVP_DigestVerify(ctx.get(), signature.data(), signature.size(), message.data(), message.size()) == 1;
    // A rejected signature leaves entries in the error queue, which the next ssl_error would
    // otherwise report as its own.
    ERR_clear_error();
    return ok;
}

Result<Aead> Aead::create(std::span<const std::uint8_t, 32> key) {
    const EVP_CIPHER* cipher = chacha_poly();
    if (!cipher) return ssl_error("ChaCha20-Poly1305 niet beschikbaar");
    // Owned by `aead` from here on: if only one allocation succeeds, or setting the key fails, its
    // destructor frees what exists.
    Aead aead(EVP_CIPHER_CTX_new(), EVP_CIPHER_CTX_new());
    if (!aead.encrypt_ || !aead.decrypt_) return ssl_error("ChaCha20-Poly1305 niet beschikbaar");
    // Sets cipher and key without a nonce; seal and open supply that per message.
    if (EVP_EncryptInit_ex2(ctx_of(aead.encrypt_), cipher, key.data(), nullptr, nullptr) != 1 ||
        EVP_DecryptInit_ex2(ctx_of(aead.decrypt_), cipher, key.data(), nullptr, nullptr) != 1)
        return ssl_error("ChaCha20-Poly1305-sleutel zetten mislukt");
    return aead;
}

// The source is left with null contexts, so its destructor frees nothing twice. It cannot seal or
// open until another Aead is moved into it.
Aead::Aead(Aead&& other) noexcept : encrypt_(other.encrypt_), decrypt_(other.decrypt_) {
    other.encrypt_ = nullptr;
    other.decrypt_ = nullptr;
}

Aead& Aead::operator=(Aead&& other) noexcept {
    if (this != &other) {
        // The contexts held so far are freed first, or overwriting the pointers would leak them;
        // the self-check above keeps this from freeing the ones about to be taken.
        release();
        encrypt_ = other.encrypt_;
        decrypt_ = other.decrypt_;
        other.encrypt_ = nullptr;
        other.decrypt_ = nullptr;
    }
    return *this;
}

Aead::~Aead() { release(); }

void Aead::release() {
    // Freeing a context wipes its key schedule.
    EVP_CIPHER_CTX_free(ctx_of(encrypt_));
    EVP_CIPHER_CTX_free(ctx_of(decrypt_));
    encrypt_ = decrypt_ = nullptr;
}

// `out` needs room for the plaintext plus aead_tag_size: 5 bytes of plaintext put ciphertext at
// out[0] to out[4] and the tag from out[5]. A nonce must not be used twice with the same key. The
// call changes the shared context, so two threads must not seal on one Aead at once.
Status Aead::seal(std::span<const std::uint8_t, aead_nonce_size> nonce, std::span<const std::uint8_t> plain,
                  std::uint8_t* out) {
    EVP_CIPHER_CTX* ctx = ctx_of(encrypt_);
    int len = 0;
    int tail = 0;
    // Null for cipher and key keeps those from create() and changes only the nonce. An empty
    // message skips the update, leaving len at 0, and yields just a tag.
    if (EVP_EncryptInit_ex2(ctx, nullptr, nullptr, nonce.data(), nullptr) != 1 ||
        (!plain.empty() && EVP_EncryptUpdate(ctx, out, &len, plain.data(), static_cast<int>(plain.size())) != 1) ||
        EVP_EncryptFinal_ex(ctx, out + len, &tail) != 1 ||
        EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_AEAD_GET_TAG, aead_tag_size, out + plain.size()) != 1)
        return ssl_error("ChaCha20-Poly1305-versleuteling mislukt");
    return {};
}

// Takes the layout seal writes, ciphertext then tag, with the nonce used there. Decrypted bytes
// reach `out` before the tag is checked, so its contents must be discarded when this returns
// false.
bool Aead::open(std::span<const std::uint8_t, aead_nonce_size> nonce, std::span<const std::uint8_t> sealed,
                std::uint8_t* out) {
    if (sealed.size() < aead_tag_size) return false;
    EVP_CIPHER_CTX* ctx = ctx_of(decrypt_);
    // Cannot wrap below zero thanks to the length check above. With a 16-byte tag, 48 sealed bytes
    // leave a body of 32.
    const std::size_t body = sealed.size() - aead_tag_size;
    int len = 0;
    int tail = 0;
    auto* tag = const_cast<std::uint8_t*>(sealed.data() + body);
    // The expected tag has to be set before the final step, because that is where the library
    // compares it and refuses altered data.
    const bool ok = EVP_DecryptInit_ex2(ctx, nullptr, nullptr, nonce.data(), nullptr) == 1 &&
                    (body == 0 || EVP_DecryptUpdate(ctx, out, &len, sealed.data(), static_cast<int>(body)) == 1) &&
                    EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_AEAD_SET_TAG, aead_tag_size, tag) == 1 &&
                    EVP_DecryptFinal_ex(ctx, out + len, &tail) == 1;
    ERR_clear_error();
    return ok;
}

}  // namespace tolmare::platform::crypto
